import { describe, expect, it } from 'vitest';
import type { Box, CameraMotion } from '../../src/model/annotationDocument';
import {
    cameraExportValues, cameraState, crashZoomGuide, kenBurnsGuide, motionDuration, motionInFrame,
    roundTarget, sliderValue, zoomTargetAdded,
} from '../../src/model/cameraMotion';
import { readRepositoryFile } from './protocolFiles';

interface GoldenRow {
    name: string;
    motion: {
        kind: 'crash_zoom' | 'ken_burns';
        targets: Box[];
        speed: number;
        crash?: number;
        shake?: number;
        acceleration?: number;
    };
    time: number;
    view: { cx: number; cy: number; zoom: number; rotation: number };
}

const golden: GoldenRow[] = JSON.parse(readRepositoryFile('tests/fixtures/camera-motion-cases.json')).cases;

// The rows are fractions of the frame; the page works in the frame's pixels.
const frame = { w: 1600, h: 900 };

function pageMotion(row: GoldenRow): CameraMotion {
    const pixels = row.motion.targets.map((target) => ({ x: target.x * frame.w, y: target.y * frame.h, w: target.w * frame.w, h: target.h * frame.h }));
    if (row.motion.kind === 'ken_burns')
        return { t: 'kenBurns', value: { target: pixels[0], speed: row.motion.speed, acceleration: row.motion.acceleration ?? 0 } };
    return { t: 'crashZoom', value: { crops: pixels, speed: row.motion.speed, crash: row.motion.crash ?? 0, shake: row.motion.shake ?? 0 } };
}

describe('the camera preview follows the engine', () => {
    it.each(golden)('$name', (row) => {
        const state = cameraState(pageMotion(row), frame, row.time);
        // The preview shows centre plus offset at the middle of the frame.
        expect((state.cx + state.ox) / frame.w).toBeCloseTo(row.view.cx, 9);
        expect((state.cy + state.oy) / frame.h).toBeCloseTo(row.view.cy, 9);
        expect(state.zoom).toBeCloseTo(row.view.zoom, 9);
        expect(state.rotation).toBeCloseTo(row.view.rotation, 9);
    });
});

const target = (x: number, y: number, w: number, h: number): Box => ({ x, y, w, h });
const crash = (count: number, speed: number): CameraMotion => ({
    t: 'crashZoom', value: { crops: Array.from({ length: count }, () => target(10, 10, 100, 100)), speed, crash: 0.78, shake: 0.52 },
});
const kenBurns = (speed: number): CameraMotion => ({ t: 'kenBurns', value: { target: target(10, 10, 100, 100), speed, acceleration: 0.5 } });

describe('durations', () => {
    it.each([
        // (0.28 + 0.66 × 2) ÷ 1.35
        { what: 'two targets at 1.35', motion: crash(2, 1.35), seconds: 1.185 },
        { what: 'four targets at 1', motion: crash(4, 1), seconds: 2.92 },
        { what: 'Ken Burns at 0.5', motion: kenBurns(0.5), seconds: 12 },
        { what: 'Ken Burns at 2.5', motion: kenBurns(2.5), seconds: 2.4 },
        { what: 'Ken Burns at 1', motion: kenBurns(1), seconds: 6 },
        { what: 'no motion', motion: null, seconds: 0 },
    ])('$what lasts $seconds s', ({ motion, seconds }) => {
        expect(motionDuration(motion)).toBeCloseTo(seconds, 3);
    });
});

describe('export values', () => {
    it('are fractions of the export rectangle with the canvas inside it', () => {
        const motion: CameraMotion = { t: 'crashZoom', value: { crops: [target(0, 0, 200, 150)], speed: 1.35, crash: 0.78, shake: 0.52 } };
        expect(cameraExportValues(motion, { w: 528, h: 428, px: 64, py: 64 })).toEqual({
            crashZoom: { crops: [{ x: 64 / 528, y: 64 / 428, w: 200 / 528, h: 150 / 428 }], speed: 1.35, crash: 0.78, shake: 0.52 },
        });
        expect(cameraExportValues(kenBurns(1), { w: 400, h: 300, px: 0, py: 0 })).toEqual({
            kenBurns: { target: { x: 0.025, y: 10 / 300, w: 0.25, h: 100 / 300 }, speed: 1, acceleration: 0.5 },
        });
        expect(cameraExportValues(null, { w: 400, h: 300, px: 0, py: 0 })).toEqual({});
    });

    it('the preview moves the targets into the export rectangle', () => {
        expect(motionInFrame(kenBurns(1), { x: 64, y: 32 })).toEqual({ t: 'kenBurns', value: { target: target(74, 42, 100, 100), speed: 1, acceleration: 0.5 } });
    });
});

function expectBox(box: Box, expected: Box): void {
    for (const side of ['x', 'y', 'w', 'h'] as const)
        expect(box[side]).toBeCloseTo(expected[side], 6);
}

describe('framing a target', () => {
    const canvas = { w: 400, h: 300 };

    it.each([
        { crops: [], expected: { x: 84, y: 63, w: 232, h: 174 } },
        // 0.68 of the last target around its centre.
        { crops: [target(100, 100, 100, 50)], expected: { x: 116, y: 108, w: 68, h: 34 } },
        // Each side at least 24, kept inside the canvas.
        { crops: [target(390, 290, 10, 10)], expected: { x: 376, y: 276, w: 24, h: 24 } },
    ])('the zoom guide after $crops.length targets', ({ crops, expected }) => {
        expectBox(crashZoomGuide(crops, canvas), expected);
    });

    it('the Ken Burns guide shows the current target, else 0.68 of the canvas', () => {
        expect(kenBurnsGuide(target(5, 6, 70, 80), canvas)).toEqual(target(5, 6, 70, 80));
        expectBox(kenBurnsGuide(null, canvas), { x: 64, y: 48, w: 272, h: 204 });
    });

    it.each([
        { box: target(10.7, 20.2, 50.1, 40.5), expected: target(10, 20, 51, 41) },
        // The canvas edge cuts it to 10 high, too low for a target.
        { box: target(-3, 290, 100, 30), expected: null },
        { box: target(-3, 250, 100, 80), expected: target(0, 250, 100, 50) },
        { box: target(10, 10, 23.5, 100), expected: target(10, 10, 24, 100) },
        { box: target(10, 10, 22, 100), expected: null },
        // 0.68 of 300 in floating point: not a pixel more.
        { box: target(64, 47.999999999999986, 272, 204.00000000000003), expected: target(64, 48, 272, 204) },
    ])('confirming $box', ({ box, expected }) => {
        expect(roundTarget(box, canvas)).toEqual(expected);
    });

    it('sliders reading 0 take the default, and the toasts count the targets', () => {
        expect(sliderValue('0', 1.35)).toBe(1.35);
        expect(sliderValue('x', 0)).toBe(0);
        expect(sliderValue('0.4', 0)).toBe(0.4);
        expect(zoomTargetAdded(2)).toBe('Zoom target 2 added. Frame the next destination or press Escape.');
        expect(zoomTargetAdded(4)).toBe('Zoom target 4 added. Sequence complete.');
    });
});
