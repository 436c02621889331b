import { describe, expect, it } from 'vitest';
import {
    appliedToImages, editCanvas, emojiTiling, frameRadius, gradientLine, normaliseCanvas, presentationGeometry, presetCanvas, type PresetName,
    readableColour, shadowForLevel, shadowLevel, withCanvas,
} from '../../src/model/presentation';

const still = { w: 400, h: 300 };

describe('geometry', () => {
    it.each([
        { preset: 'rainbow', canvas: { w: 528, h: 428 }, frame: { x: 64, y: 64, w: 400, h: 300 }, capture: { x: 64, y: 64 } },
        // 528 × 428 is narrower than 16:9, so the width grows to 428 × 16 ÷ 9 and the frame stays centred.
        { preset: 'sunset', canvas: { w: (428 * 16) / 9, h: 428 }, frame: { x: ((428 * 16) / 9 - 400) / 2, y: 64, w: 400, h: 300 }, capture: { x: ((428 * 16) / 9 - 400) / 2, y: 64 } },
        // The browser bar adds 44 above the capture.
        { preset: 'graphite', canvas: { w: 544, h: 488 }, frame: { x: 72, y: 72, w: 400, h: 344 }, capture: { x: 72, y: 116 } },
        { preset: 'solid', canvas: { w: 544, h: 444 }, frame: { x: 72, y: 72, w: 400, h: 300 }, capture: { x: 72, y: 72 } },
    ] as const)('$preset on a 400 × 300 still', ({ preset, canvas, frame, capture }) => {
        const geometry = presentationGeometry(presetCanvas(preset as PresetName), still);
        expect(geometry.canvas.w).toBeCloseTo(canvas.w, 9);
        expect(geometry.canvas.h).toBeCloseTo(canvas.h, 9);
        expect(geometry.frame.x).toBeCloseTo(frame.x, 9);
        expect(geometry.frame.y).toBeCloseTo(frame.y, 9);
        expect(geometry.frame.w).toBe(frame.w);
        expect(geometry.frame.h).toBe(frame.h);
        expect(geometry.capture.x).toBeCloseTo(capture.x, 9);
        expect(geometry.capture.y).toBeCloseTo(capture.y, 9);
    });

    it('sunset widens to about 760.9', () => {
        expect(presentationGeometry(presetCanvas('sunset'), still).canvas.w).toBeCloseTo(760.9, 1);
    });

    it.each([
        // A wide canvas grows in height for a square.
        { aspect: '1:1', chrome: 'none', canvas: { w: 528, h: 528 } },
        // 556 × 464 with the device insets, too narrow for 4:3.
        { aspect: '4:3', chrome: 'device', canvas: { w: (464 * 4) / 3, h: 464 } },
    ] as const)('$aspect with $chrome chrome', ({ aspect, chrome, canvas }) => {
        const geometry = presentationGeometry({ ...presetCanvas('rainbow'), aspect, chrome }, still);
        expect(geometry.canvas.w).toBeCloseTo(canvas.w, 9);
        expect(geometry.canvas.h).toBeCloseTo(canvas.h, 9);
    });

    it('frame corners, gradient line and emoji cells', () => {
        expect(frameRadius(presetCanvas('graphite'), { w: 400, h: 344 })).toBe(21);
        expect(frameRadius({ ...presetCanvas('rainbow'), chrome: 'device', radius: 400 }, { w: 428, h: 336 })).toBe(168);
        expect(frameRadius({ ...presetCanvas('rainbow'), radius: 0, chrome: 'browser' }, { w: 400, h: 344 })).toBe(10);
        const line = gradientLine(0, { w: 200, h: 100 });
        expect(line).toEqual({ start: { x: 0, y: 50 }, end: { x: 200, y: 50 } });
        // sqrt(1000 × 880 ÷ 220) = 63.2 beats 28 + 24.
        const tiling = emojiTiling({ size: 28, gap: 24 }, { w: 1000, h: 880 });
        expect(tiling.cell).toBeCloseTo(63.2456, 3);
        expect(tiling.fontSize).toBe(28);
        expect(tiling.start).toBeCloseTo(-21.0819, 3);
    });
});

describe('normalising a stored canvas', () => {
    it('one gradient colour falls back to the preset gradient and padding is capped', () => {
        const canvas = normaliseCanvas({
            t: 'canvas', preset: 'sunset', background: { kind: 'linear-gradient', angle: 10, colors: ['#000000', 3] }, padding: 5000,
        });
        expect(canvas.background).toEqual(presetCanvas('sunset').background);
        expect(canvas.padding).toBe(2000);
        expect(canvas.aspect).toBe('16:9');
    });

    it.each([
        { input: null, expected: presetCanvas('rainbow') },
        { input: { preset: 'neon' }, expected: presetCanvas('rainbow') },
        {
            input: { preset: 'emoji', background: { kind: 'emoji-tile', emoji: '🦎🦎🦎🦎🦎🦎🦎🦎🦎🦎', color: 5, size: 500, gap: -3 }, radius: -4, aspect: '3:2', chrome: 'device' },
            expected: {
                ...presetCanvas('emoji'), chrome: 'device', radius: 0,
                background: { kind: 'emoji-tile', emoji: '🦎🦎🦎🦎🦎🦎🦎🦎', color: '#18212f', size: 128, gap: 0 },
            },
        },
        {
            input: { preset: 'graphite', background: { kind: 'linear-gradient', angle: 720, colors: ['#1', '#2', '#3', '#4', '#5', '#6', '#7', '#8', '#9'] }, shadow: { enabled: false, blur: Infinity, offsetX: 900, opacity: 'x' } },
            expected: {
                ...presetCanvas('graphite'),
                background: { kind: 'linear-gradient', angle: 360, colors: ['#1', '#2', '#3', '#4', '#5', '#6', '#7', '#8'] },
                shadow: { enabled: false, color: '#10101a', blur: 36, offsetX: 500, offsetY: 14, opacity: 0.34 },
            },
        },
        { input: { preset: 'solid', background: { kind: 'solid', color: '#abcdef' } }, expected: { ...presetCanvas('solid'), background: { kind: 'solid', color: '#abcdef' } } },
    ])('$input', ({ input, expected }) => {
        expect(normaliseCanvas(input)).toEqual(expected);
    });
});

describe('shadow levels', () => {
    it.each([
        { shadow: presetCanvas('rainbow').shadow, level: 'soft' },
        { shadow: presetCanvas('graphite').shadow, level: 'soft' },
        { shadow: { ...presetCanvas('rainbow').shadow, blur: 40 }, level: 'strong' },
        { shadow: { ...presetCanvas('rainbow').shadow, opacity: 0.36 }, level: 'strong' },
        { shadow: { ...presetCanvas('rainbow').shadow, enabled: false }, level: 'none' },
    ])('$level', ({ shadow, level }) => {
        expect(shadowLevel(shadow)).toBe(level);
    });

    it('each level chosen reads back as itself', () => {
        for (const level of ['none', 'soft', 'strong'] as const)
            expect(shadowLevel(shadowForLevel(level))).toBe(level);
        expect(shadowForLevel('strong')).toEqual({ enabled: true, color: '#10101a', blur: 42, offsetX: 0, offsetY: 16, opacity: 0.4 });
    });
});

describe('applying to another still', () => {
    it('puts the canvas first in place of the old one', () => {
        const canvas = presetCanvas('sunset');
        const snapshot = [{ t: 'canvas', preset: 'rainbow' }, { t: 'crop', x: 0, y: 0, w: 10, h: 10 }, { t: 'rect', x: 1 }];
        expect(withCanvas(snapshot, canvas)).toEqual([canvas, snapshot[1], snapshot[2]]);
    });

    it('counts images and reads colours', () => {
        expect(appliedToImages(1)).toBe('Presentation canvas applied to 1 image.');
        expect(appliedToImages(2)).toBe('Presentation canvas applied to 2 images.');
        expect(readableColour('#ABCDEF')).toBe('#abcdef');
        expect(readableColour('red')).toBe('#7cafc2');
    });
});

describe('editing the canvas', () => {
    const rainbow = presetCanvas('rainbow');

    it.each([
        { edit: { kind: 'enabled', on: true }, current: null, canvas: rainbow, commit: true, toast: 'Rainbow presentation canvas applied.' },
        { edit: { kind: 'enabled', on: false }, current: rainbow, canvas: null, commit: true, toast: 'Presentation canvas removed. Original capture unchanged.' },
        { edit: { kind: 'preset', preset: 'emoji' }, current: rainbow, canvas: presetCanvas('emoji'), commit: true, toast: 'Emoji party preset applied.' },
        {
            edit: { kind: 'colour', value: '#AA0000', final: false }, current: rainbow,
            canvas: { ...rainbow, preset: 'solid', background: { kind: 'solid', color: '#aa0000' } }, commit: false, toast: undefined,
        },
        {
            edit: { kind: 'colour', value: 'nonsense', final: true }, current: rainbow,
            canvas: { ...rainbow, preset: 'solid', background: { kind: 'solid', color: '#7cafc2' } }, commit: true, toast: 'Custom canvas set to #7CAFC2.',
        },
        { edit: { kind: 'chrome', chrome: 'device' }, current: rainbow, canvas: { ...rainbow, chrome: 'device' }, commit: true, toast: 'Device frame applied.' },
        { edit: { kind: 'aspect', aspect: '1:1' }, current: rainbow, canvas: { ...rainbow, aspect: '1:1' }, commit: true, toast: 'Presentation aspect ratio updated.' },
        { edit: { kind: 'shadow', level: 'strong' }, current: rainbow, canvas: { ...rainbow, shadow: shadowForLevel('strong') }, commit: true, toast: 'Presentation shadow updated.' },
        { edit: { kind: 'spacing', padding: 96, final: false }, current: rainbow, canvas: { ...rainbow, padding: 96 }, commit: false, toast: undefined },
        { edit: { kind: 'spacing', radius: 30, final: true }, current: rainbow, canvas: { ...rainbow, radius: 30 }, commit: true, toast: 'Presentation spacing updated.' },
    ] as const)('$edit.kind $edit', ({ edit, current, canvas, commit, toast }) => {
        expect(editCanvas(current, edit)).toEqual({ canvas, commit, toast });
    });

    it('needs a canvas for anything but switching it on', () => {
        expect(editCanvas(null, { kind: 'aspect', aspect: '4:3' })).toBeNull();
    });
});
