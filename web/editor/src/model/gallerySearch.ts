import type { EditorLibraryEntry } from './bootstrap';

// What the gallery searches by besides the query text. Unset members are empty texts, an empty
// list or false, and the host always receives every member.
export interface GalleryFilters {
    createdAfter: string;
    createdBefore: string;
    application: string;
    windowTitle: string;
    kind: '' | 'still' | 'video';
    tags: string[];
    favorite: boolean;
    retentionProtected: boolean;
}

export interface CaptureSearchHit {
    id: string;
    score: number;
    snippet: string | null;
}

export function defaultFilters(): GalleryFilters {
    return { createdAfter: '', createdBefore: '', application: '', windowTitle: '', kind: '', tags: [], favorite: false, retentionProtected: false };
}

export function copyFilters(filters: GalleryFilters): GalleryFilters {
    return { ...filters, tags: [...filters.tags] };
}

export function sameFilters(a: GalleryFilters, b: GalleryFilters): boolean {
    return a.createdAfter === b.createdAfter && a.createdBefore === b.createdBefore && a.application === b.application
        && a.windowTitle === b.windowTitle && a.kind === b.kind && a.favorite === b.favorite
        && a.retentionProtected === b.retentionProtected
        && a.tags.length === b.tags.length && a.tags.every((tag, i) => tag === b.tags[i]);
}

// Each date, the application, the window title, the kind, each flag and each selected tag
// counts one.
export function filterCount(filters: GalleryFilters): number {
    const set = [filters.createdAfter !== '', filters.createdBefore !== '', filters.application !== '',
        filters.windowTitle.trim() !== '', filters.kind !== '', filters.favorite, filters.retentionProtected];
    return set.filter(Boolean).length + filters.tags.length;
}

export function isSearchActive(query: string, filters: GalleryFilters): boolean {
    return query.trim() !== '' || filterCount(filters) > 0;
}

// The search a page without a host runs itself. Dates are left to the host's index.
export function localSearch(entries: readonly EditorLibraryEntry[], query: string, filters: GalleryFilters): CaptureSearchHit[] {
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    const titleNeedle = filters.windowTitle.trim().toLowerCase();
    return entries.filter((entry) => {
        const text = [entry.title ?? '', entry.displayName, entry.sourceApp ?? '', entry.windowTitle ?? '', ...entry.tags]
            .join(' ').toLowerCase();
        return words.every((word) => text.includes(word))
            && (filters.application === '' || entry.sourceApp === filters.application)
            && (titleNeedle === '' || (entry.windowTitle ?? '').toLowerCase().includes(titleNeedle))
            && (filters.kind === '' || entry.kind === filters.kind)
            && (!filters.favorite || entry.favorite)
            && (!filters.retentionProtected || entry.retentionProtected)
            && filters.tags.every((tag) => entry.tags.includes(tag));
    }).map((entry) => ({ id: entry.id, score: 0, snippet: null }));
}

// The entries the cards show, in their order, and the snippets of those that a search hit.
export interface ShownCards {
    entries: readonly EditorLibraryEntry[];
    snippets: ReadonlyMap<string, string>;
}

const NO_SNIPPETS: ReadonlyMap<string, string> = new Map();

// The hits in their order, each replaced by its entry; all entries, the library's own list,
// while no search runs or no answer has come yet (a library of 100,000 captures is shown
// without a thing made for each).
export function shownCards(entries: readonly EditorLibraryEntry[], active: boolean, results: readonly CaptureSearchHit[] | null): ShownCards {
    if (!active || results === null)
        return { entries, snippets: NO_SNIPPETS };
    const byId = new Map(entries.map((entry) => [entry.id, entry]));
    const snippets = new Map<string, string>();
    const shown = results.flatMap((hit) => {
        const entry = byId.get(hit.id);
        if (entry && hit.snippet !== null)
            snippets.set(entry.id, hit.snippet);
        return entry ? [entry] : [];
    });
    return { entries: shown, snippets };
}

export function captureCountText(shown: number, total: number): string {
    return `${shown} of ${total} capture${total === 1 ? '' : 's'}`;
}

export function badgeText(uploadStatus: string): string {
    const names: Record<string, string> = { ready: 'SHARED', failed: 'RETRYING', blocked: 'FAILED' };
    return names[uploadStatus] ?? uploadStatus.toUpperCase();
}

// Control characters become U+FFFD so a hostile bucket or key cannot fake the surrounding text.
export function objectDisplayName(name: string): string {
    // eslint-disable-next-line no-control-regex
    const cleaned = name.replace(/[\u0000-\u001f\u007f-\u009f]/g, '\ufffd').trim();
    return cleaned === '' ? 'Unnamed object' : cleaned;
}
