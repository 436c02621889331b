import { observer } from 'mobx-react-lite';
import { type MouseEvent as ReactMouseEvent, useEffect, useRef } from 'react';
import { css } from '../../styled-system/css';
import { type Segment, sameSegment } from '../model/segments';
import { clockText, percentOf } from '../model/videoTimeline';
import type { TimelineState, TrimHandle } from '../stores/timeline';

const timelineClass = css({
    position: 'relative', flex: 1, height: '30px', minWidth: '160px', borderRadius: '6px', background: 'line', cursor: 'pointer',
    _focusVisible: { outline: '2px solid token(colors.accent)', outlineOffset: '1px' },
});
const part = { position: 'absolute', top: 0, bottom: 0 } as const;
const trimmedClass = css({ ...part, background: 'var(--shadow-52)', pointerEvents: 'none' });
const deletedClass = css({
    ...part, background: 'repeating-linear-gradient(135deg, var(--base08) 0 4px, transparent 4px 8px)', opacity: 0.7, pointerEvents: 'none',
});
const selectionClass = css({ ...part, background: 'var(--base08)', opacity: 0.35, pointerEvents: 'none', _hidden: { display: 'none' } });
const rangeClass = css({
    position: 'absolute', bottom: '2px', height: '8px', borderRadius: '3px', background: 'var(--base0e)', opacity: 0.7, cursor: 'pointer',
    '&.sel': { opacity: 1, outline: '1px solid token(colors.strong)' },
});
const handleClass = css({
    ...part, width: '8px', marginLeft: '-4px', background: 'warning', borderRadius: '3px', cursor: 'ew-resize',
});
const playheadClass = css({ ...part, width: '2px', marginLeft: '-1px', background: 'strong', pointerEvents: 'none' });

function fractionAlong(element: HTMLElement, clientX: number): number {
    const box = element.getBoundingClientRect();
    return box.width > 0 ? (clientX - box.left) / box.width : 0;
}

const at = (t: number, duration: number) => ({ left: `${percentOf(t, duration)}%` });

function span(segment: Segment, duration: number, least: number) {
    const left = percentOf(segment.t0, duration);
    return { left: `${left}%`, width: `${Math.max(least, percentOf(segment.t1, duration) - left)}%` };
}

// The recording's time as a slider: the trimmed-off ends, the removed stretches, the annotation
// ranges, the pending cut, the trim handles and the playhead.
export const Timeline = observer(function Timeline({ timeline }: { timeline: TimelineState }) {
    const ref = useRef<HTMLDivElement>(null);
    const { duration, inPoint, outPoint, pending } = timeline;

    // Its keys are taken before the editor's shortcuts see them, which run in the capture phase
    // on the editor root.
    useEffect(() => {
        const element = ref.current!;
        const document = element.ownerDocument;
        const onKey = (event: KeyboardEvent) => {
            if (event.target !== element || event.altKey || event.ctrlKey || event.metaKey)
                return;
            if (timeline.timelineKey(event.key, event.shiftKey)) {
                event.preventDefault();
                event.stopImmediatePropagation();
            }
        };
        document.addEventListener('keydown', onKey, true);
        return () => document.removeEventListener('keydown', onKey, true);
    }, [timeline]);

    useEffect(() => {
        const view = ref.current!.ownerDocument.defaultView!;
        const move = (event: MouseEvent) => {
            if (timeline.dragging)
                timeline.dragHandle(fractionAlong(ref.current!, event.clientX));
        };
        const release = () => timeline.setDragging(null);
        view.addEventListener('mousemove', move);
        view.addEventListener('mouseup', release);
        return () => {
            view.removeEventListener('mousemove', move);
            view.removeEventListener('mouseup', release);
        };
    }, [timeline]);

    const press = (event: ReactMouseEvent<HTMLDivElement>) => {
        if (event.button === 0)
            timeline.pressTimeline(fractionAlong(event.currentTarget, event.clientX));
    };
    const grab = (handle: TrimHandle) => (event: ReactMouseEvent) => {
        if (event.button !== 0)
            return;
        event.stopPropagation();
        event.preventDefault();
        timeline.setDragging(handle);
    };

    return (
        <div
            id="timeline"
            ref={ref}
            className={timelineClass}
            role="slider"
            tabIndex={0}
            aria-label="Recording timeline"
            aria-valuemin={0}
            aria-valuemax={duration}
            aria-valuenow={timeline.currentTime}
            aria-valuetext={`${clockText(timeline.currentTime)} of ${clockText(duration)}`}
            onMouseDown={press}
        >
            <div id="cutL" className={trimmedClass} style={{ left: 0, width: `${percentOf(inPoint, duration)}%` }} />
            <div id="cutR" className={trimmedClass} style={{ left: `${percentOf(outPoint, duration)}%`, right: 0 }} />
            {timeline.shownCuts.map((cut) => (
                <div key={`${cut.t0}:${cut.t1}`} className={`deletedSegment ${deletedClass}`} style={span(cut, duration, 0.25)} />
            ))}
            <div id="cutSelection" className={selectionClass} hidden={!pending} style={pending ? span(pending, duration, 0) : undefined} />
            {timeline.ranges.map((range) => (
                <div
                    key={`${range.t0}:${range.t1}`}
                    className={`cliprange ${rangeClass}${sameSegment(range, timeline.selectedRange) ? ' sel' : ''}`}
                    style={span(range, duration, 1)}
                    title={`Annotation ${range.t0.toFixed(1)}s – ${range.t1.toFixed(1)}s`}
                    onMouseDown={(event) => {
                        event.stopPropagation();
                        if (event.button === 0)
                            timeline.selectRange(range);
                    }}
                />
            ))}
            <div id="inH" className={handleClass} style={at(inPoint, duration)} onMouseDown={grab('in')} />
            <div id="outH" className={handleClass} style={at(outPoint, duration)} onMouseDown={grab('out')} />
            <div id="playhead" className={playheadClass} style={at(timeline.currentTime, duration)} />
        </div>
    );
});
