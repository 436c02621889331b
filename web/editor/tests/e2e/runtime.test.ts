import type { Browser, Page } from './browser';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launchBrowser, openRuntimeHarness, type PageServer, postedCommands, sendNativeEvent, servePage } from './browser';

let browser: Browser;
let server: PageServer;
let page: Page;

beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), servePage()]);
});

afterAll(async () => {
    await browser?.close();
    await server?.close();
});

async function openHarness(withHost: boolean): Promise<void> {
    page = await openRuntimeHarness(browser, server.origin, withHost);
    await page.evaluate(() => {
        (window as any).calls = [];
    });
}

async function calls(): Promise<unknown[]> {
    return page.evaluate(() => (window as any).calls);
}

describe('the runtime with a host', () => {
    beforeEach(() => openHarness(true));
    afterEach(async () => {
        await postedCommands(page);
        await page.close();
    });

    it('refuses a command that fails its schema and sends nothing', async () => {
        const error = await page.evaluate(() => {
            try {
                (window as any).velmoxHarness.postNativeCommand({ a: 'config', colorScheme: 5 });
                return null;
            } catch (e) {
                return { type: (e as Error).constructor.name, message: (e as Error).message };
            }
        });
        expect(error).toEqual({ type: 'TypeError', message: 'Invalid native command payload for config' });
        expect(await postedCommands(page)).toEqual([]);
    });

    it('sends a valid command as text with the protocol version', async () => {
        const sent = await page.evaluate(() => (window as any).velmoxHarness.postNativeCommand({ a: 'config' }));
        expect(sent).toBe(true);
        expect(await postedCommands(page)).toEqual(['{"a":"config","v":1}']);
    });

    it('calls handlers in the order added with the arguments spread, skipping one removed mid-dispatch', async () => {
        await page.evaluate(() => {
            const h = (window as any).velmoxHarness;
            const calls = (window as any).calls as unknown[];
            let removeSecond: () => void = () => {};
            h.onNativeEvent('captureFlags', (...args: unknown[]) => {
                calls.push(['first', ...args]);
                removeSecond();
            });
            removeSecond = h.onNativeEvent('captureFlags', () => calls.push(['second']));
            h.onNativeEvent('saved', (text: string) => calls.push(['saved', text]));
        });
        await sendNativeEvent(page, '{"args":["cap-1",true,false,null],"type":"captureFlags","v":1}');
        await sendNativeEvent(page, '{"args":["cap-1",false,false,null],"type":"captureFlags","v":1}');
        await sendNativeEvent(page, '{"args":["a \\"quoted\\" \\\\ line\\nbreak"],"type":"saved","v":1}');
        expect(await calls()).toEqual([
            ['first', 'cap-1', true, false, null],
            ['first', 'cap-1', false, false, null],
            ['saved', 'a "quoted" \\ line\nbreak'],
        ]);
    });

    it.each([
        ['an extra member', '{"args":["x"],"extra":1,"type":"saved","v":1}'],
        ['version 2', '{"args":["x"],"type":"saved","v":2}'],
        ['args of the wrong length', '{"args":["x","y"],"type":"saved","v":1}'],
        ['no args', '{"type":"saved","v":1}'],
    ])('lets an envelope with %s reach no handler', async (_, envelope) => {
        await page.evaluate(() => {
            (window as any).velmoxHarness.onNativeEvent('saved', (text: string) => (window as any).calls.push(text));
        });
        await sendNativeEvent(page, envelope);
        expect(await calls()).toEqual([]);
    });

    it('keeps one runtime per page and names what is missing', async () => {
        const messages = await page.evaluate(() => {
            const h = (window as any).velmoxHarness;
            const attempt = (run: () => unknown) => {
                try {
                    run();
                    return 'no error';
                } catch (e) {
                    return (e as Error).message;
                }
            };
            const root = document.querySelector<HTMLElement>('.velmoxEditor')!;
            return [
                attempt(() => h.mountEditorRuntime(root, h.bootstrapRecord(), 'native')),
                attempt(() => h.elementById('absent "id"')),
                h.elementById('present').id,
                attempt(() => {
                    (window as any).dispose();
                    h.activeRuntime();
                }),
            ];
        });
        expect(messages).toEqual([
            'Only one Velmox editor may be mounted per page',
            'Velmox editor element #absent "id" is missing',
            'present',
            'Velmox editor runtime is not active',
        ]);
    });
});

describe('the runtime without a host', () => {
    beforeEach(() => openHarness(false));
    afterEach(() => page.close());

    it('sends nothing and says so', async () => {
        expect(await page.evaluate(() => (window as any).velmoxHarness.postNativeCommand({ a: 'config' }))).toBe(false);
        expect(await page.evaluate(() => (window as any).velmoxHarness.hasNativeHost())).toBe(false);
    });
});
