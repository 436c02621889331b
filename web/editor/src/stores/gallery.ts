import { action, computed, makeObservable, observable, reaction, runInAction } from 'mobx';
import { afterFirstFrame } from '../bootstrap/firstFrame';
import type { EditorLibraryEntry, SearchIndexStatus } from '../model/bootstrap';
import { isValidImportedEntry } from '../model/galleryImport';
import {
    addTags, clickSelect, newViewId, parseSavedViews, SAVED_VIEWS_KEY, type SavedView, saveView, type SelectClick, tagCollator,
    tagsFromText,
} from '../model/galleryOrganise';
import {
    type CaptureSearchHit, copyFilters, defaultFilters, type GalleryFilters, isSearchActive, localSearch, sameFilters, type ShownCards,
    shownCards,
} from '../model/gallerySearch';
import { bootstrapRecord, hasNativeHost, hostWindow, onNativeEvent, postNativeCommand, rootElement } from './runtime';

export const SEARCH_WAIT_MS = 160;
export const DELETE_UNDO_MS = 8000;
const THUMBNAIL_RETRIES = 2;

export interface OcrState {
    state: 'idle' | 'indexing' | 'complete' | 'error';
    completed: number;
    total: number;
    error: string | null;
}

export interface ImportCard {
    token: string;
    name: string;
    state: 'importing' | 'failed';
    error: string | null;
}

interface Thumbnail {
    url: string | null;
    requested: boolean;
    failures: number;
}

export interface TagEditor {
    id: string;
    text: string;
    error: string | null;
}

export interface ShareDialog {
    id: string;
    name: string;
    renaming: boolean;
    revoking: boolean;
    error: string | null;
}

export interface DeleteQuestion {
    ids: string[];
    // The card whose delete button asked; null for the bulk question.
    from: string | null;
}

// Where the view should put the focus next; the serial makes a repeated request count.
export type FocusRequest = { serial: number; target: 'first' } | { serial: number; target: 'delete'; id: string };

// What the gallery needs of the commands around it: running an action string and opening a
// capture in the editor.
export interface GalleryCommands {
    run(action: string): void;
    open(id: string): void;
}

function readEntries(list: unknown[]): EditorLibraryEntry[] {
    return list.filter((item): item is EditorLibraryEntry =>
        typeof item === 'object' && item !== null && typeof (item as { id?: unknown }).id === 'string');
}

function storedViews(): SavedView[] {
    try {
        return parseSavedViews(hostWindow().localStorage.getItem(SAVED_VIEWS_KEY));
    } catch {
        return [];
    }
}

// The whole capture library as the gallery shows it: search, thumbnails, the text index, folder
// imports, and the organising of captures.
export class GalleryStore {
    open = false;
    entries: EditorLibraryEntry[];
    query = '';
    filters: GalleryFilters = defaultFilters();
    filtersShown = false;
    results: CaptureSearchHit[] | null = null;
    searching = false;
    searchError: string | null = null;
    requestId = 0;
    indexStatus: SearchIndexStatus;
    ocrState: OcrState = { state: 'idle', completed: 0, total: 0, error: null };
    ocrDeleteAsked = false;
    importCards: ImportCard[] = [];
    scanning = false;
    revision = 0;
    s3Open = false;

    selection: ReadonlySet<string> = new Set();
    anchor: string | null = null;
    pendingDelete: ReadonlySet<string> = new Set();
    deleteQuestion: DeleteQuestion | null = null;
    tagEditor: TagEditor | null = null;
    bulkTags: { text: string; error: string | null } | null = null;
    savedViews: SavedView[];
    activeSavedViewId = '';
    viewEditor: { name: string; error: string | null } | null = null;
    share: ShareDialog | null = null;
    focusRequest: FocusRequest | null = null;

    readonly thumbnails = observable.map<string, Thumbnail>();
    private readonly visibleCards = new Set<string>();
    private searchTimer: ReturnType<typeof setTimeout> | undefined;
    private deleteTimer: ReturnType<typeof setTimeout> | undefined;
    private focusSerial = 0;

    constructor(private readonly commands: GalleryCommands) {
        const record = bootstrapRecord();
        this.entries = record.library;
        this.indexStatus = record.searchIndex;
        this.savedViews = storedViews();
        makeObservable<GalleryStore, 'search' | 'replaceEntries' | 'onImport' | 'onDeleted' | 'onThumbnail' | 'onFlags' | 'onTags'
            | 'onShareRevoked' | 'onShareTitle' | 'flushDeletes'>(this, {
            open: observable,
            entries: observable.ref,
            query: observable,
            filters: observable.ref,
            filtersShown: observable,
            results: observable.ref,
            searching: observable,
            searchError: observable,
            requestId: observable,
            indexStatus: observable.ref,
            ocrState: observable.ref,
            ocrDeleteAsked: observable,
            importCards: observable.ref,
            scanning: observable,
            revision: observable,
            s3Open: observable,
            selection: observable.ref,
            anchor: observable,
            pendingDelete: observable.ref,
            deleteQuestion: observable.ref,
            tagEditor: observable.ref,
            bulkTags: observable.ref,
            savedViews: observable.ref,
            activeSavedViewId: observable,
            viewEditor: observable.ref,
            share: observable.ref,
            focusRequest: observable.ref,
            searchActive: computed,
            cards: computed,
            shownIds: computed,
            stillCount: computed,
            setOpen: action,
            setQuery: action,
            setFilters: action,
            clearFilters: action,
            toggleFilters: action,
            search: action,
            replaceEntries: action,
            scan: action,
            reindex: action,
            askDeleteOcr: action,
            deleteOcr: action,
            onImport: action,
            importedEntry: action,
            setS3Open: action,
            onThumbnail: action,
            cardVisible: action,
            pictureFailed: action,
            select: action,
            selectVisible: action,
            clearSelection: action,
            toggleFavorite: action,
            bulkFlags: action,
            onFlags: action,
            openTagEditor: action,
            setTagText: action,
            closeTagEditor: action,
            saveTags: action,
            openBulkTags: action,
            setBulkTagText: action,
            closeBulkTags: action,
            applyBulkTags: action,
            onTags: action,
            openViewEditor: action,
            setViewName: action,
            closeViewEditor: action,
            saveCurrentView: action,
            applyView: action,
            deleteActiveView: action,
            askDelete: action,
            cancelDelete: action,
            confirmDelete: action,
            undoDelete: action,
            flushDeletes: action,
            onDeleted: action,
            openShare: action,
            setShareName: action,
            closeShare: action,
            saveShareName: action,
            revokeShare: action,
            onShareRevoked: action,
            onShareTitle: action,
            requestFocus: action,
        });
    }

    // Listens to the host and the page for as long as the editor lives.
    start(): () => void {
        const root = rootElement();
        const pageListener = (name: string, handle: (detail: Record<string, unknown>) => void) => {
            const listener = (event: Event) => handle((event as CustomEvent<Record<string, unknown>>).detail ?? {});
            root.addEventListener(name, listener);
            return () => root.removeEventListener(name, listener);
        };
        const stops = [
            onNativeEvent('library', (list: unknown[]) => this.replaceEntries(readEntries(list))),
            onNativeEvent('captureSearch', action((id: number, hits: CaptureSearchHit[], error: string | null) => {
                if (id !== this.requestId)
                    return;
                this.searching = false;
                this.searchError = error;
                if (error === null)
                    this.results = hits;
            })),
            onNativeEvent('searchIndexStatus', action((status: SearchIndexStatus) => {
                this.indexStatus = status;
                this.revision += 1;
            })),
            onNativeEvent('ocrProgress', action((state: OcrState['state'], completed: number, total: number, error: string | null) => {
                this.ocrState = { state, completed, total, error };
            })),
            onNativeEvent('screenshotImport', (token: string, name: string, state: string, entry: unknown, error: string | null) =>
                this.onImport(token, name, state, entry, error)),
            onNativeEvent('captureFlags', (id: string, favorite: boolean, retentionProtected: boolean, error: string | null) => {
                if (error === null)
                    this.onFlags([{ id, favorite, retentionProtected }]);
            }),
            onNativeEvent('captureFlagsBulk', (updates: FlagsUpdate[], error: string | null) => {
                if (error === null)
                    this.onFlags(updates);
            }),
            onNativeEvent('captureTags', (id: string, tags: string[], error: string | null) => this.onTags([{ id, tags }], error, false)),
            onNativeEvent('captureTagsBulk', (updates: TagsUpdate[], error: string | null) => this.onTags(updates, error, true)),
            onNativeEvent('shareRevoked', (shareId: string, error: string | null) => this.onShareRevoked(shareId, error)),
            onNativeEvent('shareTitleUpdated', (shareId: string, title: string | null, displayName: string | null, error: string | null) =>
                this.onShareTitle(shareId, title, displayName, error)),
            pageListener('velmox:thumbnail', (detail) =>
                this.onThumbnail(String(detail.id), typeof detail.url === 'string' ? detail.url : null, typeof detail.error === 'string' ? detail.error : null)),
            pageListener('velmox:capture-deleted', (detail) =>
                this.onDeleted(String(detail.id), typeof detail.error === 'string' ? detail.error : null)),
            reaction(() => [this.open, this.query, this.filters, this.entries, this.revision], () => this.search()),
            // The selection never holds a card that is not shown.
            reaction(() => this.cards, () => {
                if (this.selection.size === 0)
                    return;
                const shown = new Set(this.shownIds);
                if ([...this.selection].some((id) => !shown.has(id)))
                    runInAction(() => this.selection = new Set([...this.selection].filter((id) => shown.has(id))));
            }),
            reaction(() => [this.query, this.filters], () => {
                const view = this.savedViews.find((candidate) => candidate.id === this.activeSavedViewId);
                if (view && (view.query !== this.query || !sameFilters(view.filters, this.filters)))
                    runInAction(() => this.activeSavedViewId = '');
            }),
        ];
        return () => {
            clearTimeout(this.searchTimer);
            clearTimeout(this.deleteTimer);
            stops.forEach((stop) => stop());
        };
    }

    get searchActive(): boolean {
        return isSearchActive(this.query, this.filters);
    }

    get cards(): ShownCards {
        return shownCards(this.entries, this.searchActive, this.results);
    }

    get shownCount(): number {
        return this.cards.entries.length;
    }

    get shownIds(): string[] {
        return this.cards.entries.map((entry) => entry.id);
    }

    get stillCount(): number {
        return this.entries.filter((entry) => entry.kind === 'still').length;
    }

    entry(id: string): EditorLibraryEntry | undefined {
        return this.entries.find((candidate) => candidate.id === id);
    }

    // Opening -------------------------------------------------------------------------------------

    // Every opening scans the screenshot folder and asks for the text of pending captures; a
    // gallery that opens with the page asks once the page's first frame is on the screen, since
    // the host answers on the thread that the web view's frames wait on (with 100,000 captures it
    // reads their candidates for recognition for some 100 ms or more).
    setOpen(open: boolean): void {
        if (open === this.open)
            return;
        this.open = open;
        if (!open) {
            this.s3Open = false;
            return;
        }
        this.requestFocus('first');
        afterFirstFrame(action(() => {
            this.scan();
            if (bootstrapRecord().searchIndex.pending > 0)
                this.indexPending();
        }));
    }

    openCapture(id: string): void {
        this.commands.open(id);
    }

    requestFocus(target: 'first'): void;
    requestFocus(target: 'delete', id: string): void;
    requestFocus(target: 'first' | 'delete', id?: string): void {
        this.focusSerial += 1;
        this.focusRequest = target === 'first' ? { serial: this.focusSerial, target } : { serial: this.focusSerial, target, id: id! };
    }

    // Search --------------------------------------------------------------------------------------

    setQuery(query: string): void {
        this.query = query;
    }

    setFilters(change: Partial<GalleryFilters>): void {
        this.filters = { ...this.filters, ...change };
    }

    clearFilters(): void {
        this.filters = defaultFilters();
    }

    toggleFilters(): void {
        this.filtersShown = !this.filtersShown;
    }

    private search(): void {
        clearTimeout(this.searchTimer);
        if (!this.open)
            return;
        if (!this.searchActive) {
            this.results = null;
            this.searching = false;
            this.searchError = null;
            return;
        }
        this.requestId += 1;
        const requestId = this.requestId;
        const query = this.query;
        const filters = copyFilters(this.filters);
        if (!hasNativeHost()) {
            this.results = localSearch(this.entries, query, filters);
            this.searching = false;
            return;
        }
        this.searching = true;
        this.searchTimer = setTimeout(() => postNativeCommand({ a: 'searchCaptures', requestId, query, filters: { ...filters } }), SEARCH_WAIT_MS);
    }

    private replaceEntries(entries: EditorLibraryEntry[]): void {
        this.entries = entries;
        this.revision += 1;
        for (const entry of entries) {
            const thumbnail = this.thumbnails.get(entry.id);
            if (entry.thumbnail && (!thumbnail || thumbnail.url === null))
                this.thumbnails.set(entry.id, { url: entry.thumbnail, requested: false, failures: 0 });
        }
    }

    private replaceEach(ids: ReadonlySet<string>, change: (entry: EditorLibraryEntry) => EditorLibraryEntry): void {
        this.entries = this.entries.map((entry) => ids.has(entry.id) ? change(entry) : entry);
    }

    // Text index ----------------------------------------------------------------------------------

    private indexPending(): void {
        postNativeCommand({ a: 'ocrIndex', mode: 'pending' });
        this.revision += 1;
    }

    reindex(): void {
        this.ocrState = { state: 'indexing', completed: 0, total: this.stillCount, error: null };
        if (postNativeCommand({ a: 'ocrIndex', mode: 'all' }))
            return;
        this.indexStatus = { ...this.indexStatus, indexed: this.stillCount, pending: 0 };
        this.ocrState = { state: 'complete', completed: this.stillCount, total: this.stillCount, error: null };
    }

    askDeleteOcr(asked: boolean): void {
        this.ocrDeleteAsked = asked;
    }

    deleteOcr(): void {
        if (!postNativeCommand({ a: 'ocrIndex', mode: 'delete' })) {
            this.indexStatus = { ...this.indexStatus, indexed: 0, pending: this.stillCount };
            this.ocrState = { state: 'complete', completed: 0, total: 0, error: null };
        }
        this.ocrDeleteAsked = false;
        this.results = null;
    }

    // Imports --------------------------------------------------------------------------------------

    scan(): void {
        this.importCards = this.importCards.filter((card) => card.state !== 'failed');
        this.scanning = postNativeCommand({ a: 'scanScreenshotDirectory' });
    }

    private onImport(token: string, name: string, state: string, entry: unknown, error: string | null): void {
        if (state === 'complete') {
            this.scanning = false;
            return;
        }
        const others = this.importCards.filter((card) => card.token !== token);
        if (state === 'imported') {
            this.importCards = others;
            if (isValidImportedEntry(entry, 'screenshotDirectory'))
                this.importedEntry();
            return;
        }
        this.importCards = [{ token, name, state: state === 'failed' ? 'failed' : 'importing', error }, ...others];
    }

    // A new capture from the folder or S3: its text is read, and the search runs again.
    importedEntry(): void {
        this.indexPending();
    }

    setS3Open(open: boolean): void {
        this.s3Open = open;
    }

    // Thumbnails -----------------------------------------------------------------------------------

    thumbnailUrl(entry: EditorLibraryEntry): string | null {
        const thumbnail = this.thumbnails.get(entry.id);
        return thumbnail ? thumbnail.url : entry.thumbnail ?? null;
    }

    private thumbnailOf(id: string): Thumbnail {
        let thumbnail = this.thumbnails.get(id);
        if (!thumbnail) {
            thumbnail = { url: this.entry(id)?.thumbnail ?? null, requested: false, failures: 0 };
            this.thumbnails.set(id, thumbnail);
        }
        return thumbnail;
    }

    private requestThumbnail(id: string): void {
        const thumbnail = this.thumbnailOf(id);
        if (thumbnail.url !== null || thumbnail.requested || thumbnail.failures > THUMBNAIL_RETRIES || !this.visibleCards.has(id))
            return;
        this.thumbnails.set(id, { ...thumbnail, requested: true });
        this.commands.run(`thumbnail:request:${id}`);
    }

    // A card within reach of the visible area asks for its picture once.
    cardVisible(id: string, visible: boolean): void {
        if (!visible) {
            this.visibleCards.delete(id);
            return;
        }
        this.visibleCards.add(id);
        this.requestThumbnail(id);
    }

    private onThumbnail(id: string, url: string | null, error: string | null): void {
        const thumbnail = this.thumbnailOf(id);
        if (url !== null) {
            this.thumbnails.set(id, { url, requested: false, failures: 0 });
            return;
        }
        if (error === null)
            return;
        this.thumbnails.set(id, { url: null, requested: false, failures: thumbnail.failures + 1 });
        this.requestThumbnail(id);
    }

    // A picture that does not load counts as a failed request.
    pictureFailed(id: string): void {
        const thumbnail = this.thumbnailOf(id);
        this.thumbnails.set(id, { url: null, requested: false, failures: thumbnail.failures + 1 });
        this.requestThumbnail(id);
    }

    // Selection ------------------------------------------------------------------------------------

    select(id: string, click: SelectClick): void {
        const next = clickSelect(this.shownIds, { selection: this.selection, anchor: this.anchor }, id, click);
        this.selection = next.selection;
        this.anchor = next.anchor;
    }

    selectVisible(): void {
        this.selection = new Set(this.shownIds);
    }

    clearSelection(): void {
        this.selection = new Set();
    }

    get allShownSelected(): boolean {
        return this.shownCount > 0 && this.selection.size === this.shownCount;
    }

    private selectedEntries(): EditorLibraryEntry[] {
        return this.entries.filter((entry) => this.selection.has(entry.id));
    }

    // Flags ----------------------------------------------------------------------------------------

    toggleFavorite(id: string): void {
        const entry = this.entry(id);
        if (!entry)
            return;
        const update = { id, favorite: !entry.favorite, retentionProtected: entry.retentionProtected };
        if (!postNativeCommand({ a: 'setCaptureFlags', ...update }))
            this.onFlags([update]);
    }

    bulkFlags(flag: 'favorite' | 'retentionProtected', value: boolean): void {
        const updates = this.selectedEntries().map((entry) => ({
            id: entry.id, favorite: entry.favorite, retentionProtected: entry.retentionProtected, [flag]: value,
        }));
        if (updates.length === 0)
            return;
        if (!postNativeCommand({ a: 'setCaptureFlagsBulk', updates }))
            this.onFlags(updates);
    }

    private onFlags(updates: FlagsUpdate[]): void {
        const byId = new Map(updates.map((update) => [update.id, update]));
        this.replaceEach(new Set(byId.keys()), (entry) => {
            const { favorite, retentionProtected } = byId.get(entry.id)!;
            return { ...entry, favorite, retentionProtected };
        });
        this.revision += 1;
    }

    // Tags -----------------------------------------------------------------------------------------

    openTagEditor(id: string): void {
        const entry = this.entry(id);
        if (entry)
            this.tagEditor = { id, text: entry.tags.join(', '), error: null };
    }

    setTagText(text: string): void {
        if (this.tagEditor)
            this.tagEditor = { ...this.tagEditor, text };
    }

    closeTagEditor(): void {
        this.tagEditor = null;
    }

    saveTags(): void {
        if (!this.tagEditor)
            return;
        const { id, text } = this.tagEditor;
        const tags = tagsFromText(text);
        if (!postNativeCommand({ a: 'setCaptureTags', id, tags }))
            this.onTags([{ id, tags }], null, false);
    }

    openBulkTags(): void {
        this.bulkTags = { text: '', error: null };
    }

    setBulkTagText(text: string): void {
        this.bulkTags = { text, error: null };
    }

    closeBulkTags(): void {
        this.bulkTags = null;
    }

    applyBulkTags(locale?: string): void {
        if (!this.bulkTags)
            return;
        const collator = tagCollator(locale);
        const text = this.bulkTags.text;
        const updates = this.selectedEntries().flatMap((entry) => {
            const tags = addTags(entry.tags, text, collator);
            return tags === null ? [] : [{ id: entry.id, tags }];
        });
        if (updates.length === 0)
            return;
        if (!postNativeCommand({ a: 'setCaptureTagsBulk', updates }))
            this.onTags(updates, null, true);
    }

    private onTags(updates: TagsUpdate[], error: string | null, bulk: boolean): void {
        if (error !== null) {
            if (bulk && this.bulkTags)
                this.bulkTags = { ...this.bulkTags, error };
            else if (!bulk && this.tagEditor?.id === updates[0]?.id)
                this.tagEditor = { ...this.tagEditor, error };
            return;
        }
        const byId = new Map(updates.map((update) => [update.id, update.tags]));
        this.replaceEach(new Set(byId.keys()), (entry) => ({ ...entry, tags: byId.get(entry.id)! }));
        if (bulk)
            this.bulkTags = null;
        else if (this.tagEditor && byId.has(this.tagEditor.id))
            this.tagEditor = null;
        if (!hasNativeHost()) {
            const all = new Set(this.entries.flatMap((entry) => entry.tags));
            this.indexStatus = { ...this.indexStatus, tags: [...all].sort((a, b) => a.localeCompare(b)) };
        }
        this.revision += 1;
    }

    // Saved views ----------------------------------------------------------------------------------

    openViewEditor(): void {
        this.viewEditor = { name: '', error: null };
    }

    setViewName(name: string): void {
        this.viewEditor = { name, error: null };
    }

    closeViewEditor(): void {
        this.viewEditor = null;
    }

    saveCurrentView(): void {
        const editor = this.viewEditor;
        if (!editor)
            return;
        try {
            const result = saveView(this.savedViews, editor.name, this.query, this.filters, newViewId());
            if ('error' in result) {
                this.viewEditor = { ...editor, error: result.error };
                return;
            }
            this.storeViews(result.views);
            this.activeSavedViewId = result.view.id;
            this.viewEditor = null;
        } catch {
            this.viewEditor = { ...editor, error: 'Could not save this view.' };
        }
    }

    // The list stays in memory when the storage refuses it.
    private storeViews(views: SavedView[]): void {
        this.savedViews = views;
        try {
            hostWindow().localStorage.setItem(SAVED_VIEWS_KEY, JSON.stringify(views));
        } catch {
            // Kept for this session only.
        }
    }

    // The empty id stands for "All captures".
    applyView(id: string): void {
        const view = this.savedViews.find((candidate) => candidate.id === id);
        this.query = view ? view.query : '';
        this.filters = view ? copyFilters(view.filters) : defaultFilters();
        this.activeSavedViewId = view ? view.id : '';
    }

    deleteActiveView(): void {
        this.storeViews(this.savedViews.filter((view) => view.id !== this.activeSavedViewId));
        this.activeSavedViewId = '';
    }

    // Export ---------------------------------------------------------------------------------------

    exportSelected(): void {
        const ids = this.shownIds.filter((id) => this.selection.has(id));
        if (ids.length > 0)
            postNativeCommand({ a: 'exportCaptures', ids });
    }

    // Deletion -------------------------------------------------------------------------------------

    askDelete(from: string | null): void {
        const ids = from === null ? this.shownIds.filter((id) => this.selection.has(id)) : [from];
        if (ids.length > 0)
            this.deleteQuestion = { ids, from };
    }

    cancelDelete(): void {
        this.deleteQuestion = null;
    }

    // The countdown starts again from zero for everything waiting.
    confirmDelete(): void {
        if (!this.deleteQuestion)
            return;
        this.pendingDelete = new Set([...this.pendingDelete, ...this.deleteQuestion.ids]);
        this.deleteOrigin = this.deleteQuestion.from;
        this.deleteQuestion = null;
        this.selection = new Set();
        clearTimeout(this.deleteTimer);
        this.deleteTimer = setTimeout(() => this.flushDeletes(), DELETE_UNDO_MS);
    }

    undoDelete(): void {
        clearTimeout(this.deleteTimer);
        this.selection = new Set(this.pendingDelete);
        this.pendingDelete = new Set();
    }

    private deleteOrigin: string | null = null;

    private flushDeletes(): void {
        const ids = [...this.pendingDelete];
        this.pendingDelete = new Set();
        if (!hasNativeHost()) {
            ids.forEach((id) => this.onDeleted(id, null));
            return;
        }
        for (const id of ids)
            this.commands.run(`capture:delete:${id}`);
    }

    private onDeleted(id: string, error: string | null): void {
        if (error !== null) {
            const from = this.deleteOrigin;
            if (from !== null && this.entry(from))
                this.requestFocus('delete', from);
            return;
        }
        this.entries = this.entries.filter((entry) => entry.id !== id);
        this.thumbnails.delete(id);
        this.requestFocus('first');
    }

    // Shared links ---------------------------------------------------------------------------------

    openShare(id: string): void {
        const entry = this.entry(id);
        if (entry?.shareId && entry.shareUrl)
            this.share = { id, name: entry.displayName, renaming: false, revoking: false, error: null };
    }

    setShareName(name: string): void {
        if (this.share)
            this.share = { ...this.share, name };
    }

    closeShare(): void {
        if (this.share && !this.share.renaming && !this.share.revoking)
            this.share = null;
    }

    // An empty name asks for the automatic one.
    saveShareName(automatic: boolean): void {
        const entry = this.share && this.entry(this.share.id);
        if (!this.share || !entry?.shareId)
            return;
        const title = automatic ? '' : this.share.name.trim();
        if (postNativeCommand({ a: 'setShareTitle', id: entry.shareId, captureId: entry.id, title })) {
            this.share = { ...this.share, renaming: true, error: null };
            return;
        }
        this.onShareTitle(entry.shareId, title === '' ? null : title, title === '' ? entry.displayName : title, null);
    }

    revokeShare(): void {
        const entry = this.share && this.entry(this.share.id);
        if (!this.share || !entry?.shareId)
            return;
        if (postNativeCommand({ a: 'revokeShare', id: entry.shareId }))
            this.share = { ...this.share, revoking: true, error: null };
        else
            this.onShareRevoked(entry.shareId, null);
    }

    private onShareRevoked(shareId: string, error: string | null): void {
        if (this.share)
            this.share = { ...this.share, revoking: false, error: error === null ? null : `Share update failed: ${error}` };
        if (error !== null)
            return;
        const revokedAt = new Date().toISOString();
        this.replaceEach(this.idsWithShare(shareId), (entry) => ({ ...entry, uploadStatus: 'revoked', shareRevokedAt: revokedAt }));
    }

    private onShareTitle(shareId: string, title: string | null, displayName: string | null, error: string | null): void {
        if (error !== null || displayName === null) {
            if (this.share)
                this.share = { ...this.share, renaming: false, error: `Share update failed: ${error ?? 'The shared name was not returned.'}` };
            return;
        }
        this.replaceEach(this.idsWithShare(shareId), (entry) => ({ ...entry, title, displayName }));
        for (const entry of bootstrapRecord().library) {
            if (entry.shareId === shareId) {
                entry.title = title;
                entry.displayName = displayName;
            }
        }
        if (this.share)
            this.share = { ...this.share, renaming: false, error: null, name: displayName };
    }

    private idsWithShare(shareId: string): Set<string> {
        return new Set(this.entries.filter((entry) => entry.shareId === shareId).map((entry) => entry.id));
    }
}

interface FlagsUpdate {
    id: string;
    favorite: boolean;
    retentionProtected: boolean;
}

interface TagsUpdate {
    id: string;
    tags: string[];
}
