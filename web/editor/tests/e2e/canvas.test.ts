import type { Browser, BrowserContext, Page } from './browser';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { AnnotationRecord } from '../../src/model/annotationDocument';
import { bundledHarness, launchBrowser, type PageServer, postedCommands, servePage } from './browser';
import { type CanvasOptions, type CaptureEntry, type HostAnswers, openCanvasPage } from './canvasPage';

let browser: Browser;
let server: PageServer;
let harness: string;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
    [browser, server, harness] = await Promise.all([launchBrowser(), servePage(), bundledHarness('canvasHarness.ts')]);
});

afterAll(async () => {
    await browser?.close();
    await server?.close();
});

beforeEach(async () => {
    context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
    page = await context.newPage();
});

afterEach(async () => {
    await postedCommands(page);
    await context.close();
});

async function openCanvas(entries: CaptureEntry[], answers: HostAnswers = {}, options: CanvasOptions = {}): Promise<void> {
    await openCanvasPage(page, server.origin, harness, entries, answers, options);
}

async function records(id: string): Promise<AnnotationRecord[]> {
    return page.evaluate((captureId) => {
        const document = (window as any).canvas.cache.byId(captureId);
        return document ? document.history[document.cursor] : [];
    }, id);
}

async function editorMember<T>(name: string): Promise<T> {
    return page.evaluate((member) => (window as any).editor[member], name);
}

async function call(method: string, ...args: unknown[]): Promise<void> {
    await page.evaluate(({ method, args }) => (window as any).editor[method](...args), { method, args });
}

// Page position of a point in canvas space; the capture shows at scale 1.
async function onPage(x: number, y: number): Promise<{ x: number; y: number }> {
    const box = await page.locator('#stage').boundingBox();
    return { x: box!.x + x, y: box!.y + y };
}

async function drag(from: [number, number], to: [number, number]): Promise<void> {
    const start = await onPage(...from);
    const end = await onPage(...to);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move((start.x + end.x) / 2, (start.y + end.y) / 2, { steps: 3 });
    await page.mouse.move(end.x, end.y, { steps: 3 });
    await page.mouse.up();
}

async function click(x: number, y: number): Promise<void> {
    const point = await onPage(x, y);
    await page.mouse.click(point.x, point.y);
}

async function deliver(type: string, args: unknown[]): Promise<void> {
    await page.evaluate(({ type, args }) => (window as any).deliver(type, args), { type, args });
}

async function persisted(): Promise<{ id: string; doc: string }[]> {
    return (await postedCommands(page)).map((text) => JSON.parse(String(text))).filter((command) => command.a === 'persist');
}

function documentWith(records: AnnotationRecord[]): string {
    return JSON.stringify({ v: 6, history: [records], cursor: 0, assets: {} });
}

const annotationsOf = (list: AnnotationRecord[]) => list.filter((record) => record.t !== 'crop');

describe('drawing with each tool', () => {
    // Drags from (100, 80); the long drag ends at (220, 170), the short one 2 pixels away.
    const cases: { tool: string; drawn: AnnotationRecord }[] = [
        { tool: 'arrow', drawn: { t: 'arrow', p: [100, 80, 220, 170], c: '#ff453a', k: 1 } },
        { tool: 'rect', drawn: { t: 'rect', x: 100, y: 80, w: 120, h: 90, c: '#ff453a', sw: 4, r: 0 } },
        { tool: 'ellipse', drawn: { t: 'ellipse', x: 160, y: 125, rx: 60, ry: 45, c: '#ff453a', sw: 4, r: 0 } },
        { tool: 'shape', drawn: { t: 'shape', x: 100, y: 80, kind: 'star', w: 120, h: 90, c: '#ff453a', sw: 4, r: 0 } },
        { tool: 'obscure', drawn: { t: 'obscure', x: 100, y: 80, w: 120, h: 90, style: 'pixelate', cx: 100, cy: 80 } },
    ];

    it.each(cases)('$tool: a drag makes the annotation and a short one makes nothing', async ({ tool, drawn }) => {
        await openCanvas([{ id: 'a' }], {}, { experimental: true });
        // The canvas starts on the arrow, and choosing the active tool again would leave it.
        await call('chooseTool', 'select');
        await call('chooseTool', tool);
        await drag([100, 80], [102, 82]);
        expect(await records('a')).toEqual([]);
        await drag([100, 80], [220, 170]);
        expect(await records('a')).toEqual([drawn]);
    });

    it.each(['line', 'pen', 'highlight'])('%s keeps the pointer\'s path and makes nothing of a short drag', async (tool) => {
        await openCanvas([{ id: 'a' }]);
        await call('chooseTool', tool);
        await drag([100, 80], [101, 82]);
        expect(await records('a')).toEqual([]);
        await drag([100, 80], [220, 170]);
        const [line] = await records('a');
        expect(line).toMatchObject({ t: tool, x: 0, y: 0, c: '#ff453a', sw: tool === 'highlight' ? 20 : 4, sx: 1, sy: 1 });
        const points = line.pts as number[];
        expect(points.slice(0, 2)).toEqual([100, 80]);
        expect(points.slice(-2)).toEqual([220, 170]);
        expect(points.length).toBe(tool === 'line' ? 4 : 14);
    });

    it('refuses a native drag-and-drop from the canvas, which would swallow the release that ends a shape', async () => {
        await openCanvas([{ id: 'a' }]);
        const refused = await page.locator('#stage canvas').first().evaluate((canvas) => {
            const event = new DragEvent('dragstart', { bubbles: true, cancelable: true });
            canvas.dispatchEvent(event);
            return event.defaultPrevented;
        });
        expect(refused).toBe(true);
    });

    it('a click with the text tool opens a 260-wide box there and the typed text is committed', async () => {
        await openCanvas([{ id: 'a' }]);
        await call('chooseTool', 'text');
        await click(50, 40);
        const area = page.locator('textarea.annotationTextEditor');
        await area.waitFor();
        expect(await area.evaluate((element: HTMLTextAreaElement) => element.style.width)).toBe('260px');
        await area.fill('Look here  ');
        await area.press('Control+Enter');
        expect(await records('a')).toEqual([
            expect.objectContaining({ t: 'text', x: 50, y: 40, s: 'Look here', w: 260, c: '#ff453a', fs: 18, f: 'Helvetica', v: 'plain' }),
        ]);
        expect(await area.count()).toBe(0);
    });

    it('a text box left empty is removed, and Ctrl-W inside it closes the editor', async () => {
        await openCanvas([{ id: 'a' }]);
        await call('chooseTool', 'text');
        await drag([20, 20], [200, 60]);
        const area = page.locator('textarea.annotationTextEditor');
        expect(await area.evaluate((element: HTMLTextAreaElement) => element.style.width)).toBe('180px');
        await area.press('Control+w');
        expect((await postedCommands(page)).filter((text) => String(text).includes('"cancel"'))).toEqual(['{"a":"cancel","v":1}']);
        await area.press('Escape');
        expect(await records('a')).toEqual([]);
    });
});

describe('choosing tools', () => {
    it('toggles back to select, refuses shapes without the feature and framing tools on recordings', async () => {
        await openCanvas([{ id: 'a' }, { id: 'v', kind: 'video' }]);
        const steps: { command: [string, ...string[]]; tool: string; toast?: string; hint?: string }[] = [
            { command: ['chooseTool', 'rect'], tool: 'rect', hint: 'Drag on the image to draw.' },
            { command: ['chooseTool', 'rect'], tool: 'select', hint: 'Click a shape to move or resize it. Arrows get draggable endpoints.' },
            { command: ['chooseTool', 'select'], tool: 'select' },
            { command: ['chooseTool', 'emoji'], tool: 'emoji', hint: 'Click the image, then choose an emoji or synced sticker from the system.' },
            { command: ['chooseTool', 'shape'], tool: 'emoji', toast: 'Shapes is available when Experimental tools is enabled for your account.' },
            { command: ['chooseTool', 'crop'], tool: 'crop' },
            { command: ['showOlder'], tool: 'select' },
            { command: ['chooseTool', 'kenBurns'], tool: 'select', toast: 'Ken Burns is available for images.' },
        ];
        for (const step of steps) {
            // The state is read with the command: a toast goes after four seconds, which a loaded
            // machine can take between two calls into the page.
            const state = await page.evaluate(async ([method, ...args]) => {
                const editor = (window as any).editor;
                await editor[method](...args);
                return { tool: editor.activeTool, toast: editor.toast, hint: editor.hint };
            }, step.command);
            expect(state.tool, step.command.join(' ')).toBe(step.tool);
            if (step.toast)
                expect(state.toast).toBe(step.toast);
            if (step.hint)
                expect(state.hint).toBe(step.hint);
        }
        expect(await page.locator('#stage').evaluate((element: HTMLElement) => element.style.cursor)).toBe('default');
    });
});

describe('cropping', () => {
    async function cropTo(box: { x: number; y: number; w: number; h: number }): Promise<string> {
        await call('chooseTool', 'crop');
        await page.evaluate((b) => (window as any).canvas.scene.openedGuide.setBox(b), box);
        await call('applyCrop');
        return editorMember<string>('toast');
    }

    it('refuses a thin box and the whole image, and closes the guide either way', async () => {
        await openCanvas([{ id: 'a' }]);
        expect(await cropTo({ x: 10, y: 10, w: 7, h: 200 })).toBe('Drag a larger area to crop.');
        expect(await editorMember('activeTool')).toBe('select');
        expect(await page.evaluate(() => (window as any).canvas.scene.openedGuide)).toBeNull();
        expect(await cropTo({ x: 0.4, y: 0, w: 399.5, h: 300 })).toBe('That selection already matches the image.');
        expect(await records('a')).toEqual([]);
    });

    it('accumulates two crops in full-image space and a reset puts every annotation back on its pixel', async () => {
        const drawn: AnnotationRecord[] = [
            { t: 'arrow', p: [50, 60, 150, 160], c: '#ff453a', k: 1 },
            { t: 'rect', x: 120, y: 100, w: 40, h: 30, c: '#ffffff', sw: 4, r: 0 },
            { t: 'obscure', x: 200, y: 150, w: 50, h: 40, style: 'solid', cx: 200, cy: 150 },
        ];
        await openCanvas([{ id: 'a' }], { documents: { a: documentWith(drawn) } });
        expect(await cropTo({ x: 10.6, y: 20, w: 299.2, h: 200 })).toBe('Cropped to 300 × 200. Undo restores the previous bounds.');
        expect(await cropTo({ x: 5, y: 5, w: 240, h: 160 })).toBe('Cropped to 240 × 160. Undo restores the previous bounds.');
        const cropped = await records('a');
        expect(cropped[0]).toEqual({ t: 'crop', x: 15, y: 25, w: 240, h: 160 });
        expect(annotationsOf(cropped)).toEqual([
            { t: 'arrow', p: [35, 35, 135, 135], c: '#ff453a', k: 1 },
            { t: 'rect', x: 105, y: 75, w: 40, h: 30, c: '#ffffff', sw: 4, r: 0 },
            { t: 'obscure', x: 185, y: 125, w: 50, h: 40, style: 'solid', cx: 200, cy: 150 },
        ]);
        expect(await page.locator('#stage canvas').first().evaluate((element: HTMLCanvasElement) => [element.width, element.height])).toEqual([240, 160]);
        await call('resetCrop');
        expect(await editorMember('toast')).toBe('Restored the original 400 × 300 bounds.');
        expect(await records('a')).toEqual(drawn);
        await call('resetCrop');
        expect(await editorMember('toast')).toBe('This image is already at its original bounds.');
    });

    it('moves the guide\'s edges with its handles, inside the canvas', async () => {
        await openCanvas([{ id: 'a' }]);
        await call('chooseTool', 'crop');
        // Pressed 2 pixels inside the corner handle, which follows the pointer at that offset.
        await drag([398, 298], [248, 178]);
        await drag([0, 0], [-40, 30]);
        expect(await page.evaluate(() => (window as any).canvas.scene.openedGuide.current)).toEqual({ x: 0, y: 30, w: 250, h: 150 });
    });
});

describe('numbers, picks and redactions', () => {
    it('numbers one more than the largest on the canvas', async () => {
        const numbers = [1, 2, 5].map((n, i) => ({ t: 'number', x: 40 + 60 * i, y: 40, n, c: '#2563eb', rad: 14 }));
        await openCanvas([{ id: 'a' }], { documents: { a: documentWith(numbers) } });
        await call('chooseTool', 'number');
        await click(300, 200);
        expect((await records('a')).map((record) => record.n)).toEqual([1, 2, 5, 6]);
        expect((await records('a'))[3]).toEqual({ t: 'number', x: 300, y: 200, n: 6, c: '#ff453a', rad: 28 });
        await call('chooseTool', 'select');
        for (const [x, y] of [[300, 200], [160, 40]]) {
            await click(x, y);
            expect(await editorMember('selectedNumber')).toBeGreaterThan(4);
            await call('deleteSelected');
        }
        await call('chooseTool', 'number');
        await click(300, 250);
        expect((await records('a')).map((record) => record.n)).toEqual([1, 2, 3]);
    });

    it('cascades several picks after one click and refuses a pick for another capture', async () => {
        await openCanvas([{ id: 'a' }, { id: 'b' }]);
        await call('chooseTool', 'emoji');
        await click(150, 120);
        const picker = (await postedCommands(page)).map((text) => JSON.parse(String(text))).find((command) => command.a === 'picker');
        const stage = await page.locator('#stage').boundingBox();
        expect(picker).toEqual({ a: 'picker', i: 0, x: stage!.x + 150, y: stage!.y + 120, w: 2, h: 2, v: 1 });
        expect(await editorMember('toast')).toBe('Choose an emoji or sticker in the system picker.');
        for (let i = 0; i < 3; i += 1)
            await deliver('picked', [0, { kind: 'emoji', text: '🎉' }]);
        await expect.poll(async () => (await records('a')).length).toBe(3);
        const placed = await records('a');
        expect(placed.map((record) => [Number(record.x) - Number(placed[0].x), Number(record.y) - Number(placed[0].y)])).toEqual([[0, 0], [14, 14], [28, 28]]);
        expect(placed[0]).toMatchObject({ t: 'emoji', s: '🎉', fs: 96 });
        await deliver('picked', [1, { kind: 'emoji', text: '🎉' }]);
        await expect.poll(() => editorMember('toast')).toBe('The emoji or sticker was not inserted because the capture changed.');
        expect(await records('a')).toHaveLength(3);
    });

    it('selects and deletes a redaction but never moves it', async () => {
        await openCanvas([{ id: 'a' }]);
        await call('chooseTool', 'obscure');
        await drag([100, 100], [200, 160]);
        await call('chooseTool', 'select');
        await click(150, 130);
        expect(await editorMember('canDelete')).toBe(true);
        expect(await page.evaluate(() => (window as any).canvas.scene.chrome.outline.visible())).toBe(true);
        const before = await records('a');
        await drag([150, 130], [250, 230]);
        expect(await records('a')).toEqual(before);
        await call('deleteSelected');
        expect(await records('a')).toEqual([]);
        expect(await editorMember('canDelete')).toBe(false);
    });

    it('leaves nothing of an annotation or its handles on the screen once the last one is deleted', async () => {
        await openCanvas([{ id: 'a' }]);
        // Opaque pixels on the canvases of the annotations and of the selection chrome.
        const inked = () => page.evaluate(() => {
            const { scene } = (window as any).canvas;
            return [scene.annotations, scene.overlay].map((layer) => {
                const canvas: HTMLCanvasElement = layer.getCanvas()._canvas;
                if (canvas.width === 0 || canvas.height === 0)
                    return 0;
                const pixels = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
                let count = 0;
                for (let i = 3; i < pixels.length; i += 4)
                    count += pixels[i] > 0 ? 1 : 0;
                return count;
            });
        });
        await call('chooseTool', 'rect');
        await drag([100, 80], [220, 170]);
        await call('chooseTool', 'select');
        await click(100, 125);
        await expect.poll(async () => (await inked()).every((count) => count > 0)).toBe(true);
        await call('deleteSelected');
        expect(await records('a')).toEqual([]);
        await expect.poll(inked).toEqual([0, 0]);
    });

    it('moves a selected arrow by its end point and undoes and redoes the change', async () => {
        await openCanvas([{ id: 'a' }], { documents: { a: documentWith([{ t: 'arrow', p: [50, 50, 150, 100], c: '#ff453a', k: 1 }]) } });
        await call('chooseTool', 'select');
        await click(100, 75);
        await drag([150, 100], [200, 220]);
        expect(await records('a')).toEqual([{ t: 'arrow', p: [50, 50, 200, 220], c: '#ff453a', k: 1 }]);
        await drag([100, 110], [120, 130]);
        expect(await records('a')).toEqual([{ t: 'arrow', p: [70, 70, 220, 240], c: '#ff453a', k: 1 }]);
        await call('undo');
        await call('undo');
        expect(await records('a')).toEqual([{ t: 'arrow', p: [50, 50, 150, 100], c: '#ff453a', k: 1 }]);
        expect(await editorMember('canUndo')).toBe(false);
        await call('redo');
        expect(await records('a')).toEqual([{ t: 'arrow', p: [50, 50, 200, 220], c: '#ff453a', k: 1 }]);
    });
});

describe('the selection handles', () => {
    it('are made at the first selection, at the size on screen the fit gives them', async () => {
        // Shown at half its size: an end point 7 pixels wide on the screen has a radius of 14 on the capture.
        const arrow = { t: 'arrow', p: [100, 100, 400, 300], c: '#ff453a', k: 1 };
        await openCanvas([{ id: 'a' }], { documents: { a: documentWith([arrow]) } }, { image: { w: 1800, h: 1400 } });
        const handles = () => page.evaluate(() => (window as any).canvas.scene.overlay.getChildren()
            .map((node: any) => [node.getClassName(), node.visible(), node.getAttr('radius') ?? null]));
        expect(await handles()).toEqual([]);
        await call('chooseTool', 'select');
        await click(125, 100);
        expect(await editorMember('canDelete')).toBe(true);
        expect(await handles()).toEqual([['Transformer', true, null], ['Rect', false, null], ['Circle', true, 14], ['Circle', true, 14]]);
    });
});

describe('transforms', () => {
    // Each record scaled by (2, 1.5) as the transformer leaves it, then normalised by its kind.
    const cases: { before: AnnotationRecord; after: AnnotationRecord }[] = [
        { before: { t: 'arrow', p: [50, 50, 150, 100], c: '#ff453a', k: 1 }, after: { t: 'arrow', p: [100, 75, 300, 150], c: '#ff453a', k: 1 } },
        {
            before: { t: 'shape', x: 10, y: 10, kind: 'star', w: 100, h: 50, c: '#ff453a', sw: 4, r: 0 },
            after: { t: 'shape', x: 10, y: 10, kind: 'star', w: 200, h: 75, c: '#ff453a', sw: 4, r: 0 },
        },
        {
            before: { t: 'text', x: 10, y: 10, s: 'Hi', w: 100, h: 25, c: '#ffffff', fs: 20, f: 'Helvetica', v: 'plain', r: 0 },
            after: { t: 'text', x: 10, y: 10, s: 'Hi', w: 200, h: 25, c: '#ffffff', fs: 20, f: 'Helvetica', v: 'plain', r: 0 },
        },
        { before: { t: 'number', x: 40, y: 40, n: 1, c: '#2563eb', rad: 14 }, after: { t: 'number', x: 40, y: 40, n: 1, c: '#2563eb', rad: 28 } },
        {
            before: { t: 'rect', x: 5, y: 5, w: 40, h: 30, c: '#ffffff', sw: 4, r: 0 },
            after: { t: 'rect', x: 5, y: 5, w: 80, h: 45, c: '#ffffff', sw: 4, r: 0 },
        },
        {
            before: { t: 'line', x: 0, y: 0, pts: [0, 0, 10, 10], c: '#ffffff', sw: 4, sx: 1, sy: 1 },
            after: { t: 'line', x: 0, y: 0, pts: [0, 0, 10, 10], c: '#ffffff', sw: 4, sx: 2, sy: 1.5 },
        },
    ];

    it.each(cases)('$before.t', async ({ before, after }) => {
        await openCanvas([{ id: 'a' }], { documents: { a: documentWith([before]) } });
        await page.evaluate(() => {
            const [node] = (window as any).canvas.scene.nodes();
            node.scale({ x: 2, y: 1.5 });
            node.fire('transformend');
        });
        expect(await records('a')).toEqual([after]);
        expect(await page.evaluate(() => (window as any).canvas.scene.nodes().length)).toBe(1);
    });
});

describe('showing captures', () => {
    it.each([
        { answer: { error: 'capture file is missing' } as const, hint: 'capture file is missing' },
        { answer: { url: '' }, hint: 'could not load capture' },
        { answer: { url: 'data:image/png;base64,bm90IGEgcGljdHVyZQ==' }, hint: 'could not decode capture' },
    ])('a failed picture says "$hint"', async ({ answer, hint }) => {
        await openCanvas([{ id: 'a' }, { id: 'b' }], { pictures: { b: answer } });
        await call('showOlder');
        expect(await editorMember('hint')).toBe(hint);
        expect(await editorMember('hintShown')).toBe(true);
        expect(await page.evaluate(() => (window as any).canvas.scene.background.getChildren().length)).toBe(0);
        await call('showNewer');
        expect(await editorMember('hintShown')).toBe(false);
        expect(await page.evaluate(() => (window as any).canvas.scene.background.getChildren().length)).toBe(1);
    });

    it('gives up on a picture the host never sends after 5 seconds, and says so with the editor ready for another capture', async () => {
        await openCanvas([{ id: 'a' }], { pictures: { a: 'silent' } });
        expect(await editorMember('hint')).toBe('Editor failed: host did not return the capture');
        expect(await editorMember('ready')).toBe(true);
    });

    it('fails a pending picture of a capture that left the library', async () => {
        await openCanvas([]);
        expect(await editorMember('hint')).toBe('No captures yet.');
        const message = await page.evaluate(async () => {
            const h = (window as any).velmoxCanvas;
            const pictures = new h.CapturePictures();
            const waiting = pictures.request({ id: 'gone', file: '' });
            pictures.retain(['other']);
            return waiting.then(() => 'shown', (error: Error) => error.message);
        });
        expect(message).toBe('capture library changed');
    });

    it('stores nothing for a capture whose picture failed, and leaves the one before as it was', async () => {
        const arrowDocument = documentWith([{ t: 'arrow', p: [10, 10, 100, 100], c: '#ff453a', k: 1 }]);
        await openCanvas([{ id: 'a' }, { id: 'b' }], { documents: { a: arrowDocument }, pictures: { b: { error: 'capture file is missing' } } });
        await call('showOlder');
        await drag([100, 80], [220, 170]);
        await call('chooseTool', 'number');
        await click(50, 50);
        await call('undo');
        const stored = await persisted();
        expect(stored.filter((command) => command.id === 'b')).toEqual([]);
        expect(stored.filter((command) => command.id === 'a').map((command) => command.doc)).toEqual([arrowDocument]);
        expect(await page.evaluate(() => (window as any).canvas.scene.nodes().length)).toBe(0);
    });

    it('follows library updates, deletions and thumbnails and passes them on to the page', async () => {
        await openCanvas([{ id: 'a' }, { id: 'b' }, { id: 'c' }], {}, { startIndex: 1 });
        await page.evaluate(() => {
            const events: unknown[] = [];
            (window as any).pageEvents = events;
            const root = document.querySelector('.velmoxEditor')!;
            for (const name of ['velmox:capture-deleted', 'velmox:thumbnail'])
                root.addEventListener(name, (event) => events.push([name, (event as CustomEvent).detail]));
        });
        await deliver('captureDeleted', ['a', null]);
        await expect.poll(() => editorMember('currentCapture')).toBe(0);
        await deliver('captureDeleted', ['c', 'capture is protected']);
        await expect.poll(() => editorMember('toast')).toBe('capture is protected');
        await deliver('thumbnail', ['b', 'data:image/png;base64,AA==', null]);
        await deliver('captureDeleted', ['b', null]);
        await expect.poll(() => editorMember('capturedAt')).toBe('c');
        expect(await page.evaluate(() => (window as any).pageEvents)).toEqual([
            ['velmox:capture-deleted', { id: 'a', error: null }],
            ['velmox:capture-deleted', { id: 'c', error: 'capture is protected' }],
            ['velmox:thumbnail', { id: 'b', url: 'data:image/png;base64,AA==', error: null }],
            ['velmox:capture-deleted', { id: 'b', error: null }],
        ]);
        expect(await editorMember('captureCount')).toBe(1);
    });
});
