import { copyFilters, type GalleryFilters } from './gallerySearch';

// Selection ----------------------------------------------------------------------------------------

export interface SelectClick {
    shift: boolean;
    // Command or Control.
    toggle: boolean;
}

export interface SelectionState {
    selection: ReadonlySet<string>;
    anchor: string | null;
}

// A Shift range runs from the anchor to the clicked card in shown order and keeps the anchor;
// otherwise the clicked card becomes the anchor.
export function clickSelect(shown: readonly string[], state: SelectionState, id: string, click: SelectClick): SelectionState {
    const anchorIndex = state.anchor === null ? -1 : shown.indexOf(state.anchor);
    const clickedIndex = shown.indexOf(id);
    if (click.shift && anchorIndex >= 0 && clickedIndex >= 0) {
        const [from, to] = anchorIndex <= clickedIndex ? [anchorIndex, clickedIndex] : [clickedIndex, anchorIndex];
        const range = shown.slice(from, to + 1);
        const selection = new Set(click.toggle ? [...state.selection, ...range] : range);
        return { selection, anchor: state.anchor };
    }
    if (click.toggle) {
        const selection = new Set(state.selection);
        if (selection.has(id))
            selection.delete(id);
        else
            selection.add(id);
        return { selection, anchor: id };
    }
    return { selection: new Set([id]), anchor: id };
}

// Tags ---------------------------------------------------------------------------------------------

// The tag editor's text: comma-separated, each piece trimmed, empty pieces dropped.
export function tagsFromText(text: string): string[] {
    return text.split(',').map((piece) => piece.trim()).filter((piece) => piece !== '');
}

// Bulk tags compare in the locale ignoring letter case but not accents.
export function tagCollator(locale?: string): Intl.Collator {
    return new Intl.Collator(locale, { sensitivity: 'accent' });
}

// A capture's tags plus the new pieces it does not have yet, sorted; null for a text without any
// piece, which posts nothing.
export function addTags(existing: readonly string[], text: string, collator: Intl.Collator): string[] | null {
    const pieces = text.split(',').map((piece) => piece.replace(/\s+/g, ' ').trim()).filter((piece) => piece !== '');
    if (pieces.length === 0)
        return null;
    const tags = [...existing];
    for (const piece of pieces) {
        if (!tags.some((tag) => collator.compare(tag, piece) === 0))
            tags.push(piece);
    }
    const order = new Intl.Collator(collator.resolvedOptions().locale);
    return tags.sort((a, b) => order.compare(a, b));
}

// Saved views --------------------------------------------------------------------------------------

export const SAVED_VIEWS_KEY = 'velmox.gallery.saved-views.v1';
export const SAVED_VIEW_LIMIT = 12;
export const SAVED_VIEW_NAME_LIMIT = 40;
export const SAVED_VIEW_QUERY_LIMIT = 500;

export interface SavedView {
    id: string;
    name: string;
    query: string;
    filters: GalleryFilters;
}

const isText = (value: unknown): value is string => typeof value === 'string';

function readFilters(value: unknown): GalleryFilters | null {
    if (typeof value !== 'object' || value === null || Array.isArray(value))
        return null;
    const f = value as Record<string, unknown>;
    const kind = f.kind ?? '';
    if (![f.createdAfter, f.createdBefore, f.application, f.windowTitle].every(isText)
        || !Array.isArray(f.tags) || !f.tags.every(isText)
        || !(kind === '' || kind === 'still' || kind === 'video')
        || typeof f.favorite !== 'boolean' || typeof f.retentionProtected !== 'boolean')
        return null;
    return {
        createdAfter: f.createdAfter as string, createdBefore: f.createdBefore as string, application: f.application as string,
        windowTitle: f.windowTitle as string, kind, tags: [...f.tags as string[]], favorite: f.favorite, retentionProtected: f.retentionProtected,
    };
}

function readView(value: unknown): SavedView | null {
    if (typeof value !== 'object' || value === null || Array.isArray(value))
        return null;
    const v = value as Record<string, unknown>;
    if (!isText(v.id) || !isText(v.name) || v.name === '' || v.name.length > SAVED_VIEW_NAME_LIMIT || !isText(v.query))
        return null;
    const filters = readFilters(v.filters);
    return filters && { id: v.id, name: v.name, query: v.query.slice(0, SAVED_VIEW_QUERY_LIMIT), filters };
}

// The stored text; anything but an array of views gives none, and invalid views are dropped.
export function parseSavedViews(text: string | null): SavedView[] {
    if (text === null)
        return [];
    let value: unknown;
    try {
        value = JSON.parse(text);
    } catch {
        return [];
    }
    if (!Array.isArray(value))
        return [];
    return value.map(readView).filter((view): view is SavedView => view !== null).slice(0, SAVED_VIEW_LIMIT);
}

export type SaveViewResult = { views: SavedView[]; view: SavedView } | { error: string };

// The new view goes first and replaces one of the same name in any letter case.
export function saveView(views: readonly SavedView[], name: string, query: string, filters: GalleryFilters, id: string): SaveViewResult {
    const cleaned = name.replace(/\s+/g, ' ').trim();
    if (cleaned === '')
        return { error: 'Saved views need a name.' };
    if (cleaned.length > SAVED_VIEW_NAME_LIMIT)
        return { error: `Saved view names cannot exceed ${SAVED_VIEW_NAME_LIMIT} characters.` };
    const view: SavedView = { id, name: cleaned, query: query.slice(0, SAVED_VIEW_QUERY_LIMIT), filters: copyFilters(filters) };
    const lower = cleaned.toLowerCase();
    const kept = views.filter((other) => other.name.toLowerCase() !== lower);
    return { views: [view, ...kept].slice(0, SAVED_VIEW_LIMIT), view };
}

export function newViewId(): string {
    return typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : String(Date.now());
}

// Deletion ------------------------------------------------------------------------------------------

export function bulkDeleteText(shared: number): string {
    const shares = shared === 0 ? ' any hosted shares' : ` ${shared} hosted share${shared === 1 ? '' : 's'}`;
    return `This removes the originals, annotations, OCR text, tags, and${shares}. Separately saved exports stay intact.`;
}

export function singleDeleteText(uploaded: boolean): string {
    return uploaded
        ? 'The original, its annotations, local OCR text, tags, and every Velmox Cloud share for this capture will be permanently deleted. Separately saved local exports are kept.'
        : 'The original, its annotations, local OCR text, and tags will be removed from this computer. Separately saved exports are kept.';
}

// Shares ------------------------------------------------------------------------------------------

export function shareAvailability(revoked: boolean, expiresAt: number | null | undefined, nowMs: number, locale?: string): string {
    if (revoked)
        return 'Revoked';
    if (expiresAt === null || expiresAt === undefined)
        return 'No scheduled expiration';
    if (expiresAt * 1000 <= nowMs)
        return 'Expired';
    const when = new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(expiresAt * 1000));
    return `Expires ${when}`;
}
