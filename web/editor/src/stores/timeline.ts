import type Konva from 'konva';
import { action, computed, makeObservable, observable } from 'mobx';
import { clamp } from '../model/annotationDocument';
import type { EditorLibraryEntry } from '../model/bootstrap';
import { parsePointerTrack, pointerAt, type PointerSample, recentPresses } from '../model/pointerTrack';
import { cutAt, distinctRanges, normaliseSegments, remainingTime, type Segment, sameSegment } from '../model/segments';
import {
    BEACON_MS, clockText, CURSOR_SIZE_RANGE, type CursorDescription, cursorDescription, type CursorFollow, CURSOR_FOLLOWS, type CutMarks,
    DEMO_DURATION, dragTrimHandle, isShownAt, newRange, OUT_MARGIN, outOfCut, pendingCut, rangeEnd, removePending, setInPoint,
    setOutPoint, SPEED_RANGE, statusText, STEP_SECONDS, STEP_SECONDS_SHIFT, stepTime, timelineToasts, type Trim, VIDEO_FORMATS,
    VIDEO_LOOPS,
} from '../model/videoTimeline';
import { drawCursorPreview } from '../scene/cursorPreview';
import { cursorSprite } from '../scene/cursorSprites';
import { hasNativeHost, onNativeEvent, postNativeCommand } from './runtime';

export type VideoFormat = (typeof VIDEO_FORMATS)[number];
export type VideoLoop = (typeof VIDEO_LOOPS)[number];
export type TrimHandle = 'in' | 'out';

// What the timeline needs of the canvas: the video under the stage, the annotation nodes whose
// ranges it shows and times, and the layer for the pointer preview.
export interface TimelineCanvas {
    video: HTMLVideoElement;
    annotationNodes(): Konva.Node[];
    drawAnnotations(): void;
    cursorLayer(): Konva.Layer;
    commit(): void;
}

// What the export of a recording takes from the timeline.
export interface RecordingExport {
    duration: number;
    trim: { start: number; end: number };
    cuts: { start: number; end: number }[];
    format: VideoFormat;
    loop: VideoLoop;
    filters: { speed: number; grayscale: boolean; brightness: number; contrast: number; saturation: number };
    ranges: Segment[];
    cursor: CursorDescription | null;
}

const NO_MARKS: CutMarks = { start: null, end: null };

function rangeOf(node: Konva.Node): { t0?: unknown; t1?: unknown } {
    return { t0: node.getAttr('t0'), t1: node.getAttr('t1') };
}

// The shown recording's place in time: playback, the trim, the removed stretches and the
// annotation ranges, which belong to this page session, and the export options, which stay while
// the page lives, across captures.
export class TimelineState {
    shown = false;
    duration = 0;
    inPoint = 0;
    outPoint = 0;
    cuts: Segment[] = [];
    marks: CutMarks = NO_MARKS;
    selectedRange: Segment | null = null;
    currentTime = 0;
    playing = false;
    track: PointerSample[] | null = null;
    ranges: Segment[] = [];
    clipDuration = '3';
    dragging: TrimHandle | null = null;

    format: VideoFormat = 'mp4';
    loop: VideoLoop = 'forever';
    speed = 1;
    grayscale = false;
    follow: CursorFollow = 'off';
    bursts = true;
    cursorSize = 64;
    cursorColour = '#ffcc00';

    private canvas: TimelineCanvas | null = null;
    private shownId: string | null = null;
    private frame = 0;
    private cursorShown = false;

    constructor(private readonly toast: (text: string) => void) {
        makeObservable<TimelineState, 'reset' | 'readTime' | 'trimTo'>(this, {
            shown: observable,
            duration: observable,
            inPoint: observable,
            outPoint: observable,
            cuts: observable.ref,
            marks: observable.ref,
            selectedRange: observable.ref,
            currentTime: observable,
            playing: observable,
            track: observable.ref,
            ranges: observable.ref,
            clipDuration: observable,
            dragging: observable,
            format: observable,
            loop: observable,
            speed: observable,
            grayscale: observable,
            follow: observable,
            bursts: observable,
            cursorSize: observable,
            cursorColour: observable,
            trim: computed,
            shownCuts: computed,
            pending: computed,
            canRemove: computed,
            remaining: computed,
            status: computed,
            hasPointerEvents: computed,
            load: action,
            unload: action,
            reset: action,
            readTime: action,
            annotationsChanged: action,
            seek: action,
            pressTimeline: action,
            setIn: action,
            setOut: action,
            trimTo: action,
            dragHandle: action,
            setDragging: action,
            cutStart: action,
            cutEnd: action,
            removeSegment: action,
            restoreSegments: action,
            addClip: action,
            selectRange: action,
            setClipDuration: action,
            setFormat: action,
            setLoop: action,
            setSpeed: action,
            setGrayscale: action,
            setFollow: action,
            setBursts: action,
            setCursorSize: action,
            setCursorColour: action,
        });
    }

    get trim(): Trim {
        return { inPoint: this.inPoint, outPoint: this.outPoint };
    }

    // The removed stretches as they fall inside the trim.
    get shownCuts(): Segment[] {
        return normaliseSegments(this.cuts, this.inPoint, this.outPoint);
    }

    get pending(): Segment | null {
        return pendingCut(this.marks, this.trim);
    }

    get canRemove(): boolean {
        return removePending(this.marks, this.trim, this.cuts).ok;
    }

    get remaining(): number {
        return remainingTime(this.cuts, this.inPoint, this.outPoint);
    }

    get status(): string {
        return statusText(this.remaining, this.cuts.length, this.ranges.length);
    }

    get hasPointerEvents(): boolean {
        return (this.track?.length ?? 0) > 0;
    }

    get valueText(): string {
        return `${clockText(this.currentTime)} of ${clockText(this.duration)}`;
    }

    // Attaching -------------------------------------------------------------------------------------

    attach(canvas: TimelineCanvas): () => void {
        this.canvas = canvas;
        const { video } = canvas;
        const listeners: [string, () => void][] = [
            ['loadedmetadata', () => this.metadataLoaded()],
            ['timeupdate', () => this.tick()],
            ['play', () => this.playStateChanged()],
            ['pause', () => this.playStateChanged()],
            ['seeked', () => this.readTime()],
            ['error', () => this.failedToLoad()],
        ];
        for (const [name, listener] of listeners)
            video.addEventListener(name, listener);
        const stopPointer = onNativeEvent('pointer', (id: string, text: string | null) => this.pointerArrived(id, text));
        return () => {
            cancelAnimationFrame(this.frame);
            stopPointer();
            for (const [name, listener] of listeners)
                video.removeEventListener(name, listener);
            if (this.canvas === canvas)
                this.canvas = null;
        };
    }

    private get video(): HTMLVideoElement | null {
        return this.canvas?.video ?? null;
    }

    // Shows the recording: its movie plays from its library file, and its pointer track is asked
    // of the host. Without either the thumbnail stands in for a fixed length.
    load(entry: EditorLibraryEntry): void {
        const video = this.video;
        this.shown = true;
        this.shownId = entry.id;
        this.track = null;
        this.reset(0);
        video?.pause();
        if (hasNativeHost())
            postNativeCommand({ a: 'pointer', id: entry.id });
        if (entry.file) {
            video?.removeAttribute('poster');
            if (video && video.getAttribute('src') !== entry.file) {
                video.src = entry.file;
            } else if (video && video.readyState >= HTMLMediaElement.HAVE_METADATA) {
                // The same movie again loads nothing new, so its metadata will not arrive again.
                this.metadataLoaded();
            }
        } else {
            if (video) {
                video.removeAttribute('src');
                video.poster = entry.thumbnail ?? '';
                video.load();
            }
            this.reset(DEMO_DURATION);
        }
        this.drawCursor();
    }

    unload(): void {
        this.video?.pause();
        this.shown = false;
        this.shownId = null;
        this.track = null;
        this.reset(0);
        // The layer is made for the first recording; a still before it needs none.
        if (this.canvas && this.cursorShown)
            drawCursorPreview(this.canvas.cursorLayer(), null);
        this.cursorShown = false;
    }

    private reset(duration: number): void {
        this.duration = duration;
        this.inPoint = 0;
        this.outPoint = duration;
        this.cuts = [];
        this.marks = NO_MARKS;
        this.selectedRange = null;
        this.currentTime = 0;
        this.dragging = null;
    }

    private metadataLoaded(): void {
        const video = this.video;
        if (!this.shown || !video)
            return;
        this.reset(Number.isFinite(video.duration) ? video.duration : 0);
        this.readTime();
        this.refresh();
    }

    private failedToLoad(): void {
        if (this.shown && this.video?.getAttribute('src'))
            this.toast(timelineToasts.unplayable);
    }

    private pointerArrived(id: string, text: string | null): void {
        if (id !== this.shownId)
            return;
        const track = parsePointerTrack(text);
        action(() => {
            this.track = track;
            if (!this.hasPointerEvents)
                this.follow = 'off';
        })();
        this.drawCursor();
    }

    private readTime(): void {
        const video = this.video;
        if (video && video.getAttribute('src'))
            this.currentTime = video.currentTime;
        this.drawCursor();
    }

    // Playback --------------------------------------------------------------------------------------

    playPause(): void {
        const video = this.video;
        if (!this.shown || !video || !video.getAttribute('src'))
            return;
        if (video.paused)
            void video.play().catch(() => undefined);
        else
            video.pause();
    }

    pause(): void {
        this.video?.pause();
    }

    private playStateChanged(): void {
        const video = this.video;
        const wasPlaying = this.playing;
        action(() => {
            this.playing = !!video && !video.paused;
        })();
        cancelAnimationFrame(this.frame);
        if (this.playing)
            this.frame = requestAnimationFrame(() => this.followPlayback());
        // A movie that ran to its end before the out point was seen stops the same way; a seek to
        // the end of a paused movie also ends it, and is left where it is.
        if (wasPlaying && video?.ended)
            this.reachedOut();
        else
            this.tick();
    }

    // `timeupdate` comes a few times a second; while playing, every frame also looks, so that a
    // cut is skipped before much of it shows.
    private followPlayback(): void {
        if (!this.playing)
            return;
        this.tick();
        this.frame = requestAnimationFrame(() => this.followPlayback());
    }

    private tick(): void {
        const video = this.video;
        if (!video || !this.shown)
            return;
        const t = video.currentTime;
        if (!video.paused) {
            if (t >= this.outPoint - OUT_MARGIN) {
                this.reachedOut();
                return;
            }
            const cut = cutAt(this.cuts, t);
            if (cut) {
                this.seek(Math.min(cut.t1, this.outPoint));
                return;
            }
        }
        this.readTime();
        this.refresh();
    }

    private reachedOut(): void {
        this.pause();
        this.seek(this.inPoint);
    }

    seek(t: number): void {
        const video = this.video;
        const time = clamp(Number.isFinite(t) ? t : 0, 0, this.duration);
        this.currentTime = time;
        if (video && video.getAttribute('src'))
            video.currentTime = time;
        this.refresh();
        this.drawCursor();
    }

    // A press at a fraction of the timeline's width; a place inside a removed stretch moves out of
    // it the way the playhead was going.
    pressTimeline(fraction: number): void {
        const t = clamp(fraction, 0, 1) * this.duration;
        this.seek(outOfCut(this.cuts, t, t >= this.currentTime, this.trim));
    }

    // The timeline's own keys; true when the key was one of them.
    timelineKey(key: string, shift: boolean): boolean {
        let target: number | null = null;
        if (key === 'ArrowLeft' || key === 'ArrowRight') {
            const step = shift ? STEP_SECONDS_SHIFT : STEP_SECONDS;
            target = stepTime(this.currentTime, key === 'ArrowRight' ? step : -step, this.trim, this.cuts);
        } else if (key === 'Home') {
            target = this.inPoint;
        } else if (key === 'End') {
            target = this.outPoint;
        } else if (key !== 'Delete' && key !== 'Backspace') {
            return false;
        }
        this.pause();
        if (target === null)
            this.removeSegment();
        else
            this.seek(target);
        return true;
    }

    // Trims -------------------------------------------------------------------------------------------

    setIn(): void {
        this.trimTo('inPoint', setInPoint(this.currentTime, this.trim, this.cuts));
    }

    setOut(): void {
        this.trimTo('outPoint', setOutPoint(this.currentTime, this.trim, this.cuts));
    }

    private trimTo(edge: 'inPoint' | 'outPoint', point: number | null): void {
        if (point === null)
            this.toast(timelineToasts.noPlayableTime);
        else
            this[edge] = point;
        this.refresh();
    }

    setDragging(handle: TrimHandle | null): void {
        this.dragging = handle;
    }

    // The dragged handle to a fraction of the timeline's width.
    dragHandle(fraction: number): void {
        if (!this.dragging)
            return;
        const trim = dragTrimHandle(this.dragging, clamp(fraction, 0, 1) * this.duration, this.trim, this.cuts);
        if (!trim)
            return;
        this.inPoint = trim.inPoint;
        this.outPoint = trim.outPoint;
        this.refresh();
    }

    // Cuts --------------------------------------------------------------------------------------------

    private markTime(): number {
        return clamp(this.currentTime, this.inPoint, this.outPoint);
    }

    cutStart(): void {
        const start = this.markTime();
        this.marks = { start, end: this.marks.end !== null && this.marks.end <= start ? null : this.marks.end };
        this.toast(timelineToasts.cutStartMarked);
    }

    cutEnd(): void {
        const end = this.markTime();
        this.marks = { ...this.marks, end };
        if (this.marks.start === null)
            this.toast(timelineToasts.markStartFirst);
        else if (!pendingCut(this.marks, this.trim))
            this.toast(timelineToasts.cutTooShort);
    }

    removeSegment(): void {
        const outcome = removePending(this.marks, this.trim, this.cuts);
        if (!outcome.ok) {
            if (outcome.reason === 'keepSome')
                this.toast(timelineToasts.keepSome);
            return;
        }
        this.cuts = outcome.cuts;
        this.marks = NO_MARKS;
        this.pause();
        const cut = cutAt(this.cuts, this.currentTime);
        if (cut)
            this.seek(Math.min(cut.t1, this.outPoint));
        this.toast(timelineToasts.removed);
        this.refresh();
    }

    restoreSegments(): void {
        if (this.cuts.length === 0)
            return;
        this.cuts = [];
        this.marks = NO_MARKS;
        this.toast(timelineToasts.restored);
        this.refresh();
    }

    // Annotation ranges -------------------------------------------------------------------------------

    // The range a new annotation on the shown recording gets.
    rangeForNewAnnotation(): Segment | null {
        return this.shown ? this.selectedRange : null;
    }

    addClip(): void {
        const range = newRange(this.currentTime, this.trim);
        this.selectedRange = range;
        this.clipDuration = (range.t1 - range.t0).toFixed(1);
        this.pause();
        this.seek(range.t0);
    }

    selectRange(range: Segment): void {
        this.selectedRange = range;
        this.clipDuration = (range.t1 - range.t0).toFixed(1);
        this.seek(range.t0);
    }

    // The typed length for the selected range, given to every annotation of that range.
    setClipDuration(text: string): void {
        this.clipDuration = text;
        const selected = this.selectedRange;
        if (!selected || !this.canvas)
            return;
        const range = { t0: selected.t0, t1: rangeEnd(selected.t0, Number(text), this.duration) };
        if (range.t1 === selected.t1)
            return;
        for (const node of this.canvas.annotationNodes()) {
            if (sameSegment(rangeOf(node) as Segment, selected))
                node.setAttr('t1', range.t1);
        }
        this.selectedRange = range;
        this.canvas.commit();
    }

    // After any change of the annotations: the ranges they carry and which are shown now.
    annotationsChanged(): void {
        this.ranges = this.shown && this.canvas ? distinctRanges(this.canvas.annotationNodes().map(rangeOf)) : [];
        this.showAnnotations();
    }

    private showAnnotations(): void {
        const canvas = this.canvas;
        if (!canvas || !this.shown)
            return;
        let changed = false;
        for (const node of canvas.annotationNodes()) {
            const visible = isShownAt(rangeOf(node) as Partial<Segment>, this.selectedRange, this.currentTime);
            if (node.visible() !== visible) {
                node.visible(visible);
                changed = true;
            }
        }
        if (changed)
            canvas.drawAnnotations();
    }

    private refresh(): void {
        this.showAnnotations();
        this.drawCursor();
    }

    // Export options ----------------------------------------------------------------------------------

    setFormat(value: string): void {
        if ((VIDEO_FORMATS as readonly string[]).includes(value))
            this.format = value as VideoFormat;
    }

    setLoop(value: string): void {
        if ((VIDEO_LOOPS as readonly string[]).includes(value))
            this.loop = value as VideoLoop;
    }

    setSpeed(text: string): void {
        const value = Number(text);
        if (text.trim() !== '' && Number.isFinite(value))
            this.speed = clamp(Math.round(value / SPEED_RANGE.step) * SPEED_RANGE.step, SPEED_RANGE.min, SPEED_RANGE.max);
    }

    setGrayscale(on: boolean): void {
        this.grayscale = on;
    }

    setFollow(value: string): void {
        if ((CURSOR_FOLLOWS as readonly string[]).includes(value) && (value === 'off' || this.hasPointerEvents))
            this.follow = value as CursorFollow;
        this.drawCursor();
    }

    setBursts(on: boolean): void {
        this.bursts = on;
        this.drawCursor();
    }

    setCursorSize(text: string): void {
        const value = Number(text);
        if (Number.isFinite(value))
            this.cursorSize = clamp(Math.round(value), CURSOR_SIZE_RANGE.min, CURSOR_SIZE_RANGE.max);
        this.drawCursor();
    }

    setCursorColour(colour: string): void {
        if (/^#[0-9a-f]{6}$/i.test(colour))
            this.cursorColour = colour.toLowerCase();
        this.drawCursor();
    }

    // The pointer preview for the current time.
    drawCursor(): void {
        const canvas = this.canvas;
        if (!canvas || !this.shown)
            return;
        const track = this.track ?? [];
        this.cursorShown = true;
        drawCursorPreview(canvas.cursorLayer(), {
            follow: this.follow,
            size: this.cursorSize,
            colour: this.cursorColour,
            at: pointerAt(track, this.currentTime),
            presses: this.bursts ? recentPresses(track, this.currentTime, BEACON_MS / 1000) : [],
        });
    }

    // The export ----------------------------------------------------------------------------------------

    cursor(): CursorDescription | null {
        return cursorDescription(this.follow, this.bursts, (kind) => cursorSprite(kind, this.cursorSize, this.cursorColour));
    }

    recordingExport(): RecordingExport {
        return {
            duration: this.duration,
            trim: { start: this.inPoint, end: this.outPoint },
            cuts: this.cuts.map((cut) => ({ start: cut.t0, end: cut.t1 })),
            format: this.format,
            loop: this.loop,
            filters: { speed: this.speed, grayscale: this.grayscale, brightness: 0, contrast: 1, saturation: 1 },
            ranges: this.ranges,
            cursor: this.cursor(),
        };
    }
}
