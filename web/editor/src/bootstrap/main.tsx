import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import '../index.css';
import { type EditorBootstrap, openingCapture, previewBootstrap, type RunningMode } from '../model/bootstrap';
import { decodePicture, readPictureEarly, servedPictureUrl } from '../stores/capturePictures';
import { App } from '../view/App';
import { firstFrameShown, holdUntilFirstFrame } from './firstFrame';
import { loadFirstFrameParts, loadLaterParts } from '../view/parts';

// The host leaves the record on the document element before any script runs; it is taken once,
// so nothing later on the page can read it again.
function takeBootstrap(): { record: EditorBootstrap; mode: RunningMode } {
    const dataset = document.documentElement.dataset;
    const text = dataset.velmoxNativeBootstrap;
    if (text) {
        delete dataset.velmoxNativeBootstrap;
        return { record: JSON.parse(text) as EditorBootstrap, mode: 'native' };
    }
    return { record: previewBootstrap(location.search, location.origin, __VELMOX_CLOUD_API_ORIGIN__), mode: 'preview' };
}

// The gallery's cards a window of the editor's size shows first.
const FIRST_GALLERY_CARDS = 16;

// The pictures of the first frame are read and decoded while the editor mounts, rather than
// after: the opening capture's, or the thumbnails of the gallery's first cards. Gives how many
// thumbnails it read once they are decoded or have failed, and holds them for the page.
function readOpeningPictures(record: EditorBootstrap, mode: RunningMode): Promise<unknown[]> {
    if (mode !== 'native')
        return Promise.resolve([]);
    const entry = openingCapture(record);
    if (entry) {
        const url = entry.kind === 'video' ? null : servedPictureUrl(entry.id, window);
        if (url)
            readPictureEarly(url);
        return Promise.resolve([]);
    }
    if (!record.gallery)
        return Promise.resolve([]);
    const thumbnails = record.library.slice(0, FIRST_GALLERY_CARDS).flatMap((card) => (card.thumbnail ? [card.thumbnail] : []));
    return Promise.allSettled(thumbnails.map((url) => decodePicture(url)));
}

// Runs `then` in the first animation frame in which `holds`, or after `frames` frames whatever.
// Returns the cancel.
function onceFrameHolds(holds: () => boolean, then: () => void, frames: number): () => void {
    let left = frames;
    let frame = 0;
    const check = () => {
        if (holds() || --left <= 0)
            then();
        else
            frame = requestAnimationFrame(check);
    };
    frame = requestAnimationFrame(check);
    return () => cancelAnimationFrame(frame);
}

// The editor holds images and every one of them has loaded.
function imagesLoaded(): boolean {
    const images = document.querySelectorAll<HTMLImageElement>('.velmoxEditor img');
    return images.length > 0 && Array.from(images).every((image) => image.complete);
}

// The editor's layout is in the document: its module has loaded and mounted, which takes a few
// frames after the first render (the frames of "Loading editor…").
function editorLaidOut(): boolean {
    return document.querySelector('.velmoxEditor main') !== null;
}

// How long after the first frame, and after a layout whose capture never shows, the rest of
// the page loads.
const LATER_PARTS_DELAY_MS = 200;
const LATER_PARTS_UNSHOWN_MS = 1500;

interface FirstFrameWindow {
    webkit?: { messageHandlers?: { velmoxFirstFrame?: { postMessage(body: string): void } } };
}

// The host keeps its window off the screen until the page has painted the frame a user should
// see first: "layout" once the editor's layout is painted, "shown" once the capture it opens on
// is too (once the gallery's first thumbnails are decoded when it opens on the gallery, at once
// when it opens on neither). The second animation frame after a change is the first one that
// can tell it was painted.
//
// The parts of the page that the first frame does not show load once it is on the screen, a
// moment later so that the window's first frames come first; or, when the capture does not
// arrive, a while after the layout. The work held back until the first frame runs then too.
function FirstFrame({ record, pictures }: { record: EditorBootstrap; pictures: Promise<unknown[]> }) {
    useEffect(() => {
        const handler = (window as unknown as FirstFrameWindow).webkit?.messageHandlers?.velmoxFirstFrame;
        const timers: ReturnType<typeof setTimeout>[] = [];
        const later = (ms: number) => timers.push(setTimeout(() => {
            firstFrameShown();
            loadLaterParts();
        }, ms));
        const stopLater = () => {
            stopLayout();
            timers.forEach(clearTimeout);
        };
        const painted = (what: string, then: () => void) => requestAnimationFrame(() => requestAnimationFrame(() => {
            handler?.postMessage(what);
            then();
        }));
        const stopLayout = onceFrameHolds(editorLaidOut, () => painted('layout', () => later(LATER_PARTS_UNSHOWN_MS)), 600);
        const shown = () => painted('shown', () => later(LATER_PARTS_DELAY_MS));
        if (!openingCapture(record)) {
            // The gallery's cards come with the editor, which loads after this first render.
            let cancel = () => {};
            let current = true;
            void pictures.then((thumbnails) => {
                if (!current)
                    return;
                if (thumbnails.length === 0)
                    shown();
                else
                    cancel = onceFrameHolds(imagesLoaded, shown, 60);
            });
            return () => {
                current = false;
                cancel();
                stopLater();
            };
        }
        document.addEventListener('velmox:document-changed', shown, { capture: true, once: true });
        return () => {
            document.removeEventListener('velmox:document-changed', shown, { capture: true });
            stopLater();
        };
    }, [record, pictures]);
    return null;
}

const container = document.getElementById('root');
if (!container)
    throw new Error('Velmox editor root is missing');
const { record, mode } = takeBootstrap();
holdUntilFirstFrame();
const pictures = readOpeningPictures(record, mode);
loadFirstFrameParts(record);
// The editor's module is compiled as soon as this script has run, while the page waits for its
// load and its first paint before the root mounts, rather than after that; the root then finds
// it loaded. A module that fails to compile fails again for the root, which says so.
import('../view/EditorFrame').catch(() => {});
createRoot(container).render(<><App record={record} mode={mode} /><FirstFrame record={record} pictures={pictures} /></>);
