import type { Page } from './browser';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { EditorBootstrap } from '../../src/model/bootstrap';
import {
    bundledHarness, hostScripts, installAnsweringHost, installFakeHost, type PageServer, pageSession, postedCommands,
    sendNativeEvent,
} from './browser';
import { entry, nativeRecord } from './records';

const session = pageSession();
let server: PageServer;
let page: Page;
let pageErrors: string[];
// How many commands the page had posted once its canvas had started.
let postedAtStart = 0;

beforeEach(() => {
    ({ server, page, pageErrors } = session);
});

// The controls the tool bar, the effects and the video bar will provide, stood in for so that
// what the dispatcher and the canvas do to them shows: every change, click, tool the canvas marks
// active and handed-over action is recorded.
async function addStandInControls(): Promise<void> {
    await page.evaluate(() => {
        const root = document.querySelector('.velmoxEditor')!;
        const seen: string[] = [];
        (window as any).seen = seen;
        // The sidebar's own tool buttons and effect select stand for themselves.
        const tools = ['select', 'obscure'].filter((tool) => !root.querySelector(`[data-tool="${tool}"]`)).map((tool) => {
            const button = document.createElement('button');
            button.dataset.tool = tool;
            return button;
        });
        new MutationObserver((changes) => {
            for (const change of changes) {
                const button = change.target as HTMLElement;
                if (button.getAttribute('aria-pressed') === 'true' && change.oldValue !== 'true')
                    seen.push(`tool=${button.dataset.tool}`);
            }
        }).observe(root, { subtree: true, attributeFilter: ['aria-pressed'], attributeOldValue: true });
        let effect = root.querySelector<HTMLSelectElement>('#effectTool');
        if (!effect) {
            effect = document.createElement('select');
            effect.id = 'effectTool';
            for (const name of ['', 'bounceGlow', 'spiralGrow'])
                effect.add(new Option(name, name));
        }
        effect.addEventListener('change', () => seen.push(`effectTool=${effect!.value}`));
        // The video bar's own Set in button stands for itself.
        let setIn = root.querySelector<HTMLButtonElement>('#setIn');
        if (!setIn) {
            setIn = document.createElement('button');
            setIn.id = 'setIn';
        }
        setIn.addEventListener('click', () => seen.push('setIn'));
        const field = document.createElement('input');
        field.id = 'standInField';
        root.querySelector('main')!.append(...tools, ...[effect, setIn].filter((control) => !control.isConnected), field);
        root.addEventListener('velmox:action', (event) => seen.push((event as CustomEvent<{ action: string }>).detail.action));
    });
}

async function seen(): Promise<string[]> {
    return page.evaluate(() => (window as any).seen.slice());
}

// Opens the editor on a host that answers the canvas, and waits until the canvas has started.
async function openEditor(record: EditorBootstrap): Promise<void> {
    await installAnsweringHost(page, record);
    await page.goto(`${server.origin}/editor.html`);
    await page.locator('header.topbar').waitFor();
    await page.locator('main[aria-label="Editor"]:not([aria-busy])').waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('velmoxEditor'))).toBe(true);
    postedAtStart = (await postedCommands(page)).length;
    await addStandInControls();
}

// What the page posted after its canvas had started: its own document and picture requests, and
// the size estimate it asks for after a capture loads, are not the commands'.
async function postedSinceStart(): Promise<unknown[]> {
    return (await postedCommands(page)).slice(postedAtStart).filter((text) => !String(text).startsWith('{"a":"compressionEstimate"'));
}

// The canvas's requests for documents and pictures among what the page posted from the given
// position on, as "doc <id>" and "image <id>".
async function hostRequests(since: number): Promise<string[]> {
    return (await postedCommands(page)).slice(since).map((text) => JSON.parse(text as string))
        .filter((command) => command.a === 'doc' || command.a === 'image').map((command) => `${command.a} ${command.id}`);
}

const sequencePanel = () => page.getByRole('dialog', { name: 'Key sequence' });
const palette = () => page.getByRole('dialog', { name: 'Command palette' });
const selectedItem = () => palette().locator('[role="option"][aria-selected="true"]');

function videoRecord(): EditorBootstrap {
    return nativeRecord({ library: [{ ...entry('rec-1', '7 Mar 10:00'), kind: 'video', file: 'captures/rec-1.mp4' }] });
}

describe('key sequences', () => {
    it('shows the G commands after G and runs the one chosen with B', async () => {
        await openEditor(nativeRecord());
        await page.keyboard.press('g');
        await sequencePanel().waitFor();
        expect(await sequencePanel().getByRole('button').allTextContents()).toEqual([
            'BBounce + glow', 'SSpiral repeat + grow', 'D90s screen bounce', 'CConfetti explosion', 'EExpand to corners',
            'FPop until filled', 'XRemove effect',
        ]);
        expect(await sequencePanel().textContent()).toContain('Esc cancel');
        await page.keyboard.press('b');
        await sequencePanel().waitFor({ state: 'detached' });
        await expect.poll(seen).toEqual(['effectTool=bounceGlow']);
    });

    it('runs nothing for a key that continues no sequence, nor after the prefix has lapsed', async () => {
        await openEditor(nativeRecord());
        await page.keyboard.press('g');
        await page.keyboard.press('q');
        await sequencePanel().waitFor({ state: 'detached' });
        await page.keyboard.press('g');
        await sequencePanel().waitFor();
        await page.keyboard.press('Escape');
        await sequencePanel().waitFor({ state: 'detached' });
        expect(await seen()).toEqual([]);
        await page.keyboard.press('g');
        await sequencePanel().waitFor();
        await sequencePanel().waitFor({ state: 'detached', timeout: 6000 });
        // B alone is the redaction tool, not the bounce effect.
        await page.keyboard.press('b');
        await expect.poll(seen).toEqual(['tool=obscure']);
    });
});

describe('keys in text fields', () => {
    it('types letters but still uploads with Shift-Ctrl-S', async () => {
        await openEditor(nativeRecord());
        const field = page.locator('#standInField');
        await field.focus();
        await page.keyboard.press('a');
        await page.keyboard.press('g');
        expect(await field.inputValue()).toBe('ag');
        expect(await sequencePanel().count()).toBe(0);
        // Signed out, the upload asks to log in.
        await page.keyboard.press('Shift+Control+S');
        await expect.poll(() => page.locator('#toast').textContent()).toBe('Log in to Velmox Cloud to upload this capture.');
        await page.keyboard.press('Control+S');
        await page.waitForTimeout(100);
        const saves = (await postedCommands(page)).filter((text) => String(text).startsWith('{"a":"save"'));
        expect(saves).toEqual([]);
    });
});

describe('commands for recordings', () => {
    it.each([
        ['a still', nativeRecord(), [], 'No matching action'],
        ['a recording', videoRecord(), ['setIn'], 'Set trim start'],
    ])('with %s shown answers Shift-I and lists the trim commands accordingly', async (_, record, clicks, listed) => {
        await openEditor(record);
        await page.keyboard.press('Shift+I');
        // A click is waited for; the absence of one gets a moment to show.
        if (clicks.length > 0)
            await expect.poll(seen).toEqual(clicks);
        else
            await page.waitForTimeout(100);
        expect(await seen()).toEqual(clicks);
        await page.keyboard.press('Control+P');
        await palette().getByRole('combobox', { name: 'Search editor actions' }).fill('trim start');
        expect(await palette().locator('#commandList').textContent()).toContain(listed);
    });
});

describe('the command palette', () => {
    it('moves its selection with Super-N and Super-P and closes with its own shortcut', async () => {
        await openEditor(nativeRecord());
        await page.keyboard.press('Control+P');
        const search = palette().getByRole('combobox', { name: 'Search editor actions' });
        expect(await search.getAttribute('placeholder')).toBe('Type an action…');
        await expect.poll(() => search.evaluate((element) => element === document.activeElement)).toBe(true);
        expect(await selectedItem().getAttribute('id')).toBe('command-command-palette');
        await page.keyboard.press('Meta+N');
        await page.keyboard.press('Meta+N');
        expect(await selectedItem().getAttribute('id')).toBe('command-capture-area');
        await page.keyboard.press('Meta+P');
        expect(await selectedItem().getAttribute('id')).toBe('command-color-scheme');
        expect(await postedSinceStart()).toEqual([]);
        await page.keyboard.press('Control+P');
        await palette().waitFor({ state: 'detached' });
    });

    it('shows shortcuts as GTK labels, matches them, and skips disabled commands on Return', async () => {
        await openEditor(nativeRecord({ startIndex: 1 }));
        await page.keyboard.press('Control+P');
        const search = palette().getByRole('combobox', { name: 'Search editor actions' });
        await search.fill('shift+ctrl+s');
        expect(await palette().locator('#command-upload').textContent()).toContain('Shift+Ctrl+S');
        await search.fill('older');
        expect(await selectedItem().getAttribute('aria-disabled')).toBe('true');
        await search.press('Enter');
        expect(await palette().count()).toBe(1);
        await search.fill('nothing like this');
        await palette().getByText('Try “save”, “obscure”, “colour”, or a shortcut.').waitFor();
        await page.keyboard.press('Escape');
        await palette().waitFor({ state: 'detached' });
        expect(await seen()).toEqual([]);
    });

    it('runs the chosen command after closing', async () => {
        await openEditor(nativeRecord());
        await page.keyboard.press('Control+P');
        const search = palette().getByRole('combobox', { name: 'Search editor actions' });
        await search.fill('close without');
        await search.press('Enter');
        await palette().waitFor({ state: 'detached' });
        await expect.poll(postedSinceStart).toEqual(['{"a":"cancel","v":1}']);
    });
});

describe('lists', () => {
    async function addLists(): Promise<void> {
        await page.evaluate(() => {
            const main = document.querySelector('.velmoxEditor main')!;
            const list = document.createElement('div');
            list.setAttribute('role', 'listbox');
            for (const [id, disabled] of [['one', false], ['two', true], ['three', false]] as const) {
                const option = document.createElement('div');
                option.id = id;
                option.setAttribute('role', 'option');
                option.tabIndex = -1;
                option.textContent = id;
                if (disabled)
                    option.setAttribute('aria-disabled', 'true');
                list.append(option);
            }
            const select = document.createElement('select');
            select.id = 'standInSelect';
            for (const value of ['mp4', 'webm', 'gif'])
                select.add(new Option(value, value, false, false));
            select.options[1].disabled = true;
            select.addEventListener('change', () => (window as any).seen.push(`select=${select.value}`));
            main.append(list, select);
        });
    }

    const focusedId = () => page.evaluate(() => document.activeElement?.id);

    it('moves the focus through enabled items with Super-N and Super-P instead of showing captures', async () => {
        await openEditor(nativeRecord({ startIndex: 1 }));
        await addLists();
        await page.locator('#one').focus();
        await page.keyboard.press('Meta+N');
        expect(await focusedId()).toBe('three');
        await page.keyboard.press('Meta+N');
        expect(await focusedId()).toBe('three');
        await page.keyboard.press('Meta+P');
        expect(await focusedId()).toBe('one');
        expect(await page.locator('#counter').textContent()).toBe('2 / 2');
        await page.locator('header.topbar').click({ position: { x: 400, y: 20 } });
        await page.locator('.velmoxEditor').focus();
        await page.keyboard.press('Meta+N');
        await expect.poll(() => page.locator('#counter').textContent()).toBe('1 / 2');
    });

    it('steps a focused select for the menu\'s newer, firing its change', async () => {
        await openEditor(nativeRecord());
        await addLists();
        await page.locator('#standInSelect').focus();
        await sendNativeEvent(page, '{"args":["newer"],"type":"menu","v":1}');
        expect(await page.locator('#standInSelect').inputValue()).toBe('gif');
        expect(await seen()).toEqual(['select=gif']);
        expect(await page.locator('#counter').textContent()).toBe('1 / 2');
    });
});

describe('the key guide', () => {
    it('opens with ? and lists the sections with GTK labels', async () => {
        await openEditor(nativeRecord());
        await page.keyboard.press('?');
        const guide = page.getByRole('dialog', { name: 'Keyboard shortcut guide' });
        await guide.waitFor();
        expect(await guide.locator('section').evaluateAll((sections) => sections.map((s) => s.getAttribute('aria-label'))))
            .toEqual(['Navigate', 'Markup', 'Edit', 'Style', 'Effects', 'Output', 'View']);
        const text = await guide.textContent();
        expect(text).toContain('All actions Ctrl+P');
        expect(text).toContain('Save and closeCtrl+Return');
        expect(text).toContain('Gallery: page back / forwardPage Up / Page Down');
        expect(text).toContain('Press G to reveal its key sequence.');
        expect(text).not.toContain('Set trim start');
        await page.keyboard.press('Escape');
        await guide.waitFor({ state: 'detached' });
        expect(await seen()).toEqual([]);
    });
});

describe('tooltips', () => {
    it.each([
        {
            name: 'the effective shortcut of the button\'s command as a GTK label',
            record: () => nativeRecord({ startIndex: 1, preferences: { ...nativeRecord().preferences, editorShortcutOverrides: { newer: '⇧⌘N' } } }),
            control: '#next',
            text: 'Newer captureShift+Ctrl+N',
        },
        {
            name: 'why a framing tool is unavailable on a recording',
            record: videoRecord,
            panel: 'image',
            control: '[data-tool="crop"]',
            text: 'CropKCrop is available for images',
        },
    ])('show $name', async ({ record, panel, control, text }) => {
        await openEditor(record());
        if (panel)
            await page.locator(`button[data-mode="${panel}"]`).click();
        await page.locator(control).hover();
        await expect.poll(() => page.getByRole('tooltip').textContent()).toBe(text);
    });
});

describe('menu events', () => {
    it('shows the older capture for the menu\'s older choice instead of opening the palette', async () => {
        await openEditor(nativeRecord());
        await sendNativeEvent(page, '{"args":["older"],"type":"menu","v":1}');
        await expect.poll(() => page.locator('#counter').textContent()).toBe('2 / 2');
        // The canvas asks for the capture's document and picture, each once.
        await expect.poll(() => hostRequests(postedAtStart)).toEqual(['doc cap-1', 'image cap-1']);
        await page.waitForTimeout(100);
        expect(await hostRequests(postedAtStart)).toEqual(['doc cap-1', 'image cap-1']);
        expect(await palette().count()).toBe(0);
    });

    it('moves the palette\'s selection for older and newer while it is open', async () => {
        await openEditor(nativeRecord());
        await page.keyboard.press('Control+P');
        // The palette's view loads with the page's later parts: the menu's choice moves a selection
        // only once the palette's search holds the focus.
        const search = palette().getByRole('combobox', { name: 'Search editor actions' });
        await expect.poll(() => search.evaluate((element) => element === document.activeElement)).toBe(true);
        await sendNativeEvent(page, '{"args":["newer"],"type":"menu","v":1}');
        expect(await selectedItem().getAttribute('id')).toBe('command-color-scheme');
        await sendNativeEvent(page, '{"args":["older"],"type":"menu","v":1}');
        expect(await selectedItem().getAttribute('id')).toBe('command-command-palette');
        expect(await page.locator('#counter').textContent()).toBe('1 / 2');
    });

    it('runs choices made before the editor was ready, in order, once it is', async () => {
        // The events go out the moment the runtime listens, before the editor module has loaded.
        const send = (args: string[]) => hostScripts.event.replace('{}', () => JSON.stringify({ args, type: 'menu', v: 1 }));
        await page.addInitScript({
            content: `(() => {
                const add = EventTarget.prototype.addEventListener;
                EventTarget.prototype.addEventListener = function (type, ...rest) {
                    add.call(this, type, ...rest);
                    if (type === 'velmox:native') {
                        window.sentBeforeReady = !document.querySelector('header.topbar');
                        queueMicrotask(() => { ${send(['newer'])}; ${send(['older'])}; ${send(['older'])}; });
                    }
                };
            })();`,
        });
        await openEditor(nativeRecord({ startIndex: 1, library: [entry('cap-3', '7 Mar'), entry('cap-2', '6 Mar'), entry('cap-1', '5 Mar')] }));
        expect(await page.evaluate(() => (window as any).sentBeforeReady)).toBe(true);
        // Newer, older, older from the second capture: the third is shown last, and each capture
        // the canvas had not yet read had its document asked for in that order.
        await expect.poll(() => page.locator('#counter').textContent()).toBe('3 / 3');
        await expect.poll(async () => (await hostRequests(0)).at(-1)).toBe('image cap-1');
        expect((await hostRequests(0)).filter((request) => request.startsWith('doc '))).toEqual(['doc cap-2', 'doc cap-3', 'doc cap-1']);
    });

    it('hands tools and effects over without toggling, and ignores what the menu never sends', async () => {
        await openEditor(nativeRecord());
        for (const action of ['tool:obscure', 'tool:obscure', 'effect:spiralGrow', 'app:colorScheme', 'nothing'])
            await sendNativeEvent(page, JSON.stringify({ args: [action], type: 'menu', v: 1 }));
        expect(await seen()).toEqual(['tool=obscure', 'effectTool=spiralGrow']);
        expect(await page.getByRole('dialog').count()).toBe(0);
        expect(pageErrors).toEqual([]);
    });
});

describe('the demo', () => {
    it('keeps capture, save and upload on the computer', async () => {
        await page.goto(`${server.origin}/editor.html?demo`);
        await page.locator('header.topbar').waitFor();
        await page.getByRole('button', { name: 'Capture gallery' }).focus();
        await page.keyboard.press('Control+S');
        await page.getByRole('status').filter({ hasText: 'Interactive demo — save and upload stay on your computer.' }).waitFor();
    });
});

describe('the shortcut editor', () => {
    let harness: string;

    // Bundling takes a while on a loaded machine; a hook may take longer than a test.
    beforeAll(async () => {
        harness = await bundledHarness('shortcutEditorHarness.tsx');
    });

    async function openShortcutEditor(overrides: Record<string, string> = {}): Promise<void> {
        await installFakeHost(page, null);
        await page.goto(`${server.origin}/harness.html`);
        await page.addScriptTag({ content: harness });
        await page.evaluate((map) => (window as any).velmoxShortcutEditor.mount(map), overrides);
    }

    const editor = () => page.locator('.shortcutCommandEditor');
    const status = () => editor().locator('.shortcutStatus');
    const row = (id: string) => editor().locator(`[data-command="${id}"]`);

    async function record(id: string, key: string): Promise<void> {
        await row(id).getByRole('button', { name: /^(Edit|Add)$/ }).click();
        await row(id).getByPlaceholder('Press keys…').waitFor();
        await page.keyboard.press(key);
    }

    it.each([
        ['Control+A', 'Ctrl+A is already assigned to Select All. Choose another binding.'],
        ['Shift+Control+5', 'Shift+Ctrl+5 is already the system-wide capture shortcut. Choose another binding.'],
        ['Shift+Control+4', 'Shift+Ctrl+4 is already the system-wide library shortcut. Choose another binding.'],
        ['v', 'V is already assigned to Select tool. Choose another binding.'],
        ['g', 'G is already assigned to Bounce + glow. Choose another binding.'],
    ])('refuses %s with its reason and keeps recording', async (key, message) => {
        await openShortcutEditor();
        expect(await status().textContent()).toBe('Choose Edit, then press one shortcut. Escape cancels recording.');
        await record('colour', key);
        expect(await status().textContent()).toBe(message);
        expect(await row('colour').getByPlaceholder('Press keys…').count()).toBe(1);
        expect(await postedCommands(page)).toEqual(['{"a":"editorShortcutRecording","active":true,"v":1}']);
    });

    it('stores a new shortcut, posts the whole map and ends recording', async () => {
        await openShortcutEditor({ 'set-title': 'F3' });
        await record('colour', 'F2');
        expect(await status().textContent()).toBe('Choose annotation colour now uses F2.');
        expect(await postedCommands(page)).toEqual([
            '{"a":"editorShortcutRecording","active":true,"v":1}',
            '{"a":"config","editorShortcutOverrides":{"set-title":"F3","colour":"F2"},"v":1}',
            '{"a":"editorShortcutRecording","active":false,"v":1}',
        ]);
        expect(await row('colour').textContent()).toBe('Choose annotation colourF2ChangedEditReset');
        await row('colour').getByRole('button', { name: 'Reset Choose annotation colour' }).click();
        expect(await status().textContent()).toBe('Choose annotation colour restored to its default shortcut.');
        expect((await postedCommands(page)).at(-1)).toBe('{"a":"config","editorShortcutOverrides":{"set-title":"F3"},"v":1}');
    });

    it('cancels on Escape, on leaving the field and when the settings close', async () => {
        await openShortcutEditor();
        await record('colour', 'Escape');
        expect(await status().textContent()).toBe('Shortcut recording cancelled.');
        await record('set-title', 'Shift');
        expect(await status().textContent()).toBe('Press a key with any modifiers you want to include.');
        expect(await row('set-title').getByPlaceholder('Press keys…').inputValue()).toBe('Shift+');
        await editor().getByRole('searchbox', { name: 'Search configurable editor commands' }).click();
        expect(await status().textContent()).toBe('Shortcut recording cancelled.');
        await row('colour').getByRole('button', { name: 'Edit' }).click();
        await page.evaluate(() => (window as any).velmoxShortcutEditor.unmount());
        const recording = (await postedCommands(page)).filter((text) => (text as string).includes('editorShortcutRecording'));
        expect(recording.map((text) => JSON.parse(text as string).active)).toEqual([true, false, true, false, true, false]);
    });

    it('refuses a reset while another command holds the default, naming it', async () => {
        await openShortcutEditor({ colour: 'F2', 'weight-up': 'C' });
        await row('colour').getByRole('button', { name: 'Reset Choose annotation colour (blocked by Make annotation thicker)' }).click();
        expect(await status().textContent()).toBe('The default is already assigned to Make annotation thicker. Change that binding first.');
        expect(await postedCommands(page)).toEqual([]);
    });
});
