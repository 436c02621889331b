import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from './browser';
import { beforeEach, describe, expect, it } from 'vitest';
import type { EditorBootstrap } from '../../src/model/bootstrap';
import { derivedColors, schemeByName } from '../../src/model/colorSchemes';
import { installAnsweringHost, type PageServer, pageSession, pressInEditor } from './browser';
import { nativeRecord } from './records';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const session = pageSession();
let server: PageServer;
let page: Page;

beforeEach(() => {
    ({ server, page } = session);
});

async function openEditor(scheme: string, overrides: Partial<EditorBootstrap> = {}): Promise<void> {
    await page.setViewportSize({ width: 1180, height: 820 });
    const record = nativeRecord(overrides);
    record.preferences.colorScheme = scheme;
    await installAnsweringHost(page, record, { pictureSize: { w: 800, h: 600 } });
    await page.goto(`${server.origin}/editor.html`);
    await page.locator('main[aria-label="Editor"]:not([aria-busy])').waitFor({ state: 'attached' });
}

interface Violation {
    target: string;
    summary: string;
}

// axe's contrast check of everything shown; a text it cannot decide on (over a picture) is not
// a violation.
async function contrastViolations(): Promise<Violation[]> {
    if (!(await page.evaluate(() => 'axe' in window)))
        await page.addScriptTag({ content: axeSource });
    return page.evaluate(async () => {
        const axe = (window as any).axe;
        const result = await axe.run(document, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] });
        return result.violations.flatMap((violation: any) => violation.nodes.map((node: any) => ({
            target: node.target.join(' '),
            summary: node.failureSummary.split('\n').slice(1).join(' ').trim(),
        })));
    });
}

interface Screen {
    name: string;
    record?: Partial<EditorBootstrap>;
    show?: () => Promise<void>;
}

const screens: Screen[] = [
    { name: 'the editor' },
    { name: 'the gallery', record: { gallery: true }, show: () => page.locator('section[data-gallery]').waitFor() },
    { name: 'the settings', record: { settings: true }, show: () => page.locator('#settingsHeading').waitFor() },
    {
        name: 'the palette with its first row selected',
        show: async () => {
            await pressInEditor(page, 'Control+P');
            await page.locator('#commandList [aria-selected="true"]').waitFor();
        },
    },
    {
        name: 'the key guide',
        show: async () => {
            await pressInEditor(page, '?');
            await page.locator('#shortcuts').waitFor();
        },
    },
    {
        name: 'the first-run checklist',
        record: { onboardingCompleted: false, screenRecordingGranted: false },
        show: () => page.getByRole('dialog', { name: 'Ready for your first capture' }).waitFor(),
    },
];

// axe reads every element's colours, which takes WebKitGTK a minute on a loaded machine.
describe.each(['Velmox', '3024 Day'])('in the %s colour scheme', (scheme) => {
    it.each(screens)('no text of $name falls below the contrast minimum', async ({ record, show }) => {
        await openEditor(scheme, record);
        await show?.();
        expect(await contrastViolations()).toEqual([]);
    }, 180000);
});

describe('a light colour scheme', () => {
    // The controls a light scheme left dark or turned into white fields with pale text.
    const parts = [
        '.topbar', '.sidebar', '.statusBar', '[aria-label="Floating annotation controls"]', '#obscureStyle', '#weight',
    ];

    it('colours every panel and control, native ones included', async () => {
        await openEditor('3024 Day');
        await page.locator('[data-tool="obscure"]').click();
        const colours = derivedColors(schemeByName('3024 Day'));
        const looks = await page.evaluate((selectors: string[]) => selectors.map((selector) => {
            const element = document.querySelector(selector);
            if (!element)
                return { selector, missing: true };
            const style = getComputedStyle(element);
            return { selector, background: style.backgroundColor, colour: style.color, scheme: style.colorScheme };
        }), parts);
        const rgb = (hex: string) => `rgb(${[1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)).join(', ')})`;
        for (const look of looks) {
            expect(look, look.selector).not.toHaveProperty('missing');
            expect([rgb(colours['--base00']), rgb(colours['--base01']), 'rgba(0, 0, 0, 0)'], look.selector).toContain(look.background);
            expect(look.scheme, look.selector).toBe('light');
        }
    });
});
