import { observer } from 'mobx-react-lite';
import { type KeyboardEvent, useEffect, useRef } from 'react';
import { SAVED_VIEW_NAME_LIMIT } from '../../model/galleryOrganise';
import { captureCountText, filterCount, type GalleryFilters } from '../../model/gallerySearch';
import type { GalleryStore } from '../../stores/gallery';
import { bootstrapRecord } from '../../stores/runtime';
import { DeleteQuestion, Question, ShareDialog } from './GalleryDialogs';
import { GalleryGrid } from './GalleryGrid';
import { S3Browser } from './S3Browser';
import {
    barClass, buttonClass, dangerButtonClass, errorClass, fieldClass, filtersClass, galleryClass, headerClass, headingClass, inputClass,
    noteClass, progressClass, rowClass, searchClass, smallButtonClass, spacerClass,
} from './styles';

// Enter runs the editor's main button, Escape closes it.
function editorKeys(onEnter: () => void, onEscape: () => void) {
    return (event: KeyboardEvent) => {
        if (event.key === 'Enter') {
            event.preventDefault();
            onEnter();
        } else if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            onEscape();
        }
    };
}

const Header = observer(function Header({ store, onClose }: { store: GalleryStore; onClose: (() => void) | null }) {
    const directory = bootstrapRecord().screenshotDirectory;
    return (
        <div className={headerClass}>
            <h2 className={headingClass}>Captures</h2>
            <span className={noteClass}>OCR and search stay on this computer</span>
            <span className={noteClass} data-gallery-count="">{captureCountText(store.shownCount, store.entries.length)}</span>
            <span className={spacerClass} />
            <button type="button" className={buttonClass} title={`Import images from ${directory}`} disabled={store.scanning} onClick={() => store.scan()}>
                {store.scanning ? 'Scanning…' : 'Scan folder'}
            </button>
            <button type="button" className={buttonClass} onClick={() => store.setS3Open(true)}>Import from S3</button>
            {onClose && <button type="button" className={buttonClass} onClick={onClose}>Close gallery</button>}
        </div>
    );
});

const Filters = observer(function Filters({ store }: { store: GalleryStore }) {
    const { filters, indexStatus } = store;
    const set = (change: Partial<GalleryFilters>) => store.setFilters(change);
    const toggleTag = (tag: string) => set({ tags: filters.tags.includes(tag) ? filters.tags.filter((t) => t !== tag) : [...filters.tags, tag] });
    return (
        <div className={filtersClass} role="group" aria-label="Filters">
            <label className={fieldClass}>From<input type="date" className={inputClass} value={filters.createdAfter} onChange={(e) => set({ createdAfter: e.target.value })} /></label>
            <label className={fieldClass}>Through<input type="date" className={inputClass} value={filters.createdBefore} onChange={(e) => set({ createdBefore: e.target.value })} /></label>
            <label className={fieldClass}>Type
                <select className={inputClass} value={filters.kind} onChange={(e) => set({ kind: e.target.value as GalleryFilters['kind'] })}>
                    <option value="">Still or video</option>
                    <option value="still">Still images</option>
                    <option value="video">Videos</option>
                </select>
            </label>
            <label className={fieldClass}>Application
                <select className={inputClass} value={filters.application} onChange={(e) => set({ application: e.target.value })}>
                    <option value="">Any application</option>
                    {indexStatus.applications.map((name) => <option key={name} value={name}>{name}</option>)}
                </select>
            </label>
            <label className={fieldClass}>Window title
                <input className={inputClass} placeholder="Contains…" value={filters.windowTitle} onChange={(e) => set({ windowTitle: e.target.value })} />
            </label>
            <div className={fieldClass} role="group" aria-label="Management">Management
                <span className={rowClass}>
                    <button type="button" className={smallButtonClass} aria-pressed={filters.favorite} onClick={() => set({ favorite: !filters.favorite })}>Favorites</button>
                    <button type="button" className={smallButtonClass} aria-pressed={filters.retentionProtected}
                        onClick={() => set({ retentionProtected: !filters.retentionProtected })}>Kept from retention</button>
                </span>
            </div>
            <div className={fieldClass} role="group" aria-label="Tags">Tags
                <span className={rowClass}>
                    {indexStatus.tags.length === 0
                        ? <span>Add tags from any capture card to filter by them here.</span>
                        : indexStatus.tags.map((tag) => (
                            <button key={tag} type="button" className={smallButtonClass} aria-pressed={filters.tags.includes(tag)} onClick={() => toggleTag(tag)}>{tag}</button>
                        ))}
                </span>
            </div>
            {filterCount(filters) > 0 && <button type="button" className={buttonClass} onClick={() => store.clearFilters()}>Clear filters</button>}
        </div>
    );
});

const SearchRow = observer(function SearchRow({ store }: { store: GalleryStore }) {
    const count = filterCount(store.filters);
    return (
        <div className={rowClass}>
            <input type="search" className={`${inputClass} ${searchClass}`} aria-label="Search screenshot text and metadata"
                placeholder="Search text inside screenshots…" value={store.query} onChange={(event) => store.setQuery(event.target.value)} />
            {store.query !== '' && <button type="button" className={buttonClass} onClick={() => store.setQuery('')}>Clear search</button>}
            <button type="button" className={buttonClass} aria-expanded={store.filtersShown} onClick={() => store.toggleFilters()}>
                {`Filters${count > 0 ? ` · ${count}` : ''}`}
            </button>
        </div>
    );
});

const SavedViews = observer(function SavedViews({ store }: { store: GalleryStore }) {
    const editor = store.viewEditor;
    const current = store.activeSavedViewId !== '' ? store.activeSavedViewId : store.searchActive ? 'current' : '';
    return (
        <div className={rowClass}>
            <label className={fieldClass}>Saved view
                <select className={inputClass} value={current} onChange={(event) => event.target.value !== 'current' && store.applyView(event.target.value)}>
                    <option value="">All captures</option>
                    {store.searchActive && store.activeSavedViewId === '' && <option value="current" disabled>Current filters</option>}
                    {store.savedViews.map((view) => <option key={view.id} value={view.id}>{view.name}</option>)}
                </select>
            </label>
            {store.activeSavedViewId !== '' && (
                <button type="button" className={buttonClass} onClick={() => store.deleteActiveView()}>Delete selected saved view</button>
            )}
            {editor === null
                ? <button type="button" className={buttonClass} onClick={() => store.openViewEditor()}>Save view</button>
                : (
                    <>
                        <label className={fieldClass}>Name this search
                            <input className={inputClass} placeholder="Release blockers" maxLength={SAVED_VIEW_NAME_LIMIT} autoFocus value={editor.name}
                                onChange={(event) => store.setViewName(event.target.value)}
                                onKeyDown={editorKeys(() => store.saveCurrentView(), () => store.closeViewEditor())} />
                        </label>
                        <button type="button" className={buttonClass} onClick={() => store.saveCurrentView()}>Save</button>
                        <button type="button" className={buttonClass} onClick={() => store.closeViewEditor()}>Cancel</button>
                        {editor.error && <span className={errorClass} role="alert">{editor.error}</span>}
                    </>
                )}
        </div>
    );
});

const SelectionBar = observer(function SelectionBar({ store }: { store: GalleryStore }) {
    const count = store.selection.size;
    const none = count === 0;
    const bulk = store.bulkTags;
    return (
        <div className={rowClass} role="group" aria-label="Selected captures">
            <span data-selection-summary="">{none ? 'Select captures to manage' : `${count} selected`}</span>
            <button type="button" className={buttonClass} disabled={store.shownCount === 0}
                onClick={() => store.allShownSelected ? store.clearSelection() : store.selectVisible()}>
                {store.allShownSelected ? 'Clear' : `Select visible · ${store.shownCount}`}
            </button>
            <button type="button" className={buttonClass} disabled={none} onClick={() => store.bulkFlags('favorite', true)}>Favorite</button>
            <button type="button" className={buttonClass} disabled={none} onClick={() => store.bulkFlags('favorite', false)}>Unfavorite</button>
            <button type="button" className={buttonClass} disabled={none} onClick={() => store.bulkFlags('retentionProtected', true)}>Keep</button>
            <button type="button" className={buttonClass} disabled={none} onClick={() => store.bulkFlags('retentionProtected', false)}>Use retention</button>
            <button type="button" className={buttonClass} disabled={none} onClick={() => store.openBulkTags()}>Add tags</button>
            <button type="button" className={buttonClass} disabled={none} title={`Export originals to ${bootstrapRecord().saveDirectory}`}
                onClick={() => store.exportSelected()}>Export originals</button>
            <button type="button" className={dangerButtonClass} disabled={none} onClick={() => store.askDelete(null)}>Delete</button>
            {bulk !== null && !none && (
                <>
                    <label className={fieldClass}>{`Add tags to ${count} captures`}
                        <input className={inputClass} placeholder="bug, documentation" autoFocus value={bulk.text}
                            onChange={(event) => store.setBulkTagText(event.target.value)}
                            onKeyDown={editorKeys(() => store.applyBulkTags(), () => store.closeBulkTags())} />
                    </label>
                    <button type="button" className={buttonClass} disabled={bulk.text.trim() === ''} onClick={() => store.applyBulkTags()}>Add tags</button>
                    <button type="button" className={buttonClass} onClick={() => store.closeBulkTags()}>Cancel</button>
                    {bulk.error && <span className={errorClass} role="alert">{bulk.error}</span>}
                </>
            )}
        </div>
    );
});

const IndexBar = observer(function IndexBar({ store }: { store: GalleryStore }) {
    const { ocrState, indexStatus } = store;
    const indexing = ocrState.state === 'indexing';
    let status: string;
    if (indexing)
        status = `Reading screenshot ${ocrState.completed} of ${ocrState.total}`;
    else if (ocrState.state === 'error')
        status = ocrState.error || 'OCR indexing stopped';
    else
        status = `${indexStatus.indexed} searchable · ${indexStatus.pending} pending`;
    return (
        <div className={rowClass} role="group" aria-label="Text index">
            <span role="status" data-index-status="">{status}</span>
            {indexing && <progress className={progressClass} max={Math.max(1, ocrState.total)} value={ocrState.completed} />}
            <button type="button" className={buttonClass} disabled={indexing} onClick={() => store.reindex()}>Re-index text</button>
            <button type="button" className={buttonClass} disabled={indexing || indexStatus.indexed === 0} onClick={() => store.askDeleteOcr(true)}>Delete OCR text</button>
            <Question open={store.ocrDeleteAsked} title="Delete recognized screenshot text?"
                texts={['Captures and tags stay intact. Search inside images will stop until you re-index.']}
                confirm="Delete local OCR" onConfirm={() => store.deleteOcr()} onCancel={() => store.askDeleteOcr(false)} />
        </div>
    );
});

const PendingDeleteBar = observer(function PendingDeleteBar({ store }: { store: GalleryStore }) {
    const count = store.pendingDelete.size;
    if (count === 0)
        return null;
    return (
        <div className={barClass} role="status">
            <span>{`${count} captures queued for permanent deletion.`}</span>
            <button type="button" className={buttonClass} onClick={() => store.undoDelete()}>Undo</button>
        </div>
    );
});

interface GalleryProps {
    store: GalleryStore;
    onClose: (() => void) | null;
}

export const Gallery = observer(function Gallery({ store, onClose }: GalleryProps) {
    const ref = useRef<HTMLElement>(null);
    useEffect(() => {
        store.setOpen(true);
        return () => store.setOpen(false);
    }, [store]);
    return (
        <section ref={ref} className={galleryClass} aria-label="Capture gallery" data-gallery="">
            <Header store={store} onClose={onClose} />
            <SearchRow store={store} />
            {store.filtersShown && <Filters store={store} />}
            <SavedViews store={store} />
            <IndexBar store={store} />
            <SelectionBar store={store} />
            {store.searchError !== null && (
                <p className={`${rowClass} ${errorClass}`} role="alert">{`Search failed: ${store.searchError}. Adjust the filters and try again.`}</p>
            )}
            <PendingDeleteBar store={store} />
            <GalleryGrid store={store} />
            <DeleteQuestion store={store} />
            <ShareDialog store={store} />
            <S3Browser store={store} />
        </section>
    );
});
