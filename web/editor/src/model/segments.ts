// Stretches of a recording's time, in seconds: the removed cuts and the annotation ranges.

export interface Segment {
    t0: number;
    t1: number;
}

// Pieces shorter than this are rounding, not time a user chose.
export const SEGMENT_EPSILON = 0.001;

function isNumber(value: unknown): value is number {
    return typeof value === 'number' && !Number.isNaN(value);
}

// The segments clamped into the window [a, b] with their ends in order, slivers and unreadable
// pieces dropped, sorted by start, and touching or overlapping pieces merged into one.
export function normaliseSegments(segments: readonly Partial<Segment>[], a: number, b: number): Segment[] {
    const clamped: Segment[] = [];
    for (const segment of segments) {
        if (!isNumber(segment?.t0) || !isNumber(segment?.t1))
            continue;
        const t0 = Math.min(b, Math.max(a, Math.min(segment.t0, segment.t1)));
        const t1 = Math.min(b, Math.max(a, Math.max(segment.t0, segment.t1)));
        if (t1 - t0 >= SEGMENT_EPSILON)
            clamped.push({ t0, t1 });
    }
    clamped.sort((x, y) => x.t0 - y.t0);
    const merged: Segment[] = [];
    for (const segment of clamped) {
        const last = merged[merged.length - 1];
        if (last && segment.t0 <= last.t1 + SEGMENT_EPSILON)
            last.t1 = Math.max(last.t1, segment.t1);
        else
            merged.push({ ...segment });
    }
    return merged;
}

// What is left of the window [a, b] once the cuts inside it are removed, never below 0.
export function remainingTime(cuts: readonly Partial<Segment>[], a: number, b: number): number {
    const removed = normaliseSegments(cuts, a, b).reduce((total, cut) => total + cut.t1 - cut.t0, 0);
    return Math.max(0, b - a - removed);
}

// The cut that holds the time: from its start up to, not including, its end.
export function cutAt(cuts: readonly Segment[], t: number): Segment | null {
    return cuts.find((cut) => t >= cut.t0 && t < cut.t1) ?? null;
}

export function sameSegment(a: Segment | null | undefined, b: Segment | null | undefined): boolean {
    return !!a && !!b && a.t0 === b.t0 && a.t1 === b.t1;
}

// The distinct ranges among records that carry both ends, sorted by start.
export function distinctRanges(records: readonly { t0?: unknown; t1?: unknown }[]): Segment[] {
    const ranges: Segment[] = [];
    for (const record of records) {
        if (!isNumber(record.t0) || !isNumber(record.t1))
            continue;
        const range = { t0: record.t0, t1: record.t1 };
        if (!ranges.some((known) => sameSegment(known, range)))
            ranges.push(range);
    }
    return ranges.sort((x, y) => x.t0 - y.t0 || x.t1 - y.t1);
}
