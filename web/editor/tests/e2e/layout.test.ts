import type { Page } from './browser';
import { beforeEach, describe, expect, it } from 'vitest';
import type { EditorBootstrap } from '../../src/model/bootstrap';
import { fillTemplate } from '../../src/protocol/fakeHost';
import { hostScripts, installFakeHost, type PageServer, pageSession, postedCommands, sendNativeEvent } from './browser';
import { entry, nativeRecord } from './records';

const session = pageSession();
let server: PageServer;
let page: Page;
let pageErrors: string[];

beforeEach(() => {
    ({ server, page, pageErrors } = session);
});

// A host that answers `doc` with no document and `image` with a grey picture of the capture's
// size, drawn in the page.
async function installPictureHost(record: EditorBootstrap): Promise<void> {
    await installFakeHost(page, record);
    const deliver = fillTemplate(hostScripts.event, 'envelope');
    const sizes = Object.fromEntries(record.library.map((item) => [item.id, [item.w, item.h]]));
    await page.addInitScript({
        content: `(() => {
            const handler = window.webkit.messageHandlers.velmox;
            const post = handler.postMessage.bind(handler);
            const sizes = ${JSON.stringify(sizes)};
            const deliver = (type, args) => setTimeout(() => { const envelope = { v: 1, type, args }; ${deliver} }, 0);
            const picture = ([w, h]) => {
                const canvas = document.createElement('canvas');
                canvas.width = w;
                canvas.height = h;
                const context = canvas.getContext('2d');
                context.fillStyle = '#808080';
                context.fillRect(0, 0, w, h);
                return canvas.toDataURL('image/png');
            };
            handler.postMessage = (body) => {
                post(body);
                const command = /^\\{"a":"(doc|image)"/.test(body) ? JSON.parse(body) : null;
                if (command?.a === 'doc')
                    deliver('document', [command.id, null]);
                else if (command?.a === 'image')
                    deliver('image', [command.id, picture(sizes[command.id]), null]);
            };
        })();`,
    });
}

// One 400 × 300 still, shown at its own size on a page with room for it.
function stillRecord(overrides: Partial<EditorBootstrap> = {}): EditorBootstrap {
    return nativeRecord({ library: [{ ...entry('cap-1', '6 Mar 09:15'), w: 400, h: 300 }], ...overrides });
}

async function openEditor(record: EditorBootstrap = stillRecord()): Promise<void> {
    await page.setViewportSize({ width: 1300, height: 800 });
    await installPictureHost(record);
    await page.goto(`${server.origin}/editor.html`);
    await waitForEditor();
}

async function waitForEditor(): Promise<void> {
    await page.locator('main[aria-label="Editor"]:not([aria-busy])').waitFor();
    // The stage is one pixel wide until the picture has arrived.
    await expect.poll(() => page.locator('#stage canvas').first().evaluate((element: HTMLCanvasElement) => element.width)).toBeGreaterThan(1);
    // The page gives its editor the focus in the animation frame after the editor mounts, and the
    // canvas can start before it on a busy machine: a key pressed in between would go nowhere.
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('velmoxEditor'))).toBe(true);
}

async function posted(name: string): Promise<Record<string, unknown>[]> {
    return (await postedCommands(page)).map((text) => JSON.parse(String(text))).filter((command) => command.a === name);
}

// The annotations of the document last persisted.
async function persistedAnnotations(): Promise<Record<string, unknown>[]> {
    const last = (await posted('persist')).at(-1);
    const document = JSON.parse(String(last?.doc));
    return document.history[document.cursor];
}

async function chooseTool(tool: string): Promise<void> {
    await page.locator(`[data-tool="${tool}"]`).click();
    await expect.poll(() => page.locator(`[data-tool="${tool}"]`).getAttribute('aria-pressed')).toBe('true');
}

async function drawRectangle(from: [number, number], to: [number, number]): Promise<void> {
    const stage = (await page.locator('#stage').boundingBox())!;
    await page.mouse.move(stage.x + from[0], stage.y + from[1]);
    await page.mouse.down();
    await page.mouse.move(stage.x + to[0], stage.y + to[1], { steps: 4 });
    await page.mouse.up();
}

// The annotation layer's pixel at a point of the 400 × 300 canvas shown at its own size.
async function annotationPixel(x: number, y: number): Promise<number[]> {
    return page.locator('#stage canvas').nth(1).evaluate((element: HTMLCanvasElement, [px, py]) =>
        Array.from(element.getContext('2d')!.getImageData(px, py, 1, 1).data), [x, y]);
}

describe('the size control', () => {
    it('resizes the most recently added annotation when nothing is selected, committing on release', async () => {
        await openEditor();
        await chooseTool('rect');
        await drawRectangle([40, 40], [120, 100]);
        await drawRectangle([200, 150], [300, 250]);
        expect((await persistedAnnotations()).map((record) => record.sw)).toEqual([4, 4]);
        const persists = (await posted('persist')).length;
        await page.locator('#weight').fill('11');
        await expect.poll(async () => (await persistedAnnotations()).map((record) => record.sw)).toEqual([4, 11]);
        expect((await posted('persist')).length).toBe(persists + 1);
        expect(await page.evaluate(() => localStorage.getItem('velmox.annotationSize.v1'))).toBe('11');
        await page.keyboard.press('[');
        await expect.poll(async () => (await persistedAnnotations()).map((record) => record.sw)).toEqual([4, 10]);
        expect(await page.locator('#weight').inputValue()).toBe('10');
    });
});

describe('the colour picker', () => {
    it('applies a drag on the wheel live and commits once on release', async () => {
        await openEditor();
        await chooseTool('rect');
        await drawRectangle([40, 40], [160, 120]);
        const before = await annotationPixel(40, 80);
        await page.locator('#colourButton').click();
        const wheel = page.locator('#colourWheel');
        await wheel.waitFor();
        const box = (await wheel.boundingBox())!;
        const persists = (await posted('persist')).length;
        await page.mouse.move(box.x + box.width - 4, box.y + box.height / 2);
        await page.mouse.down();
        // Towards pure green: a third of the way round, at full saturation.
        const radius = box.width / 2 - 2;
        await page.mouse.move(box.x + box.width / 2 - radius / 2, box.y + box.height / 2 + radius * Math.sqrt(3) / 2, { steps: 6 });
        await expect.poll(() => annotationPixel(40, 80)).not.toEqual(before);
        const [red, green, blue] = await annotationPixel(40, 80);
        expect(green - Math.max(red, blue)).toBeGreaterThan(100);
        expect((await posted('persist')).length).toBe(persists);
        await page.mouse.up();
        await expect.poll(async () => (await posted('persist')).length).toBe(persists + 1);
        const colour = String((await persistedAnnotations())[0].c);
        expect(await page.locator('#colourHex').inputValue()).toBe(colour.toUpperCase());
        await page.waitForTimeout(100);
        expect((await posted('persist')).length).toBe(persists + 1);
        // The colour just used heads the remembered ones, counted once.
        const first = page.locator('#rememberedColours .rememberedColour').first();
        expect(await first.getAttribute('title')).toBe(`${colour.toUpperCase()} · used 1 time`);
        expect(await page.evaluate(() => localStorage.getItem('velmox.lastAnnotationColour.v1'))).toBe(colour);
    });

    it('puts the current colour back for an invalid hex value, and takes a valid one', async () => {
        await openEditor();
        await page.locator('#colourButton').click();
        const hex = page.locator('#colourHex');
        const current = await hex.inputValue();
        await hex.fill('#12G');
        await hex.press('Enter');
        expect(await hex.inputValue()).toBe(current);
        await hex.fill('0a0');
        await hex.press('Enter');
        await expect.poll(() => page.locator('#colourChip').evaluate((chip) => getComputedStyle(chip).backgroundColor)).toBe('rgb(0, 170, 0)');
        await hex.blur();
        expect(await hex.inputValue()).toBe('#00AA00');
        await page.locator('#colourDone').click();
        await page.locator('#colourPicker').waitFor({ state: 'detached' });
        expect(pageErrors).toEqual([]);
    });
});

describe('the sidebar', () => {
    it('switches to the image mode for a framing tool chosen in the annotation mode, and back for a drawing tool', async () => {
        await openEditor();
        const mode = (name: string) => page.getByRole('group', { name: 'Creation mode' }).getByRole('button', { name });
        expect(await mode('Annotation').getAttribute('aria-pressed')).toBe('true');
        await page.keyboard.press('k');
        await expect.poll(() => mode('Image').getAttribute('aria-pressed')).toBe('true');
        expect(await page.locator('[data-tool="crop"]').getAttribute('aria-pressed')).toBe('true');
        expect(await page.locator('[data-tool="crop"]').isVisible()).toBe(true);
        expect(await page.locator('#cropConfirm').isVisible()).toBe(true);
        expect(await page.locator('#colourButton').isVisible()).toBe(false);
        await page.keyboard.press('a');
        await expect.poll(() => mode('Annotation').getAttribute('aria-pressed')).toBe('true');
        expect(await page.locator('#colourButton').isVisible()).toBe(true);
    });
});

describe('the tool details', () => {
    it('commit a selected number\'s share description when the field loses focus, and only a changed one', async () => {
        await openEditor();
        await chooseTool('number');
        const stage = (await page.locator('#stage').boundingBox())!;
        await page.mouse.click(stage.x + 100, stage.y + 100);
        await chooseTool('select');
        await page.mouse.click(stage.x + 100, stage.y + 100);
        const field = page.getByRole('textbox', { name: 'Share description for number 1' });
        await field.waitFor();
        expect(await page.getByText('Number 1 · share description').count()).toBe(1);
        await field.fill('  Top right corner ');
        expect(await page.getByText('19 / 1000').count()).toBe(1);
        const persists = (await posted('persist')).length;
        await field.blur();
        await expect.poll(async () => (await persistedAnnotations())[0].d).toBe('Top right corner');
        await field.focus();
        await field.blur();
        await page.waitForTimeout(100);
        expect((await posted('persist')).length).toBe(persists + 1);
    });

    it('keep the redaction style select in the page for its commands, and show it with its tool', async () => {
        await openEditor();
        const style = page.locator('#obscureStyle');
        expect(await style.isVisible()).toBe(false);
        await page.keyboard.press('3');
        await expect.poll(() => page.locator('[data-tool="obscure"]').getAttribute('aria-pressed')).toBe('true');
        expect(await style.inputValue()).toBe('solid');
        expect(await style.isVisible()).toBe(true);
        expect(await page.getByText('Solid bar redacts securely.').isVisible()).toBe(true);
        expect(await page.locator('#colourButton').isVisible()).toBe(false);
    });
});

describe('the status bar', () => {
    const progress = (type: string, args: unknown[]) => sendNativeEvent(page, JSON.stringify({ args, type, v: 1 }));
    const bar = () => page.locator('footer.statusBar');

    it('shows a running upload over a queued export, then the export with its cancel button', async () => {
        await openEditor();
        expect(await bar().getAttribute('data-upload-state')).toBe('idle');
        expect(await bar().getByRole('status').textContent()).toBe('Ready');
        await progress('uploadProgress', ['uploading', 'Uploading to Velmox Cloud…']);
        await progress('exportProgress', ['queued', 'Waiting for the export queue…', 'job-1']);
        expect(await bar().getAttribute('data-upload-state')).toBe('uploading');
        expect(await bar().getByRole('status').textContent()).toBe('Uploading to Velmox Cloud…');
        expect(await bar().textContent()).toContain('Keep editing or browse captures — your desktop will notify you.');
        expect(await bar().getByRole('button', { name: 'Cancel export' }).count()).toBe(0);
        expect(await page.getByRole('button', { name: 'Save and close is available after the upload finishes' }).isDisabled()).toBe(true);
        await progress('uploadProgress', ['complete', 'Link copied']);
        expect(await bar().getByRole('status').textContent()).toBe('Waiting for the export queue…');
        expect(await bar().textContent()).toContain('Keep editing. Interrupted jobs resume when the editor reopens.');
        await bar().getByRole('button', { name: 'Cancel export' }).click();
        expect(await posted('cancelExport')).toEqual([{ a: 'cancelExport', id: 'job-1', v: 1 }]);
        expect(await page.getByRole('button', { name: 'Save and close (Ctrl+Return)' }).isEnabled()).toBe(true);
    });

    it.each([
        ['completed', 'complete'],
        ['failed', 'error'],
        ['cancelled', 'error'],
    ])('reads %s as %s', async (state, attribute) => {
        await openEditor();
        await progress('exportProgress', [state, `Export ${state}`, 'job-2']);
        expect(await bar().getAttribute('data-upload-state')).toBe(attribute);
        expect(await bar().getByRole('status').textContent()).toBe(`Export ${state}`);
        expect(await bar().getByRole('progressbar', { name: 'Local export' }).getAttribute('aria-valuetext')).toBe(`${state}: Export ${state}`);
    });
});

describe('the top bar', () => {
    it('labels the output buttons with their effective shortcuts and shows no Preview button', async () => {
        const record = stillRecord();
        record.preferences.editorShortcutOverrides = { save: '⇧⌘K' };
        await openEditor(record);
        const save = page.locator('header.topbar #save');
        expect(await save.getAttribute('aria-label')).toBe('Save a new copy (Shift+Ctrl+K)');
        expect(await save.getAttribute('title')).toBe('Save a new copy · Shift+Ctrl+K');
        expect(await page.locator('#upload').getAttribute('aria-label')).toBe('Upload and copy link (Shift+Ctrl+S)');
        expect(await page.getByRole('button', { name: /Preview/ }).count()).toBe(0);
        expect(await page.locator('#preview').count()).toBe(0);
    });
});

describe('the chrome', () => {
    it('hides with toggleToolbar and the stage refits to the room it leaves', async () => {
        await openEditor(nativeRecord({ library: [{ ...entry('cap-1', '6 Mar'), w: 1600, h: 1000 }] }));
        const stageWidth = () => page.locator('#stage canvas').first().evaluate((element: HTMLCanvasElement) => element.width);
        await expect.poll(stageWidth).toBeLessThan(1600);
        const fitted = await stageWidth();
        await page.keyboard.press('Control+.');
        await expect.poll(() => page.locator('.velmoxEditor').getAttribute('class')).toContain('chromeless');
        expect(await page.locator('aside.sidebar').isVisible()).toBe(false);
        expect(await page.locator('footer.statusBar').isVisible()).toBe(false);
        await expect.poll(stageWidth).toBeGreaterThan(fitted);
        await page.keyboard.press('Control+.');
        await expect.poll(stageWidth).toBe(fitted);
    });
});

describe('the interface scale', () => {
    it('steps up to 1.6 with Ctrl-=, stores it and starts from it after a reload', async () => {
        await openEditor();
        expect(await posted('uiScale')).toEqual([{ a: 'uiScale', scale: 1, v: 1 }]);
        for (let i = 0; i < 7; ++i)
            await page.keyboard.press('Control+=');
        await expect.poll(async () => (await posted('uiScale')).length).toBe(8);
        expect((await posted('uiScale')).at(-1)).toEqual({ a: 'uiScale', scale: 1.6, v: 1 });
        expect(await page.locator('#toast').textContent()).toBe('UI scale 160%');
        expect(await page.evaluate(() => localStorage.getItem('velmox.uiScale.v1'))).toBe('1.6');
        await page.reload();
        await waitForEditor();
        expect(await posted('uiScale')).toEqual([{ a: 'uiScale', scale: 1.6, v: 1 }]);
        expect(await page.locator('#toast').isHidden()).toBe(true);
    });
});
