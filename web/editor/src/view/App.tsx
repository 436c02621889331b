import { type ComponentType, useEffect, useRef, useState } from 'react';
import { css } from '../../styled-system/css';
import { listenForMenuEvents } from '../commands/menu';
import { type EditorBootstrap, openingCapture, type RunningMode } from '../model/bootstrap';
import { schemeByName } from '../model/colorSchemes';
import { CUSTOM_COLOUR } from '../model/presentation';
import { askDocumentEarly } from '../stores/documentCache';
import { takeBack } from '../stores/focus';
import { mountEditorRuntime } from '../stores/runtime';
import { applyColorScheme } from '../stores/theme';

type Loaded = { state: 'loading' } | { state: 'ready'; Editor: ComponentType } | { state: 'failed' };

const rootClass = css({ height: '100%', background: 'background', color: 'text', outline: 'none' });
const messageClass = css({ display: 'grid', placeItems: 'center', height: '100%', color: 'muted' });

interface AppProps {
    record: EditorBootstrap;
    mode: RunningMode;
    className?: string;
}

export function App({ record, mode, className }: AppProps) {
    const rootRef = useRef<HTMLDivElement>(null);
    const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });

    useEffect(() => {
        const root = rootRef.current!;
        applyColorScheme(root, schemeByName(record.preferences.colorScheme));
        // The presentation controls' colour, as the canvas sets it for a capture with no canvas, so
        // that the canvas's start changes no style the page has worked out already.
        root.style.setProperty('--presentation-custom-colour', CUSTOM_COLOUR);
        const dispose = mountEditorRuntime(root, record, mode);
        // The opening capture's document is on its way while the editor below loads and mounts.
        const opening = openingCapture(record);
        const stopEarlyDocument = opening ? askDocumentEarly(opening.id) : () => {};
        // Menu choices can arrive before the editor has loaded; they wait for it.
        const stopMenu = listenForMenuEvents();
        let current = true;
        import('./EditorFrame').then(
            (module) => current && setLoaded({ state: 'ready', Editor: module.default }),
            (error: unknown) => {
                console.error('Velmox editor failed to load', error);
                if (current)
                    setLoaded({ state: 'failed' });
            },
        );
        return () => {
            current = false;
            stopEarlyDocument();
            stopMenu();
            dispose();
        };
    }, [record, mode]);

    useEffect(() => {
        if (loaded.state !== 'ready' || mode !== 'native')
            return;
        // Only where nothing holds the focus yet: on a busy machine this frame can come after a key
        // has already opened the palette and put the focus in its search.
        const frame = requestAnimationFrame(() => rootRef.current && takeBack(rootRef.current));
        return () => cancelAnimationFrame(frame);
    }, [loaded, mode]);

    return (
        <div
            ref={rootRef}
            className={['velmoxEditor', rootClass, className].filter(Boolean).join(' ')}
            data-demo={record.demo ? 'true' : undefined}
            data-theme="base16-default-dark"
            tabIndex={mode === 'native' ? -1 : undefined}
        >
            {loaded.state === 'loading' && <div className={messageClass} role="status">Loading editor…</div>}
            {loaded.state === 'failed' && <div className={messageClass} role="alert">The interactive editor could not be loaded.</div>}
            {loaded.state === 'ready' && <loaded.Editor />}
        </div>
    );
}
