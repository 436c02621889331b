// The rules of the recording timeline: trims, cuts, seeking, annotation ranges and the words the
// video bar shows. Times are seconds on the recording's own clock.

import { clamp } from './annotationDocument';
import { cutAt, normaliseSegments, remainingTime, type Segment } from './segments';

// The least playable time a trim or a cut may leave, and the shortest cut.
export const MIN_PLAYABLE = 0.2;
// Playback stops this short of the out point, before the movie's own end can win the race.
export const OUT_MARGIN = 0.02;
export const STEP_SECONDS = 0.25;
export const STEP_SECONDS_SHIFT = 1;
export const NEW_RANGE_SECONDS = 3;
export const DEMO_DURATION = 12;
// Time read back from a video element carries float noise; a comparison against the limits above
// allows for it.
const SLACK = 1e-9;

export const timelineToasts = {
    noPlayableTime: 'That trim would leave no playable time.',
    cutStartMarked: 'Cut start marked. Move the playhead and mark the cut end.',
    markStartFirst: 'Mark the cut start first.',
    cutTooShort: 'Move at least 0.2 seconds past the cut start.',
    keepSome: 'Keep at least 0.2 seconds of the recording.',
    removed: 'Selected time removed from the export.',
    restored: 'Removed time restored.',
    unplayable: 'Could not play this recording: its movie file is missing or cannot be read.',
} as const;

export interface Trim {
    inPoint: number;
    outPoint: number;
}

export interface CutMarks {
    start: number | null;
    end: number | null;
}

export function leavesPlayableTime(cuts: readonly Segment[], a: number, b: number): boolean {
    return remainingTime(cuts, a, b) >= MIN_PLAYABLE - SLACK;
}

// The new in point for "Set in" at time t, or null when it would leave too little to play.
export function setInPoint(t: number, trim: Trim, cuts: readonly Segment[]): number | null {
    const point = Math.min(t, trim.outPoint - MIN_PLAYABLE);
    return leavesPlayableTime(cuts, point, trim.outPoint) ? point : null;
}

export function setOutPoint(t: number, trim: Trim, cuts: readonly Segment[]): number | null {
    const point = Math.max(t, trim.inPoint + MIN_PLAYABLE);
    return leavesPlayableTime(cuts, trim.inPoint, point) ? point : null;
}

// A trim handle dragged to time t (already within the recording), or null to leave it.
export function dragTrimHandle(handle: 'in' | 'out', t: number, trim: Trim, cuts: readonly Segment[]): Trim | null {
    const next = handle === 'in'
        ? { inPoint: Math.min(t, trim.outPoint - MIN_PLAYABLE), outPoint: trim.outPoint }
        : { inPoint: trim.inPoint, outPoint: Math.max(t, trim.inPoint + MIN_PLAYABLE) };
    return leavesPlayableTime(cuts, next.inPoint, next.outPoint) ? next : null;
}

// The marked stretch as a cut, when both marks are set far enough apart.
export function pendingCut(marks: CutMarks, trim: Trim): Segment | null {
    if (marks.start === null || marks.end === null || marks.end - marks.start < MIN_PLAYABLE - SLACK)
        return null;
    return normaliseSegments([{ t0: marks.start, t1: marks.end }], trim.inPoint, trim.outPoint)[0] ?? null;
}

export type RemoveOutcome = { ok: true; cuts: Segment[] } | { ok: false; reason: 'none' | 'keepSome' | 'nothingNew' };

// The cuts once the pending stretch is removed too.
export function removePending(marks: CutMarks, trim: Trim, cuts: readonly Segment[]): RemoveOutcome {
    const pending = pendingCut(marks, trim);
    if (!pending)
        return { ok: false, reason: 'none' };
    const next = normaliseSegments([...cuts, pending], trim.inPoint, trim.outPoint);
    if (!leavesPlayableTime(next, trim.inPoint, trim.outPoint))
        return { ok: false, reason: 'keepSome' };
    const before = remainingTime(cuts, trim.inPoint, trim.outPoint);
    const after = remainingTime(next, trim.inPoint, trim.outPoint);
    if (before - after <= 0.001)
        return { ok: false, reason: 'nothingNew' };
    return { ok: true, cuts: next };
}

// Where time t goes when it lands inside a cut: out of it in the direction of travel.
export function outOfCut(cuts: readonly Segment[], t: number, forward: boolean, trim: Trim): number {
    const cut = cutAt(cuts, t);
    if (!cut)
        return t;
    return forward ? Math.min(cut.t1, trim.outPoint) : Math.max(cut.t0, trim.inPoint);
}

// A step of the timeline's arrow keys.
export function stepTime(t: number, delta: number, trim: Trim, cuts: readonly Segment[]): number {
    const target = clamp(t + delta, trim.inPoint, trim.outPoint);
    return outOfCut(cuts, target, delta > 0, trim);
}

// The range "+ Annotation" selects at time t.
export function newRange(t: number, trim: Trim): Segment {
    const t0 = clamp(t, trim.inPoint, Math.max(trim.inPoint, trim.outPoint - MIN_PLAYABLE));
    return { t0, t1: Math.min(t0 + NEW_RANGE_SECONDS, trim.outPoint) };
}

// The end of a range whose length the user typed.
export function rangeEnd(start: number, length: number, duration: number): number {
    const wanted = Number.isFinite(length) ? length : MIN_PLAYABLE;
    return Math.min(start + Math.max(MIN_PLAYABLE, wanted), duration);
}

export function isShownAt(range: Partial<Segment>, selected: Segment | null, t: number): boolean {
    if (typeof range.t0 !== 'number' || typeof range.t1 !== 'number')
        return true;
    if (selected && selected.t0 === range.t0 && selected.t1 === range.t1)
        return true;
    return t >= range.t0 && t <= range.t1;
}

// "m:ss": whole seconds, minutes without padding.
export function clockText(seconds: number): string {
    const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

const plural = (count: number) => (count === 1 ? '' : 's');

export function statusText(remaining: number, cutCount: number, rangeCount: number): string {
    return `${remaining.toFixed(1)}s · ${cutCount} cut${plural(cutCount)} · ${rangeCount} annotation${plural(rangeCount)}`;
}

// A position on the timeline as a percentage of the recording.
export function percentOf(t: number, duration: number): number {
    return duration > 0 ? clamp(t / duration, 0, 1) * 100 : 0;
}

// Export options -----------------------------------------------------------------------------------

export type CursorFollow = 'off' | 'pointer' | 'spotlight';
export type SpriteKind = 'pointer' | 'spotlight' | 'beacon';

export const CURSOR_FOLLOWS: readonly CursorFollow[] = ['off', 'pointer', 'spotlight'];
export const VIDEO_FORMATS = ['mp4', 'gif'] as const;
export const VIDEO_LOOPS = ['forever', 'pingpong', 'once'] as const;
export const SPEED_RANGE = { min: 0.25, max: 8, step: 0.25 } as const;
export const CURSOR_SIZE_RANGE = { min: 20, max: 160 } as const;
export const BEACON_MS = 400;

export interface CursorDescription {
    follow: CursorFollow;
    sprite: string;
    beacon: string;
    beaconMs: number;
}

// What the export draws for the pointer, or null for nothing; the sprites are drawn on demand.
export function cursorDescription(
    follow: CursorFollow, bursts: boolean, sprite: (kind: SpriteKind) => string,
): CursorDescription | null {
    if (follow === 'off' && !bursts)
        return null;
    return { follow, sprite: follow === 'off' ? '' : sprite(follow), beacon: bursts ? sprite('beacon') : '', beaconMs: BEACON_MS };
}

// The square a cursor sprite is drawn in: the effect's size n, room around it, centre and radius.
export function spriteFrame(size: number): { n: number; side: number; centre: number; radius: number } {
    const n = Math.max(8, Math.round(Number.isFinite(size) ? size : 0));
    const side = n + 2 * Math.round(0.25 * n);
    return { n, side, centre: side / 2, radius: n / 2 };
}

// The preview's rings for presses within the last 0.4 s.
export function burstRing(size: number, dt: number): { radius: number; opacity: number } {
    return { radius: (size / 2) * (0.6 + 1.6 * dt), opacity: Math.max(0, 1 - dt / (BEACON_MS / 1000)) };
}
