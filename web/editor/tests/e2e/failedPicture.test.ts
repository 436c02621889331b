import type { Page } from './browser';
import { beforeEach, describe, expect, it } from 'vitest';
import { fillTemplate } from '../../src/protocol/fakeHost';
import { hostScripts, installAnsweringHost, type PageServer, pageSession } from './browser';
import { entry, nativeRecord } from './records';

const session = pageSession();
let server: PageServer;
let page: Page;

beforeEach(() => {
    ({ server, page } = session);
});

// The answering host, except that the picture of `broken` fails as the host fails a capture whose
// file is missing.
async function openOnBrokenCapture(gallery = false): Promise<void> {
    const record = nativeRecord({ library: [entry('broken', '6 Mar 09:15'), entry('fine', '5 Mar 14:07')], gallery });
    await installAnsweringHost(page, record, { pictureSize: { w: 800, h: 600 } });
    const deliver = fillTemplate(hostScripts.event, 'envelope');
    await page.addInitScript({
        content: `(() => {
            const handler = window.webkit.messageHandlers.velmox;
            const post = handler.postMessage.bind(handler);
            handler.postMessage = (body) => {
                if (typeof body === 'string' && body.startsWith('{"a":"image","id":"broken"')) {
                    setTimeout(() => { const envelope = { v: 1, type: 'image', args: ['broken', null, 'capture file is missing'] }; ${deliver} }, 0);
                    return;
                }
                post(body);
            };
        })();`,
    });
    await page.setViewportSize({ width: 1180, height: 820 });
    await page.goto(`${server.origin}/editor.html`);
}

function stageWidth(): Promise<number> {
    return page.locator('#stage canvas').first().evaluate((element: HTMLCanvasElement) => element.width);
}

describe('a first capture whose picture fails', () => {
    it('says so and leaves the editor ready to move to another capture', async () => {
        await openOnBrokenCapture();
        await page.getByText('Editor failed: capture file is missing').waitFor();
        await page.locator('main[aria-label="Editor"]:not([aria-busy])').waitFor();
        expect(await page.locator('[data-tool="rect"]').isEnabled()).toBe(true);
        await page.locator('#prev').click();
        await expect.poll(stageWidth).toBeGreaterThan(1);
        await expect.poll(() => page.locator('#hint').isVisible()).toBe(false);
    });

    it('leaves the gallery able to load another capture', async () => {
        await openOnBrokenCapture();
        await page.getByText('Editor failed: capture file is missing').waitFor();
        await page.getByRole('button', { name: 'Capture gallery' }).click();
        await page.getByRole('button', { name: 'Open Terminal fine' }).click();
        await page.locator('section[data-gallery]').waitFor({ state: 'detached' });
        await expect.poll(stageWidth).toBeGreaterThan(1);
        await expect.poll(() => page.locator('#hint').isVisible()).toBe(false);
    });
});
