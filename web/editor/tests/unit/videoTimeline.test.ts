import { describe, expect, it } from 'vitest';
import { parsePointerTrack, pointerAt, recentPresses, type PointerSample } from '../../src/model/pointerTrack';
import { cutAt, distinctRanges, normaliseSegments, remainingTime } from '../../src/model/segments';
import {
    clockText, cursorDescription, dragTrimHandle, isShownAt, newRange, pendingCut, rangeEnd, removePending, setInPoint, setOutPoint,
    spriteFrame, statusText, stepTime,
} from '../../src/model/videoTimeline';

describe('normalising cuts against a window', () => {
    it.each([
        { name: 'overlapping cuts merge', cuts: [{ t0: 1, t1: 2 }, { t0: 1.9, t1: 3 }], expected: [{ t0: 1, t1: 3 }] },
        { name: 'cuts within 0.001 of each other merge', cuts: [{ t0: 2.0005, t1: 2.5 }, { t0: 1, t1: 2 }], expected: [{ t0: 1, t1: 2.5 }] },
        { name: 'apart cuts stay apart, sorted', cuts: [{ t0: 3, t1: 4 }, { t0: 1, t1: 2 }], expected: [{ t0: 1, t1: 2 }, { t0: 3, t1: 4 }] },
        { name: 'reversed ends are put in order', cuts: [{ t0: 2, t1: 1 }], expected: [{ t0: 1, t1: 2 }] },
        { name: 'clamped into the window', cuts: [{ t0: -1, t1: 0.5 }, { t0: 9, t1: 12 }], expected: [{ t0: 0, t1: 0.5 }, { t0: 9, t1: 10 }] },
        { name: 'slivers under 0.001 are dropped', cuts: [{ t0: 1, t1: 1.0009 }], expected: [] },
        { name: 'outside the window leaves a sliver, dropped', cuts: [{ t0: 11, t1: 12 }], expected: [] },
        { name: 'a non-number end is dropped', cuts: [{ t0: 1, t1: Number.NaN }, { t0: 1 }, { t0: 'x' as unknown as number, t1: 2 }], expected: [] },
    ])('$name', ({ cuts, expected }) => {
        expect(normaliseSegments(cuts, 0, 10)).toEqual(expected);
    });

    it.each([
        { cuts: [], a: 0, b: 3, expected: 3 },
        { cuts: [{ t0: 1, t1: 2 }, { t0: 1.5, t1: 2.5 }], a: 0, b: 3, expected: 1.5 },
        { cuts: [{ t0: 1, t1: 2 }], a: 1.5, b: 3, expected: 1 },
        { cuts: [{ t0: 0, t1: 5 }], a: 1, b: 2, expected: 0 },
        { cuts: [], a: 2, b: 1, expected: 0 },
    ])('remaining time of [$a, $b] is $expected', ({ cuts, a, b, expected }) => {
        expect(remainingTime(cuts, a, b)).toBeCloseTo(expected, 9);
    });

    it('finds the cut holding a time, its end excluded', () => {
        const cuts = [{ t0: 1, t1: 2 }];
        expect([0.99, 1, 1.5, 2].map((t) => cutAt(cuts, t))).toEqual([null, cuts[0], cuts[0], null]);
    });
});

describe('trims', () => {
    const trim = { inPoint: 0, outPoint: 0.5 };

    it.each([
        { name: 'set out keeps 0.2 s after in', run: () => setOutPoint(0.1, trim, []), expected: 0.2 },
        { name: 'set in keeps 0.2 s before out', run: () => setInPoint(0.45, trim, []), expected: 0.3 },
        { name: 'set in refused when cuts leave too little', run: () => setInPoint(0.45, trim, [{ t0: 0.2, t1: 0.45 }]), expected: null },
        { name: 'set out refused when cuts leave too little', run: () => setOutPoint(0.1, trim, [{ t0: 0.05, t1: 0.15 }]), expected: null },
        { name: 'set in at an earlier time is taken as is', run: () => setInPoint(0.1, trim, []), expected: 0.1 },
    ])('$name', ({ run, expected }) => {
        expect(run()).toBe(expected);
    });

    it('drags handles within 0.2 s of each other and refuses a drag that leaves too little', () => {
        const long = { inPoint: 1, outPoint: 4 };
        expect(dragTrimHandle('in', 3.9, long, [])).toEqual({ inPoint: 3.8, outPoint: 4 });
        expect(dragTrimHandle('out', 0, long, [])).toEqual({ inPoint: 1, outPoint: 1.2 });
        expect(dragTrimHandle('in', 2, long, [{ t0: 2.1, t1: 4 }])).toBeNull();
    });
});

describe('cuts', () => {
    const trim = { inPoint: 0, outPoint: 3 };

    it.each([
        { marks: { start: 1, end: null }, expected: null },
        { marks: { start: null, end: 2 }, expected: null },
        { marks: { start: 1, end: 1.15 }, expected: null },
        { marks: { start: 1, end: 1.2 }, expected: { t0: 1, t1: 1.2 } },
    ])('a pending cut $marks', ({ marks, expected }) => {
        expect(pendingCut(marks, trim)).toEqual(expected);
    });

    it.each([
        { name: 'adds and merges', marks: { start: 1.9, end: 2.5 }, cuts: [{ t0: 1, t1: 2 }], expected: { ok: true, cuts: [{ t0: 1, t1: 2.5 }] } },
        { name: 'a short cut cannot be removed', marks: { start: 1, end: 1.15 }, cuts: [], expected: { ok: false, reason: 'none' } },
        { name: 'time already removed', marks: { start: 1.2, end: 1.8 }, cuts: [{ t0: 1, t1: 2 }], expected: { ok: false, reason: 'nothingNew' } },
        { name: 'too little left', marks: { start: 0.05, end: 2.9 }, cuts: [], expected: { ok: false, reason: 'keepSome' } },
    ])('removing: $name', ({ marks, cuts, expected }) => {
        expect(removePending(marks, trim, cuts)).toEqual(expected);
    });

    it('steps over cuts in the direction of travel and stays inside the trim', () => {
        const cuts = [{ t0: 1, t1: 2 }];
        const inner = { inPoint: 0.5, outPoint: 2.5 };
        expect(stepTime(0.9, 0.25, inner, cuts)).toBe(2);
        expect(stepTime(2.1, -0.25, inner, cuts)).toBe(1);
        expect(stepTime(2.4, 1, inner, cuts)).toBe(2.5);
        expect(stepTime(0.6, -1, inner, cuts)).toBe(0.5);
    });
});

describe('annotation ranges', () => {
    it('start at the playhead within the trim and last 3 s at most to out', () => {
        expect(newRange(1, { inPoint: 0, outPoint: 10 })).toEqual({ t0: 1, t1: 4 });
        expect(newRange(9.9, { inPoint: 0, outPoint: 10 })).toEqual({ t0: 9.8, t1: 10 });
        expect(newRange(0, { inPoint: 2, outPoint: 10 })).toEqual({ t0: 2, t1: 5 });
    });

    it('take a typed length of at least 0.2 s, not past the end', () => {
        expect(rangeEnd(1, 2, 10)).toBe(3);
        expect(rangeEnd(1, 0.05, 10)).toBe(1.2);
        expect(rangeEnd(9, 5, 10)).toBe(10);
    });

    it('are the distinct pairs sorted by start', () => {
        const records = [{ t0: 4, t1: 5 }, {}, { t0: 1, t1: 2 }, { t0: 4, t1: 5 }, { t0: 1 }, { t0: 1, t1: 3 }];
        expect(distinctRanges(records)).toEqual([{ t0: 1, t1: 2 }, { t0: 1, t1: 3 }, { t0: 4, t1: 5 }]);
    });

    it.each([
        { range: {}, selected: null, t: 7, shown: true },
        { range: { t0: 1, t1: 2 }, selected: null, t: 1.5, shown: true },
        { range: { t0: 1, t1: 2 }, selected: null, t: 2.5, shown: false },
        { range: { t0: 1, t1: 2 }, selected: { t0: 1, t1: 2 }, t: 9, shown: true },
        { range: { t0: 1, t1: 2 }, selected: { t0: 1, t1: 3 }, t: 9, shown: false },
    ])('$range at $t with $selected selected: shown $shown', ({ range, selected, t, shown }) => {
        expect(isShownAt(range, selected, t)).toBe(shown);
    });
});

describe('the bar\'s words', () => {
    it.each([
        { remaining: 3, cuts: 1, ranges: 2, expected: '3.0s · 1 cut · 2 annotations' },
        { remaining: 0.25, cuts: 0, ranges: 1, expected: '0.3s · 0 cuts · 1 annotation' },
    ])('$expected', ({ remaining, cuts, ranges, expected }) => {
        expect(statusText(remaining, cuts, ranges)).toBe(expected);
    });

    it.each([[0, '0:00'], [3.9, '0:03'], [65, '1:05'], [Number.NaN, '0:00'], [-2, '0:00'], [3600, '60:00']])('%s s reads %s', (t, text) => {
        expect(clockText(t)).toBe(text);
    });
});

describe('the pointer track', () => {
    const track = parsePointerTrack(JSON.stringify({
        v: 1,
        events: [
            { t: 2, x: 40, y: 40, k: 'move' },
            { t: 1, x: 0, y: 0, k: 'move' },
            { t: 2, x: 60, y: 80, k: 'down' },
            { t: 3, x: 100, y: 80, k: 'up' },
            { t: 'x', x: 5, y: 5, k: 'move' },
            { t: 4, x: 5, y: 5, k: 'hover' },
        ],
    }))!;

    it('keeps readable events in time order and refuses what is no track', () => {
        expect(track.map((event) => event.t)).toEqual([1, 2, 2, 3]);
        expect(['', 'not json', 'null', '{"v":1}', null].map(parsePointerTrack)).toEqual([null, null, null, null, null]);
        expect(parsePointerTrack('{"v":1,"events":[]}')).toEqual([]);
    });

    it.each([
        { name: 'before the first event', t: 0, expected: { x: 0, y: 0 } },
        { name: 'after the last', t: 9, expected: { x: 100, y: 80 } },
        { name: 'between two events', t: 1.5, expected: { x: 20, y: 20 } },
        { name: 'at two events of one time, the later', t: 2, expected: { x: 60, y: 80 } },
        { name: 'just after them, from the later', t: 2.5, expected: { x: 80, y: 80 } },
    ])('$name', ({ t, expected }) => {
        expect(pointerAt(track, t)).toEqual(expected);
    });

    it('has no position without events', () => {
        expect(pointerAt([] as PointerSample[], 1)).toBeNull();
    });

    it('finds presses of the last 0.4 s', () => {
        expect(recentPresses(track, 2.3, 0.4).map((press) => press.dt)).toEqual([expect.closeTo(0.3, 9)]);
        expect(recentPresses(track, 2.5, 0.4)).toEqual([]);
        expect(recentPresses(track, 1.9, 0.4)).toEqual([]);
    });
});

describe('the cursor for the export', () => {
    const sprite = (kind: string) => `<${kind}>`;

    it.each([
        { follow: 'off', bursts: false, expected: null },
        { follow: 'off', bursts: true, expected: { follow: 'off', sprite: '', beacon: '<beacon>', beaconMs: 400 } },
        { follow: 'spotlight', bursts: false, expected: { follow: 'spotlight', sprite: '<spotlight>', beacon: '', beaconMs: 400 } },
        { follow: 'pointer', bursts: true, expected: { follow: 'pointer', sprite: '<pointer>', beacon: '<beacon>', beaconMs: 400 } },
    ] as const)('$follow with bursts $bursts', ({ follow, bursts, expected }) => {
        expect(cursorDescription(follow, bursts, sprite)).toEqual(expected);
    });

    it.each([
        { size: 64, expected: { n: 64, side: 96, centre: 48, radius: 32 } },
        { size: 3, expected: { n: 8, side: 12, centre: 6, radius: 4 } },
        { size: 20.4, expected: { n: 20, side: 30, centre: 15, radius: 10 } },
    ])('a $size pixel sprite', ({ size, expected }) => {
        expect(spriteFrame(size)).toEqual(expected);
    });
});
