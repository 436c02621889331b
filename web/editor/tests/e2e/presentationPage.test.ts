import type { Page } from './browser';
import { beforeEach, describe, expect, it } from 'vitest';
import type { EditorBootstrap } from '../../src/model/bootstrap';
import { installAnsweringHost, type PageServer, pageSession, postedCommands, pressInEditor } from './browser';
import { entry, nativeRecord } from './records';

const session = pageSession();
let server: PageServer;
let page: Page;

beforeEach(() => {
    ({ server, page } = session);
});

async function openEditor(record: EditorBootstrap): Promise<void> {
    await installAnsweringHost(page, record);
    await page.goto(`${server.origin}/editor.html`);
    await page.locator('main[aria-label="Editor"]:not([aria-busy])').waitFor();
}

const toast = () => page.locator('.toast');

describe('effect and presentation controls on the editor page', () => {
    it('an effect armed by its key sequence stays armed when the background is clicked', async () => {
        await openEditor(nativeRecord());
        await pressInEditor(page, 'g');
        await page.keyboard.press('b');
        await expect.poll(() => toast().textContent()).toBe('Bounce + glow armed — click an annotation.');
        expect(await page.locator('#effectTool').inputValue()).toBe('bounceGlow');
        const stage = await page.locator('#stage').boundingBox();
        // The answering host's picture is a single pixel.
        await page.mouse.click(stage!.x + 0.5, stage!.y + 0.5);
        await expect.poll(() => toast().textContent()).toBe('Choose an annotation — effects do not apply to the screenshot itself.');
        expect(await page.locator('#effectTool').inputValue()).toBe('bounceGlow');
    });

    it('turns the canvas on, changes its preset and applies it to every still', async () => {
        await openEditor(nativeRecord({ library: [entry('cap-3', '7 Mar'), entry('cap-2', '6 Mar'), entry('cap-1', '5 Mar')] }));
        await pressInEditor(page, 'j');
        expect(await page.locator('#presentationApplyAll').isDisabled()).toBe(true);
        await page.locator('#artboardEnabled').check();
        await expect.poll(() => toast().textContent()).toBe('Rainbow presentation canvas applied.');
        await page.locator('[data-presentation-preset="solid"]').click();
        await expect.poll(() => toast().textContent()).toBe('Custom colour preset applied.');
        expect(await page.locator('[data-presentation-preset="solid"]').getAttribute('aria-pressed')).toBe('true');
        expect(await page.evaluate(() => document.querySelector<HTMLElement>('.velmoxEditor')!.style.getPropertyValue('--presentation-custom-colour')))
            .toBe('#7cafc2');
        await page.locator('#presentationChrome').selectOption('device');
        await expect.poll(() => toast().textContent()).toBe('Device frame applied.');
        const before = (await postedCommands(page)).length;
        await page.locator('#presentationApplyAll').click();
        await expect.poll(() => toast().textContent()).toBe('Presentation canvas applied to 2 images.');
        const persisted = (await postedCommands(page)).slice(before).map((text) => JSON.parse(String(text))).filter((command) => command.a === 'persist');
        expect(persisted.map((command) => command.id).sort()).toEqual(['cap-1', 'cap-2']);
        expect(JSON.parse(persisted[0].doc).history.at(-1)[0]).toMatchObject({ t: 'canvas', preset: 'solid', chrome: 'device' });
    }, 60_000);
});
