import type { Browser, Page } from './browser';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openRuntimeHarness, type PageServer, postedCommands, sendNativeEvent, servePage } from './browser';

let browser: Browser;
let server: PageServer;
let page: Page;

beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), servePage()]);
    page = await openRuntimeHarness(browser, server.origin, true);
    await page.evaluate(() => {
        const h = (window as any).velmoxHarness;
        const cache = new h.DocumentCache(() => [{ id: 'cap-1' }, { id: 'cap-2' }]);
        cache.attach();
        const arrivals: string[] = [];
        cache.onArrival((id: string) => arrivals.push(id));
        Object.assign(window, { cache, arrivals });
    });
});

afterAll(async () => {
    await postedCommands(page);
    await browser?.close();
    await server?.close();
});

const stored = {
    v: 6,
    history: [[], [{ t: 'arrow', p: [0, 0, 100, 0], c: '#ff3b30', k: 1 }], [{ t: 'arrow', p: [0, 0, 200, 0], c: '#ff3b30', k: 1 }]],
    cursor: 1,
    assets: {},
};

describe('documents through the page runtime', () => {
    it('holds back a document opened empty while the host was silent, and takes the stored one when it comes', async () => {
        // The host never answers `doc` in time: the capture opens empty after 1500 ms.
        await page.evaluate(() => (window as any).cache.load(0));
        expect(await page.evaluate(() => (window as any).cache.isProvisional('cap-1'))).toBe(true);
        // Moving to the second capture and saving the first both persist it first.
        await page.evaluate(() => {
            const cache = (window as any).cache;
            cache.persist('cap-1');
            void cache.load(1);
            cache.persist('cap-1');
        });
        expect(await postedCommands(page)).toEqual(['{"a":"doc","id":"cap-1","v":1}', '{"a":"doc","id":"cap-2","v":1}']);

        await sendNativeEvent(page, JSON.stringify({ args: ['cap-1', JSON.stringify(stored)], type: 'document', v: 1 }));
        const shown = await page.evaluate(() => ({ arrivals: (window as any).arrivals, document: (window as any).cache.get(0) }));
        expect(shown.arrivals).toEqual(['cap-1']);
        expect(shown.document.history[shown.document.cursor]).toEqual(stored.history[1]);

        const change = [{ t: 'arrow', p: [0, 0, 300, 0], c: '#ff3b30', k: 1 }];
        expect(await page.evaluate((snapshot) => (window as any).cache.commit('cap-1', snapshot), change)).toBe(true);
        const persisted = (await postedCommands(page)).slice(2).map((text) => JSON.parse(text as string));
        expect(persisted).toEqual([{ a: 'persist', id: 'cap-1', v: 1, doc: JSON.stringify({ ...stored, history: [...stored.history.slice(0, 2), change], cursor: 2 }) }]);
    });
});
