import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import '../index.css';
import { type EditorBootstrap, openingCapture, previewBootstrap, type RunningMode } from '../model/bootstrap';
import { readPictureEarly, servedPictureUrl } from '../stores/capturePictures';
import { App } from '../view/App';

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

// The capture's picture is read and decoded while the editor mounts, rather than after.
function readOpeningPicture(record: EditorBootstrap, mode: RunningMode): void {
    const entry = openingCapture(record);
    if (mode !== 'native' || !entry || entry.kind === 'video')
        return;
    const url = servedPictureUrl(entry.id, window);
    if (url)
        readPictureEarly(url);
}

interface FirstFrameWindow {
    webkit?: { messageHandlers?: { velmoxFirstFrame?: { postMessage(body: string): void } } };
}

// The host keeps its window off the screen until the page has painted the frame a user should
// see first: "layout" once the editor's layout is painted, "shown" once the capture it opens on
// is too (at once when it opens on none). The second animation frame after a change is the
// first one that can tell it was painted.
function FirstFrame({ record }: { record: EditorBootstrap }) {
    useEffect(() => {
        const handler = (window as unknown as FirstFrameWindow).webkit?.messageHandlers?.velmoxFirstFrame;
        if (!handler)
            return;
        const painted = (what: string) => requestAnimationFrame(() => requestAnimationFrame(() => handler.postMessage(what)));
        painted('layout');
        const shown = () => painted('shown');
        if (!openingCapture(record)) {
            shown();
            return;
        }
        document.addEventListener('velmox:document-changed', shown, { capture: true, once: true });
        return () => document.removeEventListener('velmox:document-changed', shown, { capture: true });
    }, [record]);
    return null;
}

const container = document.getElementById('root');
if (!container)
    throw new Error('Velmox editor root is missing');
const { record, mode } = takeBootstrap();
readOpeningPicture(record, mode);
createRoot(container).render(<><App record={record} mode={mode} /><FirstFrame record={record} /></>);
