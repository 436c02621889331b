import type { EditorLibraryEntry } from './bootstrap';

// What the gallery accepts of an entry that a folder or S3 import reports, before it asks for
// the new capture's text to be read.

export const UPLOAD_STATUSES = ['queued', 'uploading', 'failed', 'blocked', 'ready', 'revoked'] as const;

export type ImportProvider = 's3' | 'screenshotDirectory';

type Members = Record<string, unknown>;

const isObject = (value: unknown): value is Members => typeof value === 'object' && value !== null && !Array.isArray(value);
const filledText = (value: unknown) => typeof value === 'string' && value !== '';
const optionalText = (value: unknown) => value === undefined || value === null || typeof value === 'string';
const positiveInteger = (value: unknown) => Number.isSafeInteger(value) && (value as number) > 0;

function validProvenance(source: unknown, provider: ImportProvider): boolean {
    if (!isObject(source))
        return false;
    if (provider === 's3') {
        return filledText(source.bucket) && filledText(source.key) && filledText(source.region)
            && optionalText(source.versionId) && optionalText(source.eTag);
    }
    const modified = source.modifiedNs;
    return typeof source.path === 'string' && source.path.startsWith('/')
        && typeof modified === 'number' && Number.isFinite(modified) && modified >= 0
        && Number.isSafeInteger(source.bytes) && (source.bytes as number) >= 0;
}

// The entry's "source" is {provider, provenance}; null for a capture taken here.
export function importedSource(entry: EditorLibraryEntry, provider: ImportProvider): Members | null {
    const source = entry.source;
    return isObject(source) && source.provider === provider && isObject(source.provenance) ? source.provenance : null;
}

export function isValidImportedEntry(value: unknown, provider: ImportProvider): value is EditorLibraryEntry {
    if (!isObject(value))
        return false;
    const e = value;
    const expires = e.shareExpiresAt;
    const passphrase = e.sharePassphraseProtected;
    const status = e.uploadStatus;
    return e.kind === 'still'
        && ['id', 'file', 'when', 'displayName'].every((name) => filledText(e[name]))
        && positiveInteger(e.w) && positiveInteger(e.h)
        && Array.isArray(e.tags) && e.tags.every((tag) => typeof tag === 'string')
        && typeof e.favorite === 'boolean' && typeof e.retentionProtected === 'boolean'
        && ['sourceApp', 'windowTitle', 'title', 'thumbnail', 'shareId', 'shareUrl', 'shareRevokedAt'].every((name) => optionalText(e[name]))
        && (expires === undefined || expires === null || positiveInteger(expires))
        && (passphrase === undefined || passphrase === null || typeof passphrase === 'boolean')
        && (status === undefined || status === null || (UPLOAD_STATUSES as readonly unknown[]).includes(status))
        && isObject(e.source) && e.source.provider === provider && validProvenance(e.source.provenance, provider);
}
