import type { Page } from './browser';
import { beforeEach, describe, expect, it } from 'vitest';
import type { AnnotationRecord } from '../../src/model/annotationDocument';
import { defaultPreferences, type EditorBootstrap } from '../../src/model/bootstrap';
import { jsonLines, sharedFixture } from '../unit/protocolFiles';
import { installAnsweringHost, installFakeHost, type PageServer, pageSession, postedCommands, pressInEditor, sendNativeEvent } from './browser';
import { nativeRecord } from './records';

const session = pageSession();
let server: PageServer;
let page: Page;
let pageErrors: string[];

beforeEach(() => {
    ({ server, page, pageErrors } = session);
});

async function commandsPosted(): Promise<string[]> {
    return (await postedCommands(page)).map(String);
}

// What the page posted besides the canvas asking for the shown capture's document and picture,
// and the interface scale it starts at.
async function commandsBesidesLoading(): Promise<unknown[]> {
    return (await postedCommands(page)).filter((text) => !/^\{"a":"(doc|image|uiScale)"/.test(String(text)));
}

async function openEditor(record: EditorBootstrap | null, query = ''): Promise<void> {
    await installFakeHost(page, record);
    await page.goto(`${server.origin}/editor.html${query}`);
    await page.locator('header.topbar').waitFor();
}

// The chooser opens from the command palette's "Choose color scheme".
async function openSchemeChooser(): Promise<void> {
    await pressInEditor(page, 'Control+P');
    const search = page.getByRole('combobox', { name: 'Search editor actions' });
    await search.fill('color scheme');
    await search.press('Enter');
}

describe('the built page under the fake host', () => {
    it('takes the bootstrap record once and starts the editor from it', async () => {
        await openEditor(nativeRecord({
            developmentCloudUrl: 'http://127.0.0.1:8787',
            preferences: { ...defaultPreferences(), colorScheme: 'solarized LIGHT' },
        }));
        expect(await page.evaluate(() => document.documentElement.hasAttribute('data-velmox-native-bootstrap'))).toBe(false);
        const root = page.locator('.velmoxEditor');
        expect(await root.getAttribute('tabindex')).toBe('-1');
        expect(await root.getAttribute('data-color-scheme')).toBe('Solarized Light');
        expect(await root.evaluate((element) => element.style.getPropertyValue('--base00'))).toBe('#FDF6E3');
        await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('velmoxEditor'))).toBe(true);
        expect(await page.locator('#counter').textContent()).toBe('1 / 2');
        expect(await page.locator('#when').textContent()).toBe('6 Mar 09:15');
        const badge = page.getByRole('status', { name: 'Connected to local development cloud' });
        expect(await badge.textContent()).toBe('DEVELOPMENT CLOUD127.0.0.1:8787');
        expect(await page.getByRole('button', { name: 'Capture gallery' }).getAttribute('title')).toBe('Capture gallery');
        expect(pageErrors).toEqual([]);
    });

    it('shows a dash for an empty library and no development badge without a development cloud', async () => {
        await openEditor(nativeRecord({ library: [] }));
        expect(await page.locator('#counter').textContent()).toBe('–');
        expect(await page.getByText('DEVELOPMENT CLOUD').count()).toBe(0);
        expect(await page.locator('#prev').isDisabled()).toBe(true);
    });

    it('takes every fixture event without a fault', async () => {
        await openEditor(nativeRecord());
        for (const line of jsonLines(sharedFixture('events.jsonl')))
            await sendNativeEvent(page, line);
        expect(pageErrors).toEqual([]);
    });

    it('posts config when a colour scheme is chosen from the chooser', async () => {
        await openEditor(nativeRecord());
        await openSchemeChooser();
        const dialog = page.getByRole('dialog', { name: 'Choose color scheme' });
        const search = dialog.getByRole('combobox', { name: 'Search color schemes' });
        expect(await search.getAttribute('placeholder')).toBe('Choose color scheme…');
        expect(await dialog.locator('#color-scheme-0').textContent()).toContain('Current color scheme');
        await search.fill('dracula');
        await search.press('Enter');
        await dialog.waitFor({ state: 'detached' });
        expect(await commandsBesidesLoading()).toEqual(['{"a":"config","colorScheme":"Dracula","v":1}']);
        const root = page.locator('.velmoxEditor');
        expect(await root.getAttribute('data-color-scheme')).toBe('Dracula');
        expect(await root.evaluate((element) => element.style.getPropertyValue('--base0d'))).toBe('#BD93F9');
    });

    it('lays out the editor without running the code of what its first frame does not show, and opens that at once when asked', async () => {
        // The chunks still waiting as text when the editor's layout first appears; the capture
        // never arrives here, so nothing else asks for them before the palette does.
        await page.addInitScript({
            content: `new MutationObserver((_, observer) => {
                if (!document.querySelector('.velmoxEditor main'))
                    return;
                observer.disconnect();
                window.inertAtLayout = [...document.querySelectorAll('script[type="text/x-velmox-chunk"]')].map((chunk) => chunk.dataset.chunk);
            }).observe(document, { childList: true, subtree: true });`,
        });
        await openEditor(nativeRecord());
        const inert = await page.evaluate(() => (window as unknown as { inertAtLayout: string[] }).inertAtLayout);
        expect(inert).toEqual(expect.arrayContaining(['./laterViews.js', './Gallery.js']));
        await openSchemeChooser();
        await page.getByRole('dialog', { name: 'Choose color scheme' }).waitFor();
        expect(pageErrors).toEqual([]);
    });

    it('says so when no scheme matches', async () => {
        await openEditor(nativeRecord());
        await openSchemeChooser();
        await page.getByRole('combobox', { name: 'Search color schemes' }).fill('light nothing');
        await page.getByText('No matching color scheme').waitFor();
        expect(await page.getByText('Search by scheme name or light and dark variant.').count()).toBe(1);
    });

    it('starts a window drag from the bar but not from its buttons', async () => {
        await openEditor(nativeRecord());
        await page.getByRole('button', { name: 'Capture gallery' }).click();
        // Besides what the gallery asks for its cards whenever it opens.
        const besidesGallery = async () => (await commandsBesidesLoading()).filter((text) => !/^\{"a":"(thumbnail|scanScreenshotDirectory)"/.test(String(text)));
        expect(await besidesGallery()).toEqual([]);
        const bar = await page.locator('header.topbar').boundingBox();
        // The free stretch of the bar just before its action buttons.
        const actions = await page.locator('header.topbar').getByRole('group', { name: 'Actions' }).boundingBox();
        await page.mouse.move(actions!.x - 20, bar!.y + bar!.height / 2);
        await page.mouse.down();
        await page.mouse.up();
        expect(await besidesGallery()).toEqual(['{"a":"windowDrag","v":1}']);
    });

    it('shows the start capture on the canvas once the host sends its document and picture', async () => {
        // Room for the picture at its own size beside the sidebar.
        await page.setViewportSize({ width: 1400, height: 900 });
        await openEditor(nativeRecord());
        await expect.poll(() => commandsPosted()).toContain('{"a":"doc","id":"cap-2","v":1}');
        await sendNativeEvent(page, '{"args":["cap-2",null],"type":"document","v":1}');
        await expect.poll(() => commandsPosted()).toContain('{"a":"image","id":"cap-2","v":1}');
        // An 800 × 600 picture of one colour, made here.
        const picture = await page.evaluate(() => {
            const canvas = document.createElement('canvas');
            canvas.width = 800;
            canvas.height = 600;
            const context = canvas.getContext('2d')!;
            context.fillStyle = '#336699';
            context.fillRect(0, 0, 800, 600);
            return canvas.toDataURL('image/png');
        });
        await sendNativeEvent(page, JSON.stringify({ args: ['cap-2', picture, null], type: 'image', v: 1 }));
        const drawn = page.locator('#stage canvas').first();
        await expect.poll(() => drawn.evaluate((element: HTMLCanvasElement) => {
            const pixel = element.getContext('2d')!.getImageData(400, 300, 1, 1).data;
            return [element.width, element.height, ...pixel];
        })).toEqual([800, 600, 0x33, 0x66, 0x99, 255]);
        expect(await page.locator('#hint').isHidden()).toBe(true);
        expect(pageErrors).toEqual([]);
    });

    it('wraps a text annotation of joined emoji and flags, splitting it into whole characters', async () => {
        // Wider than its box, so the text is split into characters to find where its lines break.
        const text: AnnotationRecord = {
            t: 'text', x: 40, y: 40, s: 'Look 👩‍👩‍👧 here 🇺🇳🇺🇳🇺🇳🇺🇳🇺🇳🇺🇳🇺🇳🇺🇳🇺🇳🇺🇳🇺🇳🇺🇳 e\u0301e\u0301 and there', w: 120, c: '#ff453a', fs: 18, f: 'DejaVu Sans', v: 'plain',
        };
        const stored = JSON.stringify({ v: 6, history: [[text]], cursor: 0, assets: {} });
        await installAnsweringHost(page, nativeRecord(), { documents: { 'cap-2': stored }, pictureSize: { w: 800, h: 600 } });
        await page.goto(`${server.origin}/editor.html`);
        await page.locator('main[aria-label="Editor"]:not([aria-busy])').waitFor();
        expect(await page.locator('#hint').isHidden()).toBe(true);
        expect(pageErrors).toEqual([]);
    });

    it('opens the recording demo on the editor without a host', async () => {
        await page.goto(`${server.origin}/editor.html?demo=recording`);
        await page.locator('#when').waitFor();
        expect(await page.locator('#when').textContent()).toBe('RECORDING DEMO');
        expect(await page.locator('#counter').textContent()).toBe('1 / 1');
        const root = page.locator('.velmoxEditor');
        expect(await root.getAttribute('tabindex')).toBeNull();
        expect(await root.getAttribute('data-demo')).toBeNull();
        expect(await page.locator('main[data-gallery-open]').count()).toBe(0);
    });
});
