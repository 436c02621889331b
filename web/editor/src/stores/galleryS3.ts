import { action, makeObservable, observable } from 'mobx';
import type { EditorLibraryEntry } from '../model/bootstrap';
import { isValidImportedEntry } from '../model/galleryImport';
import { type DateRange, firstRequestId, lastKeyComponent, mergeFolders, type S3Bucket, type S3ImageObject } from '../model/galleryS3';
import { onNativeEvent, postNativeCommand } from './runtime';

export const S3_WITHOUT_HOST = 'S3 storage is available in the installed Velmox app.';
export const S3_INCOMPLETE_IMPORT = 'The download finished, but its local gallery record was incomplete.';

interface OpenBucket {
    name: string;
    region: string | null;
}

function importedKey(bucket: string, key: string): string {
    return JSON.stringify([bucket, key]);
}

// The S3 browser: every request carries a new id, and only the answer to the pending one counts,
// so a late listing of a folder left behind never shows.
export class S3BrowserStore {
    buckets: S3Bucket[] = [];
    bucket: OpenBucket | null = null;
    prefix = '';
    prefixes: string[] = [];
    objects: S3ImageObject[] = [];
    continuationToken: string | null = null;
    loading = false;
    error: string | null = null;
    importingKey: string | null = null;
    message: string | null = null;
    imported: ReadonlySet<string> = new Set();
    range: DateRange = { from: '', through: '' };

    private nextId: number;
    private bucketRequest: number | null = null;
    private objectRequest: { requestId: number; append: boolean } | null = null;
    private importRequest: { requestId: number; bucket: string; key: string } | null = null;

    constructor(private readonly onImported: (entry: EditorLibraryEntry) => void, nowMs = Date.now()) {
        this.nextId = firstRequestId(nowMs);
        makeObservable<S3BrowserStore, 'onBuckets' | 'onObjects' | 'onImport'>(this, {
            buckets: observable.ref,
            bucket: observable.ref,
            prefix: observable,
            prefixes: observable.ref,
            objects: observable.ref,
            continuationToken: observable,
            loading: observable,
            error: observable,
            importingKey: observable,
            message: observable,
            imported: observable.ref,
            range: observable.ref,
            listBuckets: action,
            listFolder: action,
            loadMore: action,
            refresh: action,
            importObject: action,
            close: action,
            setRange: action,
            onBuckets: action,
            onObjects: action,
            onImport: action,
        });
    }

    start(): () => void {
        const stops = [
            onNativeEvent('s3Buckets', (id: number, buckets: S3Bucket[], error: string | null) => this.onBuckets(id, buckets, error)),
            onNativeEvent('s3Objects', (id: number, bucket: string, region: string, prefix: string, prefixes: string[],
                objects: S3ImageObject[], token: string | null, error: string | null) =>
                this.onObjects(id, { name: bucket, region }, prefix, prefixes, objects, token, error)),
            onNativeEvent('s3Import', (id: number, entry: unknown, error: string | null) => this.onImport(id, entry, error)),
        ];
        return () => stops.forEach((stop) => stop());
    }

    get importing(): boolean {
        return this.importingKey !== null;
    }

    isImported(key: string): boolean {
        return this.bucket !== null && this.imported.has(importedKey(this.bucket.name, key));
    }

    private newId(): number {
        this.nextId += 1;
        return this.nextId;
    }

    listBuckets(): void {
        const requestId = this.newId();
        this.objectRequest = null;
        this.bucket = null;
        this.prefix = '';
        this.prefixes = [];
        this.objects = [];
        this.continuationToken = null;
        this.error = null;
        this.message = null;
        this.bucketRequest = requestId;
        this.loading = postNativeCommand({ a: 's3ListBuckets', requestId });
        if (!this.loading) {
            this.bucketRequest = null;
            this.error = S3_WITHOUT_HOST;
        }
    }

    listFolder(bucket: OpenBucket, prefix: string, append = false): void {
        const requestId = this.newId();
        this.bucketRequest = null;
        this.objectRequest = { requestId, append };
        this.bucket = bucket;
        this.prefix = prefix;
        this.error = null;
        this.message = null;
        if (!append) {
            this.prefixes = [];
            this.objects = [];
            this.continuationToken = null;
        }
        const command: Record<string, unknown> = { requestId, bucket: bucket.name, prefix };
        if (bucket.region !== null)
            command.region = bucket.region;
        if (append && this.continuationToken !== null)
            command.continuationToken = this.continuationToken;
        this.loading = postNativeCommand({ a: 's3ListObjects', ...command });
        if (!this.loading) {
            this.objectRequest = null;
            this.error = S3_WITHOUT_HOST;
        }
    }

    loadMore(): void {
        if (this.bucket && this.continuationToken !== null && !this.loading && !this.importing)
            this.listFolder(this.bucket, this.prefix, true);
    }

    // "Refresh" and "Try again": the open folder, or the buckets.
    refresh(): void {
        if (this.bucket)
            this.listFolder(this.bucket, this.prefix);
        else
            this.listBuckets();
    }

    importObject(object: S3ImageObject): void {
        if (!this.bucket || this.importing)
            return;
        const requestId = this.newId();
        this.importRequest = { requestId, bucket: this.bucket.name, key: object.key };
        this.importingKey = object.key;
        this.error = null;
        this.message = null;
        const command: Record<string, unknown> = { requestId, bucket: this.bucket.name, key: object.key };
        if (this.bucket.region !== null)
            command.region = this.bucket.region;
        if (object.eTag !== null)
            command.eTag = object.eTag;
        if (!postNativeCommand({ a: 's3ImportObject', ...command })) {
            this.importRequest = null;
            this.importingKey = null;
            this.error = S3_WITHOUT_HOST;
        }
    }

    // Closing forgets the listings asked for; an import keeps the browser open until it ends.
    close(): boolean {
        if (this.importing)
            return false;
        this.bucketRequest = null;
        this.objectRequest = null;
        this.loading = false;
        return true;
    }

    setRange(range: Partial<DateRange>): void {
        this.range = { ...this.range, ...range };
    }

    private onBuckets(id: number, buckets: S3Bucket[], error: string | null): void {
        if (id !== this.bucketRequest)
            return;
        this.bucketRequest = null;
        this.loading = false;
        this.error = error;
        if (error === null) {
            const collator = new Intl.Collator();
            this.buckets = [...buckets].sort((a, b) => collator.compare(a.name, b.name));
        }
    }

    private onObjects(id: number, bucket: OpenBucket, prefix: string, prefixes: string[], objects: S3ImageObject[],
        token: string | null, error: string | null): void {
        const request = this.objectRequest;
        if (request === null || id !== request.requestId)
            return;
        this.objectRequest = null;
        this.loading = false;
        this.error = error;
        if (error !== null)
            return;
        this.bucket = bucket;
        this.prefix = prefix;
        this.prefixes = request.append ? mergeFolders(this.prefixes, prefixes) : mergeFolders([], prefixes);
        this.objects = request.append ? [...this.objects, ...objects] : objects;
        this.continuationToken = token;
    }

    private onImport(id: number, entry: unknown, error: string | null): void {
        const request = this.importRequest;
        if (request === null || id !== request.requestId)
            return;
        this.importRequest = null;
        this.importingKey = null;
        // Shown in the footer, so the folder stays in view and the object can be tried again.
        if (error !== null || !isValidImportedEntry(entry, 's3')) {
            this.message = error ?? S3_INCOMPLETE_IMPORT;
            return;
        }
        this.imported = new Set([...this.imported, importedKey(request.bucket, request.key)]);
        this.message = `${lastKeyComponent(request.key)} is now on this computer.`;
        this.onImported(entry);
    }
}
