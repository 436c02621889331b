import { createRoot } from 'react-dom/client';
import '../index.css';
import { type EditorBootstrap, previewBootstrap, type RunningMode } from '../model/bootstrap';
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

const container = document.getElementById('root');
if (!container)
    throw new Error('Velmox editor root is missing');
const { record, mode } = takeBootstrap();
createRoot(container).render(<App record={record} mode={mode} />);
