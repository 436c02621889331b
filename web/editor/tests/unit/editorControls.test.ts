import { describe, expect, it } from 'vitest';
import { clampedSize, storedSize } from '../../src/model/annotationSize';
import { hexToHsv, hsvToHex, paintWheel, pickerPosition, wheelColourAt, wheelMarker } from '../../src/model/colourWheel';
import { steppedUiScale, storedUiScale, uiScaleToast } from '../../src/model/interfaceScale';
import { type ProgressSnapshot, statusLine } from '../../src/model/statusLine';
import { panelTools, shownControls, toolContext, toolMode } from '../../src/model/toolControls';

describe('the interface scale', () => {
    it.each([
        [null, 1], ['', 1], ['2.0', 1], ['0.6', 1], ['abc', 1], ['1.6', 1.6], ['0.7', 0.7], ['1.25', 1.3],
    ])('starts from the stored %j at %d', (text, expected) => {
        expect(storedUiScale(text)).toBe(expected);
    });

    it.each([
        [1, 1, 1.1], [1.6, 1, 1.6], [0.7, -1, 0.7], [1.5, 1, 1.6], [0.8, -1, 0.7], [1.2, -1, 1.1],
    ])('from %d by %d step goes to %d', (scale, steps, expected) => {
        expect(steppedUiScale(scale, steps)).toBe(expected);
    });

    it('reaches 1.6 from 1 in six steps, as a rounded percentage', () => {
        let scale = 1;
        for (let i = 0; i < 7; ++i)
            scale = steppedUiScale(scale, 1);
        expect(scale).toBe(1.6);
        expect(uiScaleToast(scale)).toBe('UI scale 160%');
        expect(uiScaleToast(steppedUiScale(0.8, -1))).toBe('UI scale 70%');
    });
});

describe('the annotation size', () => {
    it.each([[0, 1], [-3, 1], [1, 1], [4.4, 4], [4.5, 5], [24, 24], [25, 24], [900, 24]])('%d is clamped to %d', (size, expected) => {
        expect(clampedSize(size)).toBe(expected);
    });

    it.each([[null, 4], ['12', 12], ['0', 4], ['25', 4], ['3.5', 4], ['', 4]])('the stored %j starts at %d', (text, expected) => {
        expect(storedSize(text)).toBe(expected);
    });
});

describe('tool contexts and modes', () => {
    it.each([
        ['arrow', 'shapes', 'annotation'], ['line', 'shapes', 'annotation'], ['pen', 'markup', 'annotation'], ['obscure', 'markup', 'annotation'],
        ['emoji', 'emoji', 'annotation'], ['crop', 'image', 'image'], ['presentation', 'image', 'image'], ['select', null, 'annotation'],
        ['effect', null, null],
    ])('%s has the context %j in the %j mode', (tool, context, mode) => {
        expect(toolContext(tool)).toBe(context);
        expect(toolMode(tool)).toBe(mode);
    });

    it('put select and the drawing tools in the annotation panel, the framing tools in the image panel', () => {
        expect(panelTools('annotation', false)).toEqual(
            ['select', 'arrow', 'rect', 'ellipse', 'line', 'pen', 'number', 'text', 'emoji', 'highlight', 'obscure']);
        expect(panelTools('annotation', true)).toContain('shape');
        expect(panelTools('image', true)).toEqual(['crop', 'zoom', 'kenBurns', 'presentation']);
    });

    it.each([
        ['arrow', 'shapes', { colour: true, size: true, detail: null, effect: true }],
        ['shape', 'shapes', { colour: true, size: true, detail: 'shape', effect: true }],
        ['text', 'markup', { colour: true, size: true, detail: 'text', effect: true }],
        ['emoji', 'emoji', { colour: false, size: true, detail: null, effect: true }],
        ['obscure', 'markup', { colour: false, size: false, detail: 'obscure', effect: false }],
        ['zoom', 'image', { colour: false, size: false, detail: null, effect: false }],
        ['select', 'markup', { colour: true, size: true, detail: null, effect: true }],
        ['select', 'emoji', { colour: false, size: true, detail: null, effect: true }],
        ['effect', 'image', { colour: false, size: false, detail: null, effect: false }],
    ])('%s in the %s context shows %j', (tool, context, expected) => {
        expect(shownControls(tool, context as never)).toEqual(expected);
    });
});

describe('the status bar', () => {
    const idle: ProgressSnapshot = { uploadState: 'idle', uploadMessage: '', exportState: 'idle', exportMessage: '', activeExportId: null };

    it.each([
        [{}, 'export', 'idle', 'Ready', null],
        [{ uploadState: 'uploading', uploadMessage: 'Uploading…', exportState: 'queued', activeExportId: 'job-1' }, 'upload', 'uploading', 'Uploading…', null],
        [{ uploadState: 'complete', uploadMessage: 'Link copied', exportState: 'running', exportMessage: 'Exporting MP4…', activeExportId: 'job-1' },
            'export', 'uploading', 'Exporting MP4…', 'job-1'],
        [{ uploadState: 'complete', uploadMessage: 'Link copied' }, 'upload', 'complete', 'Link copied', null],
        [{ uploadState: 'error', uploadMessage: 'No network' }, 'upload', 'error', 'No network', null],
        [{ exportState: 'completed', exportMessage: 'Saved' }, 'export', 'complete', 'Saved', null],
        [{ exportState: 'failed', exportMessage: 'Disk full' }, 'export', 'error', 'Disk full', null],
        [{ exportState: 'cancelled', exportMessage: 'Cancelled', activeExportId: 'job-2' }, 'export', 'error', 'Cancelled', null],
        [{ exportState: 'queued', exportMessage: 'Waiting' }, 'export', 'uploading', 'Waiting', null],
    ] as const)('for %j shows the %s as %s: %s', (progress, shows, attribute, message, cancellable) => {
        const line = statusLine({ ...idle, ...progress });
        expect([line.shows, line.attribute, line.message, line.cancellable]).toEqual([shows, attribute, message, cancellable]);
    });

    it('gives the hint and the progress label of what it shows', () => {
        const upload = statusLine({ ...idle, uploadState: 'uploading', uploadMessage: 'Uploading…' });
        expect([upload.progressLabel, upload.hint]).toEqual(['Share upload', 'Keep editing or browse captures — your desktop will notify you.']);
        const exporting = statusLine({ ...idle, exportState: 'running', exportMessage: 'Exporting…' });
        expect([exporting.progressLabel, exporting.hint]).toEqual(['Local export', 'Keep editing. Interrupted jobs resume when the editor reopens.']);
        expect(statusLine({ ...idle, exportState: 'completed' }).hint).toBeNull();
    });
});

describe('the colour picker', () => {
    const viewport = { width: 1000, height: 700 };
    const picker = { width: 226, height: 380 };

    it.each([
        ['below the button when it fits', { x: 300, y: 100, width: 30, height: 28 }, { x: 300, y: 137 }],
        ['above it when it does not', { x: 300, y: 600, width: 30, height: 28 }, { x: 300, y: 211 }],
        ['never above the top margin', { x: 300, y: 320, width: 30, height: 28 }, { x: 300, y: 12 }],
        ['inside the right margin', { x: 900, y: 100, width: 30, height: 28 }, { x: 762, y: 137 }],
        ['inside the left margin', { x: 2, y: 100, width: 30, height: 28 }, { x: 12, y: 137 }],
    ])('opens %s', (_, button, expected) => {
        expect(pickerPosition(button, picker, viewport)).toEqual(expected);
    });

    it.each(['#ff0000', '#00ff00', '#0000ff', '#ff3b30', '#000000', '#ffffff', '#7cafc2'])('turns %s into brightness and back', (hex) => {
        expect(hsvToHex(hexToHsv(hex)!)).toBe(hex);
    });

    it('reads the hue from the angle and the saturation from the distance over the radius', () => {
        // 194 wide: the centre is 97, the radius 95.
        expect(wheelColourAt(97, 97, 194, 194)).toEqual({ h: 0, s: 0 });
        expect(wheelColourAt(192, 97, 194, 194)).toEqual({ h: 0, s: 1 });
        expect(wheelColourAt(97, 97 + 47.5, 194, 194)).toEqual({ h: 90, s: 0.5 });
        expect(wheelColourAt(0, 97, 194, 194).s).toBe(1);
        const marker = wheelMarker({ h: 180, s: 1, v: 1 }, 194, 194);
        expect([marker.x, Math.round(marker.y * 1000) / 1000]).toEqual([2, 97]);
    });

    it('paints the wheel inside its radius and one fading pixel beyond', () => {
        const pixels = new Uint8ClampedArray(194 * 194 * 4);
        paintWheel(pixels, 194, 194, 1);
        const at = (x: number, y: number) => Array.from(pixels.slice((y * 194 + x) * 4, (y * 194 + x) * 4 + 4));
        expect(at(0, 0)[3]).toBe(0);
        // Next to the centre the saturation is all but zero.
        expect(Math.min(...at(96, 96))).toBeGreaterThanOrEqual(250);
        const rim = at(191, 96);
        expect([rim[0], rim[3]]).toEqual([255, 255]);
        expect(Math.max(rim[1], rim[2])).toBeLessThan(8);
        const edge = at(192, 96)[3];
        expect(edge).toBeGreaterThan(0);
        expect(edge).toBeLessThan(255);
        expect(at(193, 96)[3]).toBe(0);
    });
});
