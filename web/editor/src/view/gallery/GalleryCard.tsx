import { Film, Image as ImageIcon, Star } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { type KeyboardEvent, type MouseEvent, useEffect, useRef } from 'react';
import type { EditorLibraryEntry } from '../../model/bootstrap';
import { importedSource } from '../../model/galleryImport';
import { badgeText, objectDisplayName } from '../../model/gallerySearch';
import type { GalleryStore } from '../../stores/gallery';
import {
    badgeClass, badgesClass, cardClass, cardLineClass, cardNameClass, cardToolsClass, errorClass, inputClass, openButtonClass,
    smallButtonClass, tagClass, thumbBoxClass, thumbFrameClass, thumbImageClass,
} from './styles';

export const THUMBNAIL_MARGIN_PX = 320;

// The line under the name: where an import came from, else the window title or the time.
function sourceLine(entry: EditorLibraryEntry): { text: string; title?: string; label?: string } {
    const s3 = importedSource(entry, 's3');
    if (s3 && typeof s3.bucket === 'string' && typeof s3.key === 'string') {
        const bucket = objectDisplayName(s3.bucket);
        const key = objectDisplayName(s3.key);
        return {
            text: `${s3.bucket} · ${entry.when}`,
            title: `s3://${bucket}/${key}`,
            label: `Imported from S3 bucket ${s3.bucket}, object ${key}`,
        };
    }
    const folder = importedSource(entry, 'screenshotDirectory');
    if (folder && typeof folder.path === 'string')
        return { text: `Screenshot folder · ${entry.when}`, title: folder.path };
    return { text: entry.windowTitle || entry.when };
}

function Thumbnail({ store, entry }: { store: GalleryStore; entry: EditorLibraryEntry }) {
    const url = store.thumbnailUrl(entry);
    const ratio = `${Math.max(1, entry.w)} / ${Math.max(1, entry.h)}`;
    const Icon = entry.kind === 'video' ? Film : ImageIcon;
    return (
        <span className={thumbFrameClass}>
            <span className={thumbBoxClass} style={{ aspectRatio: ratio, width: entry.w >= entry.h ? '100%' : 'auto', height: entry.w >= entry.h ? 'auto' : '100%' }}>
                {url !== null
                    ? <img className={thumbImageClass} src={url} alt="" draggable={false} onError={() => store.pictureFailed(entry.id)} />
                    : <Icon size={32} aria-hidden="true" data-thumbnail-icon="" />}
            </span>
            <span className={badgesClass}>
                {entry.uploadStatus ? <span className={badgeClass}>{badgeText(entry.uploadStatus)}</span> : null}
                <span className={badgeClass}>{entry.kind === 'video' ? 'VIDEO' : 'STILL'}</span>
            </span>
        </span>
    );
}

const TagEditor = observer(function TagEditor({ store }: { store: GalleryStore }) {
    const editor = store.tagEditor!;
    const inputRef = useRef<HTMLInputElement>(null);
    useEffect(() => inputRef.current?.focus(), []);
    const onKeyDown = (event: KeyboardEvent) => {
        if (event.key === 'Enter') {
            event.preventDefault();
            store.saveTags();
        } else if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            store.closeTagEditor();
        }
    };
    return (
        <span className={cardToolsClass}>
            <input ref={inputRef} className={inputClass} aria-label="Tags" value={editor.text} onKeyDown={onKeyDown}
                onChange={(event) => store.setTagText(event.target.value)} />
            <button type="button" className={smallButtonClass} onClick={() => store.saveTags()}>Save tags</button>
            <button type="button" className={smallButtonClass} onClick={() => store.closeTagEditor()}>Cancel</button>
            {editor.error ? <span className={errorClass} role="alert">{editor.error}</span> : null}
        </span>
    );
});

interface GalleryCardProps {
    store: GalleryStore;
    entry: EditorLibraryEntry;
    // The text around the search's hit in the capture, when a search found it there.
    snippet: string | null;
    index: number;
    // The card's place, as numbers so that a redrawn grid leaves unmoved cards alone.
    x: number;
    y: number;
    width: number;
    height: number;
    observe: (element: Element, id: string) => () => void;
    onOpenKey: (event: KeyboardEvent<HTMLButtonElement>, index: number) => void;
}

export const GalleryCard = observer(function GalleryCard({ store, entry, snippet, index, x, y, width, height, observe, onOpenKey }: GalleryCardProps) {
    const ref = useRef<HTMLDivElement>(null);
    useEffect(() => observe(ref.current!, entry.id), [observe, entry.id]);
    const selected = store.selection.has(entry.id);
    const pending = store.pendingDelete.has(entry.id);
    const line = sourceLine(entry);
    const name = entry.displayName;
    const revoked = entry.uploadStatus === 'revoked' || Boolean(entry.shareRevokedAt);
    const select = (event: MouseEvent) => store.select(entry.id, { shift: event.shiftKey, toggle: event.ctrlKey || event.metaKey });
    return (
        <div ref={ref} role="listitem" className={cardClass} data-card-index={index} data-selected={selected || undefined} data-pending={pending || undefined}
            style={{ transform: `translate(${x}px, ${y}px)`, width, height }}>
            <button type="button" className={openButtonClass} data-open-card="" aria-label={`Open ${name}`}
                onClick={() => store.openCapture(entry.id)} onKeyDown={(event) => onOpenKey(event, index)}>
                <Thumbnail store={store} entry={entry} />
                <span className={cardNameClass}>{name}</span>
            </button>
            <span className={cardLineClass} title={line.title} aria-label={line.label}>{line.text}</span>
            {snippet ? <span className={cardLineClass} data-snippet="">{snippet}</span> : null}
            <span className={cardLineClass}>{entry.w} × {entry.h}</span>
            {store.tagEditor?.id === entry.id
                ? <TagEditor store={store} />
                : (
                    <span className={cardToolsClass}>
                        {entry.tags.map((tag) => <span key={tag} className={tagClass}>{tag}</span>)}
                        <button type="button" className={smallButtonClass} onClick={() => store.openTagEditor(entry.id)}>
                            {entry.tags.length === 0 ? 'Add tag' : 'Edit'}
                        </button>
                    </span>
                )}
            <span className={cardToolsClass}>
                <button type="button" className={smallButtonClass} aria-pressed={selected} aria-label={`Select ${name}`} onClick={select}>
                    {selected ? 'Selected' : 'Select'}
                </button>
                <button type="button" className={smallButtonClass} aria-pressed={entry.favorite}
                    aria-label={`${entry.favorite ? 'Remove' : 'Add'} favorite for ${name}`} onClick={() => store.toggleFavorite(entry.id)}>
                    <Star size={12} aria-hidden="true" fill={entry.favorite ? 'currentColor' : 'none'} />
                </button>
                {entry.retentionProtected ? <span className={tagClass}>Kept</span> : null}
                {entry.shareId && entry.shareUrl
                    ? <button type="button" className={smallButtonClass} onClick={() => store.openShare(entry.id)}>{revoked ? 'Revoked link' : 'Manage share'}</button>
                    : null}
                <button type="button" className={smallButtonClass} data-delete-card={entry.id} aria-label={`Permanently delete ${name}`}
                    disabled={pending} onClick={() => store.askDelete(entry.id)}>
                    Delete
                </button>
            </span>
        </div>
    );
});
