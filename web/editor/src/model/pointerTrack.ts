// The pointer track recorded beside a movie: where the pointer was, and when it was pressed.

export type PointerKind = 'move' | 'down' | 'up' | 'scroll';

export interface PointerSample {
    t: number;
    x: number;
    y: number;
    k: PointerKind;
}

export interface Position {
    x: number;
    y: number;
}

const KINDS: readonly string[] = ['move', 'down', 'up', 'scroll'];

function isSample(value: unknown): value is PointerSample {
    if (typeof value !== 'object' || value === null)
        return false;
    const { t, x, y, k } = value as Record<string, unknown>;
    return [t, x, y].every((n) => typeof n === 'number' && Number.isFinite(n)) && typeof k === 'string' && KINDS.includes(k);
}

// The track's events in time order, or null when the text is no track at all. Events that cannot
// be read are left out rather than spoiling the rest.
export function parsePointerTrack(text: string | null | undefined): PointerSample[] | null {
    if (typeof text !== 'string')
        return null;
    let parsed: unknown;
    try {
        parsed = JSON.parse(text);
    } catch {
        return null;
    }
    const events = (parsed as { events?: unknown } | null)?.events;
    if (!Array.isArray(events))
        return null;
    // Sorting is stable, so events of one time keep the order they were recorded in.
    return events.filter(isSample).map(({ t, x, y, k }) => ({ t, x, y, k })).sort((a, b) => a.t - b.t);
}

// The pointer at time t: the first position before the track starts, the last after it ends,
// and in between the line between the two events around t.
export function pointerAt(events: readonly PointerSample[], t: number): Position | null {
    if (events.length === 0 || !Number.isFinite(t))
        return null;
    const after = events.findIndex((event) => event.t > t);
    if (after === 0)
        return { x: events[0].x, y: events[0].y };
    if (after < 0) {
        const last = events[events.length - 1];
        return { x: last.x, y: last.y };
    }
    const a = events[after - 1];
    const b = events[after];
    if (b.t === a.t)
        return { x: b.x, y: b.y };
    const f = (t - a.t) / (b.t - a.t);
    return { x: a.x + (b.x - a.x) * f, y: a.y + (b.y - a.y) * f };
}

// How long ago, within the window, each press before t happened.
export function recentPresses(events: readonly PointerSample[], t: number, window: number): { at: Position; dt: number }[] {
    return events
        .filter((event) => event.k === 'down' && t - event.t >= 0 && t - event.t <= window)
        .map((event) => ({ at: { x: event.x, y: event.y }, dt: t - event.t }));
}
