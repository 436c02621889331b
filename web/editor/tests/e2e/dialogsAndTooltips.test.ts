import type { Page } from './browser';
import { beforeEach, describe, expect, it } from 'vitest';
import type { EditorBootstrap } from '../../src/model/bootstrap';
import { installAnsweringHost, type PageServer, pageSession, postedCommands } from './browser';
import { nativeRecord } from './records';

const session = pageSession();
let server: PageServer;
let page: Page;

beforeEach(() => {
    ({ server, page } = session);
});

// The editor at the window's first size, on an 800 × 600 still.
async function openEditor(overrides: Partial<EditorBootstrap> = {}): Promise<void> {
    await page.setViewportSize({ width: 1180, height: 820 });
    await installAnsweringHost(page, nativeRecord(overrides), { pictureSize: { w: 800, h: 600 } });
    await page.goto(`${server.origin}/editor.html`);
    await page.locator('main[aria-label="Editor"]:not([aria-busy])').waitFor({ state: 'attached' });
}

function rootHasFocus(): Promise<boolean> {
    return page.evaluate(() => document.activeElement?.classList.contains('velmoxEditor') === true);
}

function toolPressed(tool: string): Promise<string | null> {
    return page.locator(`[data-tool="${tool}"]`).getAttribute('aria-pressed');
}

async function drawCropBox(): Promise<void> {
    const stage = (await page.locator('#stage').boundingBox())!;
    await page.mouse.move(stage.x + stage.width * 0.3, stage.y + stage.height * 0.3);
    await page.mouse.down();
    await page.mouse.move(stage.x + stage.width * 0.6, stage.y + stage.height * 0.6, { steps: 4 });
    await page.mouse.up();
}

describe('the keyboard focus', () => {
    const closings: { name: string; open: () => Promise<void>; close: () => Promise<void> }[] = [
        {
            name: 'the key guide, closed with Escape',
            open: async () => {
                await page.keyboard.press('?');
                await page.locator('#shortcuts').waitFor();
            },
            close: () => page.keyboard.press('Escape'),
        },
        {
            name: 'the key guide, closed with a click',
            open: async () => {
                await page.keyboard.press('?');
                await page.locator('#shortcuts').waitFor();
            },
            close: () => page.locator('#shortcuts').click(),
        },
        {
            name: 'the colour-scheme chooser, once a scheme is chosen',
            open: async () => {
                await page.keyboard.press('Control+P');
                await page.getByRole('combobox', { name: 'Search editor actions' }).fill('choose color scheme');
                await page.keyboard.press('Enter');
                await page.getByRole('combobox', { name: 'Search color schemes' }).waitFor();
            },
            close: async () => {
                await page.getByRole('combobox', { name: 'Search color schemes' }).fill('dracula');
                await page.keyboard.press('Enter');
            },
        },
        {
            name: 'the crop, once applied',
            open: async () => {
                await page.keyboard.press('k');
                await drawCropBox();
            },
            close: () => page.locator('#cropConfirm').click(),
        },
    ];

    it.each(closings)('comes back to the editor after $name, so the next shortcut works', async ({ open, close }) => {
        await openEditor();
        await expect.poll(rootHasFocus).toBe(true);
        await open();
        await close();
        await expect.poll(rootHasFocus).toBe(true);
        await page.keyboard.press('r');
        await expect.poll(() => toolPressed('rect')).toBe('true');
    });
});

describe('the colour-scheme chooser', () => {
    it('closes with the palette shortcut, choosing nothing', async () => {
        await openEditor();
        await expect.poll(rootHasFocus).toBe(true);
        await page.keyboard.press('Control+P');
        await page.getByRole('combobox', { name: 'Search editor actions' }).fill('choose color scheme');
        await page.keyboard.press('Enter');
        const search = page.getByRole('combobox', { name: 'Search color schemes' });
        await search.waitFor();
        await page.keyboard.press('Control+P');
        await search.waitFor({ state: 'detached' });
        await expect.poll(rootHasFocus).toBe(true);
        expect((await postedCommands(page)).filter((text) => String(text).startsWith('{"a":"config"'))).toEqual([]);
        expect(await page.locator('.velmoxEditor').getAttribute('data-color-scheme')).toBe('Velmox');
    });
});

describe('a modal dialog', () => {
    it('stays above the floating controls', async () => {
        await openEditor();
        const controls = (await page.getByRole('toolbar', { name: 'Floating annotation controls' }).boundingBox())!;
        await expect.poll(rootHasFocus).toBe(true);
        await page.keyboard.press('?');
        await page.locator('#shortcuts').waitFor();
        const topmost = await page.evaluate(({ x, y }) => {
            const element = document.elementFromPoint(x, y);
            return element?.closest('#shortcuts') ? 'key guide' : element?.closest('[role="toolbar"]') ? 'floating controls' : element?.tagName;
        }, { x: controls.x + controls.width / 2, y: controls.y + controls.height / 2 });
        expect(topmost).toBe('key guide');
    });
});

describe('tooltips', () => {
    async function tooltipText(): Promise<string | null> {
        const tooltips = page.getByRole('tooltip');
        return (await tooltips.count()) === 0 ? null : tooltips.first().textContent();
    }

    it('open on a titled control, take no clicks, and close on leaving it', async () => {
        await openEditor();
        const image = page.locator('button[data-mode="image"]');
        await image.click();
        // Back on the control after the click, the tooltip waits for the pointer to come anew.
        await page.mouse.move(0, 0);
        await image.hover();
        await expect.poll(tooltipText).toBe('Image');
        // The tooltip opens over the first tool of the row below; a click there reaches the tool.
        const tooltip = (await page.getByRole('tooltip').boundingBox())!;
        const centre = { x: tooltip.x + tooltip.width / 2, y: tooltip.y + tooltip.height / 2 };
        const tool = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-tool]')?.dataset.tool, centre);
        expect(tool).toBe('crop');
        const before = await toolPressed('crop');
        await page.mouse.click(centre.x, centre.y);
        await expect.poll(() => toolPressed('crop')).not.toBe(before);
        expect(await tooltipText()).not.toBe('Image');
        await page.mouse.move(600, 400);
        await expect.poll(tooltipText).toBe(null);
    });

    it.each([
        { name: 'Escape', close: () => page.keyboard.press('Escape') },
        { name: 'a click', close: () => page.mouse.down().then(() => page.mouse.up()) },
    ])('close on $name', async ({ close }) => {
        await openEditor();
        await page.locator('button[data-mode="annotation"]').hover();
        await expect.poll(tooltipText).toBe('Annotation');
        await close();
        await expect.poll(tooltipText).toBe(null);
    });
});

describe('the first-run checklist', () => {
    it('shows its way out at the window\'s first size without scrolling', async () => {
        await openEditor({ onboardingCompleted: false, screenRecordingGranted: false });
        const dialog = page.getByRole('dialog', { name: 'Ready for your first capture' });
        await dialog.waitFor();
        const box = (await dialog.boundingBox())!;
        for (const name of ['Set up later', 'Start using Velmox']) {
            const button = (await dialog.getByRole('button', { name }).boundingBox())!;
            expect(button.y, name).toBeGreaterThanOrEqual(box.y);
            expect(button.y + button.height, name).toBeLessThanOrEqual(Math.min(box.y + box.height, 820));
        }
        await dialog.getByRole('button', { name: 'Set up later' }).click();
        await dialog.waitFor({ state: 'detached' });
        await expect.poll(rootHasFocus).toBe(true);
    });
});
