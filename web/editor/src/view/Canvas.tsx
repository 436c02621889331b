import { observer } from 'mobx-react-lite';
import { useLayoutEffect, useRef } from 'react';
import { css } from '../../styled-system/css';
import { AnnotationCanvas } from '../stores/annotationCanvas';
import type { EditorState } from '../stores/editorState';
import { rootElement } from '../stores/runtime';

const wrapClass = css({
    position: 'absolute', inset: 0, display: 'grid', placeItems: 'center', padding: '24px', overflow: 'hidden',
});
const labelClass = css({
    position: 'absolute', top: '6px', left: '12px', display: 'flex', gap: '8px', fontSize: '10px', letterSpacing: '0.08em',
    color: 'muted', pointerEvents: 'none', userSelect: 'none',
});
const frameClass = css({ position: 'relative', lineHeight: 0, boxShadow: '0 8px 30px var(--shadow-40)' });
const videoClass = css({ position: 'absolute', inset: 0, width: '100%', height: '100%', objectFit: 'contain' });
const hintClass = css({
    position: 'absolute', insetInline: '24px', bottom: '16px', textAlign: 'center', color: 'muted', _hidden: { display: 'none' },
});

// The main area: the capture's frame with the recording video under the Konva stage, and the
// hint line.
export const Canvas = observer(function Canvas({ editor }: { editor: EditorState }) {
    const wrapRef = useRef<HTMLElement>(null);
    const stageRef = useRef<HTMLDivElement>(null);
    const videoRef = useRef<HTMLVideoElement>(null);

    // Started before the browser paints the mounted editor, so that its first frame holds the
    // capture too when the capture is already at hand, rather than the layout alone.
    useLayoutEffect(() => {
        const canvas = new AnnotationCanvas(editor, {
            root: rootElement(), stageWrap: wrapRef.current!, stage: stageRef.current, video: videoRef.current!,
        });
        editor.attachCanvas(canvas);
        canvas.start().catch((error: unknown) => console.error('Velmox canvas failed to start', error));
        return () => {
            editor.attachCanvas(null);
            canvas.stop();
        };
    }, [editor]);

    return (
        <section id="stageWrap" ref={wrapRef} className={wrapClass} aria-label="Canvas">
            <div className={labelClass} aria-hidden="true"><span>CANVAS</span><span>FIT</span></div>
            <div id="frame" className={frameClass}>
                <video id="bgVideo" ref={videoRef} className={videoClass} hidden playsInline muted />
                <div id="stage" ref={stageRef} />
            </div>
            <div id="hint" className={hintClass} role="status" hidden={!editor.hintShown}>{editor.hint}</div>
        </section>
    );
});
