import { RotateCcw, Scissors } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { type ReactElement, type ReactNode, useEffect, useRef } from 'react';
import { css } from '../../styled-system/css';
import { registerActionOwner } from '../commands/actions';
import { shortcutLabel } from '../model/shortcuts';
import { clockText, CURSOR_SIZE_RANGE, SPEED_RANGE } from '../model/videoTimeline';
import type { EditorState } from '../stores/editorState';
import type { ShortcutRegistry } from '../stores/shortcutRegistry';
import type { TimelineState } from '../stores/timeline';
import { Timeline } from './Timeline';
import { Tooltip } from './Tooltip';

const barClass = css({
    display: 'flex', flexDirection: 'column', gap: '6px', paddingInline: '12px', paddingBlock: '8px', background: 'panel',
    borderTop: '1px solid token(colors.line)', fontSize: '12px', _hidden: { display: 'none' },
});
const rowClass = css({ display: 'flex', alignItems: 'center', gap: '8px', flexWrap: 'wrap' });
const buttonClass = css({
    display: 'inline-flex', alignItems: 'center', gap: '4px', height: '26px', paddingInline: '8px', borderRadius: '6px',
    border: '1px solid token(colors.line)', color: 'text', background: 'background', whiteSpace: 'nowrap',
    _hover: { borderColor: 'accent' }, _disabled: { opacity: 0.4, cursor: 'default', _hover: { borderColor: 'line' } },
    _focusVisible: { outline: '2px solid token(colors.accent)' },
});
const playClass = css({ width: '30px', justifyContent: 'center', paddingInline: 0 });
const timeClass = css({ fontVariantNumeric: 'tabular-nums', color: 'muted' });
const fieldClass = css({
    width: '56px', height: '24px', paddingInline: '4px', borderRadius: '4px', border: '1px solid token(colors.line)', background: 'background',
    color: 'text',
});
const statusClass = css({ marginInlineStart: 'auto', color: 'muted', fontVariantNumeric: 'tabular-nums' });
const optionsClass = css({ '& > summary': { cursor: 'pointer', color: 'muted', userSelect: 'none' } });
const labelClass = css({ display: 'inline-flex', alignItems: 'center', gap: '4px', color: 'muted' });

type FieldElement = HTMLInputElement | HTMLSelectElement;

// A field being typed in keeps what the user typed until the change is done.
const typing = (element: FieldElement) => element instanceof HTMLInputElement && element.type === 'number';

// A form field that reports every change through the DOM, so that a change made by a command
// (which sets the element and fires its events) is heard as well as one made by hand; the store
// is the source of what it shows.
function useField<T extends FieldElement>(shown: string | boolean, onChange: (element: T) => void, events = ['change']) {
    const ref = useRef<T>(null);
    const handler = useRef(onChange);
    handler.current = onChange;
    useEffect(() => {
        const element = ref.current!;
        const listener = () => handler.current(element);
        for (const name of events)
            element.addEventListener(name, listener);
        return () => events.forEach((name) => element.removeEventListener(name, listener));
    }, []);
    useEffect(() => {
        const element = ref.current!;
        if (typeof shown === 'boolean')
            (element as HTMLInputElement).checked = shown;
        else if (element.value !== shown && !(typing(element) && element.ownerDocument.activeElement === element))
            element.value = shown;
    });
    return ref;
}

interface BarButtonProps {
    id: string;
    action: string;
    registry: ShortcutRegistry;
    disabled?: boolean;
    label: string;
    onPress: () => void;
    children: ReactNode;
}

function BarButton({ id, action, registry, disabled, label, onPress, children }: BarButtonProps): ReactElement {
    const shortcut = registry.shortcutForAction(action);
    return (
        <Tooltip label={label} shortcut={shortcut === undefined ? undefined : shortcutLabel(shortcut)}>
            <button id={id} type="button" className={buttonClass} disabled={disabled} onClick={onPress}>{children}</button>
        </Tooltip>
    );
}

const ExportOptions = observer(function ExportOptions({ timeline }: { timeline: TimelineState }) {
    const format = useField<HTMLSelectElement>(timeline.format, (e) => timeline.setFormat(e.value));
    const loop = useField<HTMLSelectElement>(timeline.loop, (e) => timeline.setLoop(e.value));
    const speed = useField<HTMLInputElement>(String(timeline.speed), (e) => {
        timeline.setSpeed(e.value);
        e.value = String(timeline.speed);
    });
    const gray = useField<HTMLInputElement>(timeline.grayscale, (e) => timeline.setGrayscale(e.checked));
    const follow = useField<HTMLSelectElement>(timeline.follow, (e) => {
        timeline.setFollow(e.value);
        e.value = timeline.follow;
    });
    const beacon = useField<HTMLInputElement>(timeline.bursts, (e) => timeline.setBursts(e.checked));
    const size = useField<HTMLInputElement>(String(timeline.cursorSize), (e) => timeline.setCursorSize(e.value), ['input', 'change']);
    const colour = useField<HTMLInputElement>(timeline.cursorColour, (e) => timeline.setCursorColour(e.value), ['input', 'change']);
    const noTrack = !timeline.hasPointerEvents;
    return (
        <details className={optionsClass}>
            <summary>Export options</summary>
            <div className={rowClass}>
                <label className={labelClass}>Format
                    <select id="vformat" ref={format} defaultValue={timeline.format}>
                        <option value="mp4">MP4</option>
                        <option value="gif">GIF</option>
                    </select>
                </label>
                <label className={labelClass}>Loop
                    <select id="vloop" ref={loop} defaultValue={timeline.loop}>
                        <option value="forever">Forever</option>
                        <option value="pingpong">Ping-pong</option>
                        <option value="once">Once</option>
                    </select>
                </label>
                <label className={labelClass}>Speed
                    <input id="vspeed" ref={speed} className={fieldClass} type="number" min={SPEED_RANGE.min} max={SPEED_RANGE.max}
                        step={SPEED_RANGE.step} defaultValue={timeline.speed} />
                </label>
                <label className={labelClass}><input id="vgray" ref={gray} type="checkbox" defaultChecked={timeline.grayscale} /> B&amp;W</label>
                <label className={labelClass}>Cursor
                    <select id="curFollow" ref={follow} defaultValue={timeline.follow} disabled={noTrack}>
                        <option value="off">Off</option>
                        <option value="pointer">Big pointer</option>
                        <option value="spotlight">Spotlight</option>
                    </select>
                </label>
                <label className={labelClass}>
                    <input id="curBeacon" ref={beacon} type="checkbox" defaultChecked={timeline.bursts} disabled={noTrack} /> Click bursts
                </label>
                <label className={labelClass}>Size
                    <input id="curSize" ref={size} type="range" min={CURSOR_SIZE_RANGE.min} max={CURSOR_SIZE_RANGE.max}
                        defaultValue={timeline.cursorSize} disabled={noTrack} />
                </label>
                <input id="curColour" ref={colour} type="color" aria-label="Cursor effect colour" defaultValue={timeline.cursorColour}
                    disabled={noTrack} />
            </div>
        </details>
    );
});

interface VideoBarProps {
    editor: EditorState;
    registry: ShortcutRegistry;
}

const VideoControls = observer(function VideoControls({ editor, registry }: VideoBarProps) {
    const { timeline } = editor;
    const clipDur = useField<HTMLInputElement>(timeline.clipDuration, (e) => timeline.setClipDuration(e.value));
    const { marks } = timeline;
    const press = (id: string, action: string, label: string, onPress: () => void, children: ReactNode, disabled?: boolean) => (
        <BarButton id={id} action={action} registry={registry} label={label} onPress={onPress} disabled={disabled}>{children}</BarButton>
    );
    return (
        <>
            <div className={rowClass}>
                {press('vplay', 'playPause', timeline.playing ? 'Pause' : 'Play', () => timeline.playPause(),
                    <span className={playClass} aria-hidden="true">{timeline.playing ? '❚❚' : '▶'}</span>)}
                <span className={timeClass}><span id="vnow">{clockText(timeline.currentTime)}</span> / <span id="vdur">{clockText(timeline.duration)}</span></span>
                <Timeline timeline={timeline} />
            </div>
            <div className={rowClass}>
                {press('setIn', 'video:setIn', 'Set trim start', () => timeline.setIn(), 'Set in')}
                {press('setOut', 'video:setOut', 'Set trim end', () => timeline.setOut(), 'Set out')}
                {press('cutStart', 'video:cutStart', 'Mark cut start', () => timeline.cutStart(),
                    marks.start === null ? 'Cut start' : `Start ${marks.start.toFixed(1)}s`)}
                {press('cutEnd', 'video:cutEnd', 'Mark cut end', () => timeline.cutEnd(),
                    marks.end === null ? 'Cut end' : `End ${marks.end.toFixed(1)}s`)}
                {press('removeSegment', 'video:removeSegment', 'Remove selected time', () => timeline.removeSegment(),
                    <><Scissors size={13} aria-hidden="true" /> Remove time</>, !timeline.canRemove)}
                {press('restoreSegments', 'video:restoreSegments', 'Restore removed time', () => timeline.restoreSegments(),
                    <><RotateCcw size={13} aria-hidden="true" /> Restore all</>, timeline.cuts.length === 0)}
                {press('addClip', 'video:addClip', 'Add timed annotation', () => timeline.addClip(), '+ Annotation')}
                <label className={labelClass}>for
                    <input id="clipDur" ref={clipDur} className={fieldClass} type="number" min={0.2} step={0.2}
                        defaultValue={timeline.clipDuration} />
                    s</label>
                <span id="vstatus" className={statusClass} role="status">{timeline.status}</span>
            </div>
            <ExportOptions timeline={timeline} />
        </>
    );
});

// The bar under the canvas while a recording is shown: playback, trims, cuts, timed annotations,
// and the export options. Its controls are made for the first recording shown (or the first
// command that needs them) and stay from then on, hidden while a still is shown.
export const VideoBar = observer(function VideoBar({ editor, registry }: VideoBarProps) {
    const { timeline } = editor;
    useEffect(() => registerActionOwner('playPause', () => timeline.playPause()), [timeline]);
    useEffect(() => {
        if (editor.isVideo)
            editor.makeVideoBar();
    }, [editor, editor.isVideo]);
    return (
        <section className={`videoBar ${barClass}`} aria-label="Recording" hidden={!editor.isVideo}>
            {(editor.isVideo || editor.videoBarMade) && <VideoControls editor={editor} registry={registry} />}
        </section>
    );
});
