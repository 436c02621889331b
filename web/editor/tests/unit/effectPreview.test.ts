import { describe, expect, it } from 'vitest';
import type { CrashZoom } from '../../src/model/annotationDocument';
import { crashZoomDuration, kenBurnsDuration } from '../../src/model/cameraMotion';
import {
    appliedToast, armedToast, copyCount, cornerExpandScale, effectCopy, type EffectFrame, effectsDuration, glowColour, screenFillPlace,
    stillAnimationDuration,
} from '../../src/model/effectPreview';

const canvas = { w: 400, h: 300 };
const box = { x: 100, y: 80, w: 40, h: 20 };
const started = 1000;
const at = (elapsed: number): EffectFrame => ({ box, canvas, t: started + elapsed, started });

describe('confetti', () => {
    it.each([
        // Copy 0 half way (r = 0.5): straight right by 0.22 × 400 × 0.875, dropping and wobbling down.
        { k: 0, elapsed: 775, expected: { visible: true, dx: 77, dy: 39.810951, rotation: -472.5, scale: 0.225, opacity: 0.615572, colour: '#ff3b30' } },
        // Copy 23 starts 1265 ms late; 310 ms after that it is a fifth of the way.
        { k: 23, elapsed: 1575, expected: { visible: true, dx: 69.659793, dy: 16.176306, rotation: 264.52, scale: 0.369183, opacity: 0.855388, colour: '#ff375f' } },
    ])('copy $k at $elapsed ms', ({ k, elapsed, expected }) => {
        const copy = effectCopy('confettiBurst', k, at(elapsed));
        for (const [member, value] of Object.entries(expected)) {
            if (typeof value === 'number')
                expect(copy[member as keyof typeof copy]).toBeCloseTo(value, 5);
            else
                expect(copy[member as keyof typeof copy]).toBe(value);
        }
    });

    it('a copy waits for its turn and is gone once its burst is over', () => {
        expect(effectCopy('confettiBurst', 23, at(0)).visible).toBe(false);
        expect(effectCopy('confettiBurst', 0, at(1600)).visible).toBe(false);
        // The next burst starts 2200 ms after the first.
        expect(effectCopy('confettiBurst', 0, at(2200 + 10)).visible).toBe(true);
    });
});

describe('screen bounce', () => {
    // Spans: 400 − 40 = 360 across (6 s a round trip), 300 − 20 = 280 down (3 s).
    it.each([
        { elapsed: 0, x: 100, y: 80 },
        { elapsed: 1500, x: 280, y: 200 },
        { elapsed: 3000, x: 260, y: 80 },
        { elapsed: 4500, x: 80, y: 200 },
    ])('after $elapsed ms the copy is at ($x, $y)', ({ elapsed, x, y }) => {
        const copy = effectCopy('screenBounce', 0, at(elapsed));
        expect(box.x + copy.dx).toBeCloseTo(x, 9);
        expect(box.y + copy.dy).toBeCloseTo(y, 9);
    });

    it('a box as wide as the canvas stays at 0 across', () => {
        const copy = effectCopy('screenBounce', 0, { box: { x: 0, y: 0, w: 400, h: 20 }, canvas, t: 5000, started: 0 });
        expect(copy.dx).toBe(0);
    });
});

describe('expand to corners', () => {
    it('grows until the copy reaches the farthest corner', () => {
        // Centre (120, 90): 2 × 210 ÷ 20 = 21 beats 2 × 280 ÷ 40 = 14.
        expect(cornerExpandScale(box, canvas)).toBe(21);
        expect(effectCopy('cornerExpand', 0, at(1750)).scale).toBeCloseTo(21, 9);
        expect(effectCopy('cornerExpand', 0, at(0)).scale).toBe(1);
        expect(effectCopy('cornerExpand', 0, at(2000)).opacity).toBe(0);
    });
});

describe('pop until filled', () => {
    it.each([
        { k: 0, x: 400 / 12 - 8, y: 300 / 8 - 7 },
        { k: 7, x: (5.5 * 400) / 6 - 4, y: 113.5 },
        { k: 23, x: 93, y: 262.5 },
    ])('copy $k is centred at ($x, $y)', ({ k, x, y }) => {
        const place = screenFillPlace(k, canvas);
        expect(place.x).toBeCloseTo(x, 9);
        expect(place.y).toBeCloseTo(y, 9);
        const copy = effectCopy('screenFill', k, at(2800));
        expect(box.x + box.w / 2 + copy.dx).toBeCloseTo(x, 9);
    });

    it('copies pop in turn', () => {
        // Copy 12 waits 0.39 of the 2800 ms cycle.
        expect(effectCopy('screenFill', 12, at(1000)).visible).toBe(false);
        expect(effectCopy('screenFill', 12, at(1200)).visible).toBe(true);
    });
});

describe('bounce and spiral', () => {
    it('the bounce rises by 2 to 9 pixels and glows', () => {
        const copy = effectCopy('bounceGlow', 0, { ...at(0), t: 1150 / 4 });
        expect(copy.dy).toBeCloseTo(-9, 9);
        expect(copy.shadowBlur).toBeGreaterThan(12);
    });

    it('spiral copies start 150 ms apart', () => {
        expect(effectCopy('spiralGrow', 4, { ...at(0), t: 599 }).visible).toBe(false);
        const last = effectCopy('spiralGrow', 4, { ...at(0), t: 600 + 1450 });
        expect(Math.hypot(last.dx, last.dy)).toBeCloseTo(64 + 34 * 4, 9);
        expect(last.scale).toBeCloseTo(0.42 + 0.78 + 0.52, 9);
    });

    it('unknown names have no preview', () => {
        expect(copyCount('sparkle')).toBe(0);
        expect(effectCopy('sparkle', 0, at(0)).visible).toBe(false);
    });
});

describe('names, toasts and durations', () => {
    it.each([
        { names: [], seconds: 0 },
        { names: ['bounceGlow'], seconds: 2.3 },
        { names: ['spiralGrow', 'confettiBurst'], seconds: 2.2 },
        { names: ['confettiBurst', 'cornerExpand'], seconds: 2.6 },
        { names: ['cornerExpand', 'screenFill'], seconds: 3.6 },
        { names: ['screenFill', 'screenBounce'], seconds: 12 },
        { names: ['sparkle'], seconds: 0 },
    ])('$names animate $seconds s', ({ names, seconds }) => {
        expect(effectsDuration(names)).toBe(seconds);
    });

    it('a still with a crash zoom and a bounce exports the longer of the two', () => {
        const box = { x: 0, y: 0, w: 100, h: 100 };
        const crash: CrashZoom = { crops: [box, box], speed: 1.35, crash: 0.78, shake: 0.52 };
        expect(stillAnimationDuration(['bounceGlow'], crashZoomDuration(crash))).toBe(2.3);
        expect(stillAnimationDuration([], crashZoomDuration(crash))).toBeCloseTo(1.185, 3);
        expect(stillAnimationDuration(['confettiBurst'], kenBurnsDuration({ target: null, speed: 1, acceleration: 0 }))).toBe(6);
    });

    it('toasts name the effect', () => {
        expect(armedToast('bounceGlow')).toBe('Bounce + glow armed — click an annotation.');
        expect(armedToast('remove')).toBe('Click an annotation to remove its effect.');
        expect(appliedToast('screenBounce', false)).toBe('90s screen bounce added — this screenshot will save as a GIF.');
        expect(appliedToast('screenFill', true)).toBe('Pop until filled added to this annotation.');
        expect(appliedToast('remove', false)).toBe('Effect removed.');
    });

    it('the glow is the colour, the fill or the stroke', () => {
        expect(glowColour({ c: '#123456', fill: '#fff' })).toBe('#123456');
        expect(glowColour({ fill: '', stroke: '#abcdef' })).toBe('#abcdef');
        expect(glowColour({})).toBe('#ffd60a');
    });
});
