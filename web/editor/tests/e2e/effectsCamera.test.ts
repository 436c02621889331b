import type { Page } from './browser';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { AnnotationRecord } from '../../src/model/annotationDocument';
import { presetCanvas } from '../../src/model/presentation';
import { bundledHarness, type PageServer, pageSession, postedCommands } from './browser';
import { type CaptureEntry, type HostAnswers, openCanvasPage } from './canvasPage';

const session = pageSession();
let server: PageServer;
let harness: string;
let page: Page;

beforeAll(async () => {
    harness = await bundledHarness('canvasHarness.ts');
});

beforeEach(async () => {
    ({ server, page } = session);
    await page.setViewportSize({ width: 1000, height: 800 });
});

const marker: AnnotationRecord = { t: 'number', x: 100, y: 100, n: 1, c: '#ff0000', rad: 16 };
const redaction: AnnotationRecord = { t: 'obscure', x: 200, y: 150, w: 80, h: 60, style: 'solid', cx: 200, cy: 150 };

const stored = (records: AnnotationRecord[]) => JSON.stringify({ v: 6, history: [records], cursor: 0, assets: {} });

async function open(entries: CaptureEntry[], answers: HostAnswers = {}): Promise<void> {
    await openCanvasPage(page, server.origin, harness, entries, answers);
}

// Runs a method of the editor state or, with "canvas.", of the canvas.
async function call(method: string, ...args: unknown[]): Promise<void> {
    await page.evaluate(async ({ method, args }) => {
        const [owner, name] = method.startsWith('canvas.') ? [(window as any).canvas, method.slice(7)] : [(window as any).editor, method];
        await owner[name](...args);
    }, { method, args });
}

async function read<T>(expression: string): Promise<T> {
    return page.evaluate((text) => new Function('editor', 'canvas', `return (${text});`)((window as any).editor, (window as any).canvas), expression);
}

async function records(id: string): Promise<AnnotationRecord[]> {
    return read(`(canvas.cache.byId(${JSON.stringify(id)}) ?? { history: [[]], cursor: 0 }).history[canvas.cache.byId(${JSON.stringify(id)})?.cursor ?? 0]`);
}

async function click(x: number, y: number): Promise<void> {
    const box = await page.locator('#stage').boundingBox();
    await page.mouse.click(box!.x + x, box!.y + y);
}

// The captures persisted after the first `since` posted commands.
async function persistedIds(since: number): Promise<string[]> {
    return (await postedCommands(page)).slice(since).map((text) => JSON.parse(String(text))).filter((command) => command.a === 'persist').map((command) => command.id);
}

describe('effects', () => {
    it('an armed effect waits for an annotation, refuses a redaction, and applies and removes on a click', async () => {
        await open([{ id: 'a' }], { documents: { a: stored([marker, redaction]) } });
        await call('armEffect', 'bounceGlow');
        expect(await read('editor.toast')).toBe('Bounce + glow armed — click an annotation.');

        await click(360, 40);
        expect(await read('editor.toast')).toBe('Choose an annotation — effects do not apply to the screenshot itself.');
        expect(await read('[editor.activeTool, editor.camera.armedEffect]')).toEqual(['effect', 'bounceGlow']);

        await click(240, 180);
        expect(await read('editor.toast')).toBe('Locked annotations can only be selected or deleted.');
        expect(await read('editor.activeTool')).toBe('effect');

        await click(100, 100);
        expect(await records('a')).toEqual([{ fx: 'bounceGlow', ...marker }, redaction]);
        expect(await read('editor.toast')).toBe('Bounce + glow added — this screenshot will save as a GIF.');
        expect(await read('[editor.activeTool, editor.camera.armedEffect, editor.canDelete]')).toEqual(['select', '', true]);
        expect(await read('canvas.scene.effects.getChildren().length')).toBe(1);
        expect(await read('canvas.animationExport().duration')).toBe(2.3);

        await call('armEffect', 'remove');
        expect(await read('editor.toast')).toBe('Click an annotation to remove its effect.');
        await click(100, 100);
        expect(await records('a')).toEqual([marker, redaction]);
        expect(await read('editor.toast')).toBe('Effect removed.');
        expect(await read('canvas.scene.effects.getChildren().length')).toBe(0);
    });

    it('confetti shows 24 copies, and a bouncing annotation is dimmed until its effect goes', async () => {
        await open([{ id: 'a' }], { documents: { a: stored([{ fx: 'confettiBurst', ...marker }, { fx: 'screenBounce', t: 'number', x: 300, y: 200, n: 2, c: '#00ff00', rad: 16 }]) } });
        expect(await read('canvas.scene.effects.getChildren().length')).toBe(25);
        expect(await read('canvas.scene.nodes()[1].opacity()')).toBe(0.01);
        await call('undo');
        await call('armEffect', 'remove');
        await click(300, 200);
        expect(await read('canvas.scene.nodes()[1].opacity()')).toBe(1);
        expect(await read('canvas.scene.effects.getChildren().length')).toBe(24);
    });
});

describe('camera motion', () => {
    it('a Ken Burns target removes the crash zoom, and a crash-zoom target removes Ken Burns', async () => {
        await open([{ id: 'a' }]);
        await call('chooseTool', 'zoom');
        await call('cameraCommand', 'zoom:confirm');
        expect(await read('editor.toast')).toBe('Zoom target 1 added. Frame the next destination or press Escape.');
        // The first guide is 0.58 of the canvas, centred.
        expect(await records('a')).toEqual([{ t: 'crashZoom', crops: [{ x: 84, y: 63, w: 232, h: 174 }], speed: 1.35, crash: 0.78, shake: 0.52 }]);
        expect(await read('canvas.scene.openedGuide.label.text()')).toBe('ZOOM 2 · 158 × 118');
        // The next target is framed on the view the sequence ends with: 300 ÷ 174 times closer.
        expect(await read('canvas.scene.cameraLayers().map((layer) => layer.scaleX())')).toEqual(Array(3).fill(300 / 174));
        // A smaller window keeps that view.
        await page.locator('#stageWrap').evaluate((wrap) => { wrap.style.width = '200px'; });
        await expect.poll(() => read('canvas.scene.scale')).toBe(0.5);
        expect(await read('canvas.scene.cameraLayers().map((layer) => layer.scaleX())')).toEqual(Array(3).fill(300 / 174));
        expect(await read('canvas.scene.openedGuide.label.text()')).toBe('ZOOM 2 · 158 × 118');

        await call('chooseTool', 'kenBurns');
        await call('cameraCommand', 'kenBurns:confirm');
        expect(await read('editor.toast')).toBe('Ken Burns target set. Crash zoom is off for this screenshot.');
        expect(await records('a')).toEqual([{ t: 'kenBurns', target: { x: 64, y: 48, w: 272, h: 204 }, speed: 1, acceleration: 0.5 }]);
        expect(await read('[editor.activeTool, editor.hasKenBurns, editor.crashZoomCount]')).toEqual(['select', true, 0]);
        await call('chooseTool', 'arrow');
        expect(await read('canvas.scene.annotations.scaleX()')).toBe(1);

        await call('chooseTool', 'zoom');
        await call('cameraCommand', 'zoom:confirm');
        expect((await records('a')).map((record) => record.t)).toEqual(['crashZoom']);
        expect(await read('[editor.hasKenBurns, editor.crashZoomCount]')).toEqual([false, 1]);
    });

    it('four targets complete the sequence and a fifth cannot be framed', async () => {
        await open([{ id: 'a' }]);
        await call('chooseTool', 'zoom');
        for (let i = 0; i < 4; ++i)
            await call('cameraCommand', 'zoom:confirm');
        expect(await read('editor.toast')).toBe('Zoom target 4 added. Sequence complete.');
        expect(await read('[editor.activeTool, editor.crashZoomCount]')).toEqual(['select', 4]);
        await call('chooseTool', 'zoom');
        expect(await read('editor.toast')).toBe('Crash zoom already has four targets.');
        expect(await read('[editor.activeTool, canvas.scene.openedGuide]')).toEqual(['select', null]);
    });

    it('too small a frame is refused and framing goes on', async () => {
        await open([{ id: 'a' }]);
        await call('chooseTool', 'zoom');
        await read('canvas.scene.openedGuide.setBox({ x: 10, y: 10, w: 20, h: 100 })');
        await call('cameraCommand', 'zoom:confirm');
        expect(await read('editor.toast')).toBe('Frame a larger zoom destination.');
        expect(await read('[editor.activeTool, editor.crashZoomCount]')).toEqual(['zoom', 0]);
    });

    it('a crop that excludes every target removes the crash zoom', async () => {
        await open([{ id: 'a' }]);
        await call('chooseTool', 'zoom');
        await read('canvas.scene.openedGuide.setBox({ x: 20, y: 20, w: 60, h: 60 })');
        await call('cameraCommand', 'zoom:confirm');
        await call('chooseTool', 'crop');
        await read('canvas.scene.openedGuide.setBox({ x: 200, y: 150, w: 150, h: 120 })');
        await call('applyCrop');
        expect(await records('a')).toEqual([{ t: 'crop', x: 200, y: 150, w: 150, h: 120 }]);
        expect(await read('editor.crashZoomCount')).toBe(0);
    });

    it('the preview moves the picture and the annotations together, and a tool change resets it', async () => {
        await open([{ id: 'a' }], { documents: { a: stored([marker]) } });
        await call('cameraCommand', 'zoom:preview');
        expect(await read('editor.toast')).toBe('Add at least one zoom target first.');
        await call('chooseTool', 'zoom');
        await call('cameraCommand', 'zoom:confirm');
        // The run lasts under a second, so it is watched from the page, frame by frame: a slow
        // machine's round trips would otherwise miss it. The tool changes in the middle of it.
        const run = await page.evaluate(() => new Promise<{ frames: number[][]; after: number[][] }>((resolve) => {
            const { editor, canvas } = window as any;
            const layers = () => canvas.scene.cameraLayers() as { scaleX(): number; rotation(): number; x(): number }[];
            const frames: number[][] = [];
            const started = performance.now();
            const sample = () => {
                frames.push(layers().map((layer) => layer.scaleX()));
                if (frames[frames.length - 1][0] <= 1.2 && performance.now() - started < 5000) {
                    requestAnimationFrame(sample);
                    return;
                }
                editor.chooseTool('arrow');
                // A frame later, to see that no step of the run is still pending.
                requestAnimationFrame(() => resolve({ frames, after: layers().map((layer) => [layer.scaleX(), layer.rotation(), layer.x()]) }));
            };
            editor.cameraCommand('zoom:preview');
            requestAnimationFrame(sample);
        }));
        expect(Math.max(...run.frames.map((scales) => scales[0]))).toBeGreaterThan(1.2);
        expect(run.frames.filter((scales) => new Set(scales).size !== 1)).toEqual([]);
        expect(run.after).toEqual([[1, 0, 0], [1, 0, 0], [1, 0, 0]]);
    });

    it('removing says when there is nothing to remove', async () => {
        await open([{ id: 'a' }]);
        await call('cameraCommand', 'zoom:remove');
        expect(await read('editor.toast')).toBe('This screenshot has no crash zoom.');
        await call('cameraCommand', 'kenBurns:remove');
        expect(await read('editor.toast')).toBe('This screenshot has no Ken Burns effect.');
        await call('chooseTool', 'kenBurns');
        await call('cameraCommand', 'kenBurns:confirm');
        await call('cameraCommand', 'kenBurns:remove');
        expect(await read('editor.toast')).toBe('Ken Burns removed.');
        expect(await records('a')).toEqual([]);
    });
});

describe('presentation canvas', () => {
    it('frames a 400 × 300 still on 528 × 428 with the annotations at (64, 64)', async () => {
        await open([{ id: 'a' }], { documents: { a: stored([marker]) } });
        await call('editPresentation', { kind: 'enabled', on: true });
        expect(await read('editor.toast')).toBe('Rainbow presentation canvas applied.');
        expect(await read('[canvas.scene.stage.width(), canvas.scene.stage.height()]')).toEqual([528, 428]);
        expect(await read('canvas.scene.annotations.position()')).toEqual({ x: 64, y: 64 });
        expect(await records('a')).toEqual([presetCanvas('rainbow'), marker]);
        expect(await read('editor.presentation.canvas.preset')).toBe('rainbow');
        expect(await read('canvas.exportRectangle()')).toEqual({ w: 528, h: 428, px: 64, py: 64 });

        await call('editPresentation', { kind: 'enabled', on: false });
        expect(await read('editor.toast')).toBe('Presentation canvas removed. Original capture unchanged.');
        expect(await read('[canvas.scene.stage.width(), canvas.scene.annotations.x()]')).toEqual([400, 0]);
        expect(await records('a')).toEqual([marker]);
    });

    it('applying to all counts the stills that changed', async () => {
        const sunset = presetCanvas('sunset') as unknown as AnnotationRecord;
        await open([{ id: 'a' }, { id: 'b' }, { id: 'c' }, { id: 'v', kind: 'video' }], { documents: { b: stored([marker]), c: stored([sunset, redaction]) } });
        await call('applyPresentationToAll');
        expect(await read('editor.toast')).toBe('Turn on a presentation canvas before applying it to all images.');
        await call('editPresentation', { kind: 'enabled', on: true });
        await call('applyPresentationToAll');
        expect(await read('editor.toast')).toBe('Presentation canvas applied to 2 images.');
        const rainbow = presetCanvas('rainbow');
        expect(await records('b')).toEqual([rainbow, marker]);
        expect(await records('c')).toEqual([rainbow, redaction]);
        expect(await read('canvas.cache.byId("v")')).toBeUndefined();
        await call('applyPresentationToAll');
        expect(await read('editor.toast')).toBe('Every image already has this presentation canvas.');
    });

    it('a still whose document never arrives is neither counted nor persisted', async () => {
        await open([{ id: 'a' }, { id: 'b' }, { id: 'c' }], { documents: { b: stored([marker]) }, silentDocuments: ['c'] });
        await call('editPresentation', { kind: 'enabled', on: true });
        const before = (await postedCommands(page)).length;
        await call('applyPresentationToAll');
        expect(await read('editor.toast')).toBe('Presentation canvas applied to 1 image.');
        expect(await persistedIds(before)).toEqual(['b']);
        expect(await read('canvas.cache.isProvisional("c")')).toBe(true);
    });
});
