import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from './browser';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { AnnotationRecord } from '../../src/model/annotationDocument';
import type { EditorBootstrap, EditorLibraryEntry } from '../../src/model/bootstrap';
import { installAnsweringHost, type PageServer, pageSession, postedCommands, pressInEditor, sendNativeEvent } from './browser';
import { entry, nativeRecord } from './records';

// A real two-second movie, made here, for the recording exports.
const library = mkdtempSync(join(tmpdir(), 'velmox-exports-'));
const session = pageSession(library);
let server: PageServer;
let page: Page;
let pageErrors: string[];

beforeAll(() => {
    execFileSync('ffmpeg', [
        '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=30:duration=2',
        '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', join(library, 'clip.mp4'),
    ]);
});

afterAll(() => rmSync(library, { recursive: true, force: true }));

beforeEach(() => {
    ({ server, page, pageErrors } = session);
});

type Command = Record<string, any>;

const stored = (records: AnnotationRecord[]) => JSON.stringify({ v: 6, history: [records], cursor: 0, assets: {} });

function still(id: string, w: number, h: number): EditorLibraryEntry {
    return { ...entry(id, id), w, h };
}

const recording: EditorLibraryEntry = { ...entry('rec', 'rec'), kind: 'video', file: 'clip.mp4', w: 320, h: 240 };

// A rectangle's box reaches half its stroke beyond its edges: this one starts 30 pixels left of
// the still.
const rectPastLeft: AnnotationRecord = { t: 'rect', x: -28, y: 300, w: 200, h: 100, c: '#ff0000', sw: 4 };
const described = (n: number, d?: string): AnnotationRecord => ({ t: 'number', x: 100 * n, y: 200, n, c: '#ff0000', rad: 20, ...(d ? { d } : {}) });

interface Opening {
    documents?: Record<string, string>;
    record?: Partial<EditorBootstrap>;
}

async function openEditor(shown: EditorLibraryEntry, { documents = {}, record = {} }: Opening = {}): Promise<void> {
    await page.setViewportSize({ width: 1000, height: 760 });
    await installAnsweringHost(page, nativeRecord({ library: [shown], managedCloudConfigured: true, ...record }),
        { documents, pictureSize: shown.kind === 'video' ? undefined : { w: shown.w, h: shown.h } });
    await page.goto(`${server.origin}/editor.html`);
    await page.locator('main[aria-label="Editor"]:not([aria-busy])').waitFor();
    if (shown.kind === 'video')
        await expect.poll(() => page.locator('#timeline').getAttribute('aria-valuemax'), { timeout: 15000 }).not.toBe('0');
}

// Runs a command from the palette, as a user would.
async function run(title: string): Promise<void> {
    await pressInEditor(page, 'Control+P');
    const search = page.getByRole('combobox', { name: 'Search editor actions' });
    await search.fill(title);
    await search.press('Enter');
}

async function posted(action: string): Promise<Command[]> {
    return (await postedCommands(page)).map((text) => JSON.parse(String(text))).filter((command) => command.a === action);
}

async function postedOne(action: string): Promise<Command> {
    await expect.poll(async () => (await posted(action)).length, { timeout: 10000 }).toBe(1);
    return (await posted(action))[0];
}

async function toast(): Promise<string | null> {
    return page.locator('#toast').textContent();
}

// The size of a posted PNG and the alpha of the pixels asked for.
async function pixels(png: string, points: [number, number][]): Promise<{ w: number; h: number; alpha: number[] }> {
    return page.evaluate(async ({ png, points }: { png: string; points: [number, number][] }) => {
        const picture = new Image();
        picture.src = `data:image/png;base64,${png}`;
        await picture.decode();
        const canvas = document.createElement('canvas');
        canvas.width = picture.naturalWidth;
        canvas.height = picture.naturalHeight;
        const context = canvas.getContext('2d')!;
        context.drawImage(picture, 0, 0);
        const alpha = points.map(([x, y]) => context.getImageData(x, y, 1, 1).data[3]);
        return { w: picture.naturalWidth, h: picture.naturalHeight, alpha };
    }, { png, points });
}

describe('saving and copying a still', () => {
    it('saves a still grown around an annotation past its left edge, the picture centred', async () => {
        await openEditor(still('cap', 1000, 800), { documents: { cap: stored([rectPastLeft]) } });
        await run('Save a new copy');
        const save = await postedOne('save');
        expect(Object.keys(save)).toEqual(['a', 'id', 'png', 'compression', 'width', 'height', 'v']);
        expect(save).toMatchObject({ id: 'cap', compression: { level: 3 }, width: 1060, height: 800 });
        // Transparent margins of 30 on both sides; the picture from 30 to 1030; the rectangle's stroke at 1.
        const { w, h, alpha } = await pixels(save.png, [[29, 700], [30, 700], [1029, 700], [1030, 700], [1, 350]]);
        expect([w, h]).toEqual([1060, 800]);
        expect(alpha).toEqual([0, 255, 255, 0, 255]);
        expect(pageErrors).toEqual([]);
    });

    it('copies the still as PNG, and says a recording cannot be copied', async () => {
        await openEditor(still('cap', 400, 300));
        await run('Copy image to clipboard');
        const copy = await postedOne('copyImage');
        expect(Object.keys(copy)).toEqual(['a', 'png', 'v']);
        expect((await pixels(copy.png, [])).w).toBe(400);
        await expect.poll(toast).toBe('Copying image…');
    });

    it('exports a bouncing annotation as a 12 second GIF 20 frames a second, at most 1200 wide', async () => {
        await openEditor(still('cap', 1300, 600), { documents: { cap: stored([{ fx: 'screenBounce', ...described(2, 'Bounce') }]) } });
        await run('Save and close');
        const command = await postedOne('sexport');
        expect(command).toMatchObject({ id: 'cap', mode: 'done', duration: 12, width: 1300, height: 600, gif: { fps: 20, width: 1200 } });
        expect(command).not.toHaveProperty('script');
        expect(command.effects).toHaveLength(1);
        // The marker's box, 40 across around (200, 200) and a pixel of outline each side, grown by
        // nothing for a bounce of the whole picture.
        expect(command.effects[0]).toMatchObject({ t0: 0, t1: 12, effect: 'screenBounce', x: 179, y: 179, w: 42, h: 42 });
        // The base picture leaves the marker to its layer; the layer holds it alone, fully opaque.
        expect((await pixels(command.png, [[200, 200], [10, 10]])).alpha).toEqual([255, 255]);
        const layer = await pixels(command.effects[0].png, [[200, 190], [10, 10]]);
        expect([layer.w, layer.alpha]).toEqual([1300, [255, 0]]);
        await expect.poll(toast).toBe('Building animated GIF…');
    });
});

describe('uploads', () => {
    it('uploads with the default policy and callouts only for described numbers, one upload at a time', async () => {
        await openEditor(still('cap', 400, 300), {
            documents: { cap: stored([described(2, 'Then this'), described(1), described(3, 'Last')]) },
            record: { preferences: { ...nativeRecord().preferences, shareExpirationSeconds: 3600 } },
        });
        const before = Math.floor(Date.now() / 1000);
        await run('Upload and copy link');
        const upload = await postedOne('upload');
        // The expiry is counted from when the page made the upload, somewhere in this window: on
        // a loaded machine rendering it can take seconds.
        const after = Math.ceil(Date.now() / 1000);
        expect(Object.keys(upload)).toEqual(['a', 'id', 'png', 'compression', 'script', 'sharePolicy', 'width', 'height', 'v']);
        const { expiresAt, ...policy } = upload.sharePolicy;
        expect(expiresAt - before).toBeGreaterThanOrEqual(3600);
        expect(expiresAt - after).toBeLessThanOrEqual(3600);
        expect(policy).toEqual({
            allowDownload: false,
            callouts: [
                { number: 2, text: 'Then this', x: 0.5, y: 2 / 3, radius: 0.05 },
                { number: 3, text: 'Last', x: 0.75, y: 2 / 3, radius: 0.05 },
            ],
        });
        expect(await page.locator('.statusMessage').textContent()).toBe('Uploading and copying link…');
        // Upload actions are unavailable while one runs.
        await page.keyboard.press('Control+Shift+S');
        await page.waitForTimeout(200);
        expect(await posted('upload')).toHaveLength(1);
    });

    it('asks a signed-out user to log in instead of uploading', async () => {
        await openEditor(still('cap', 400, 300), { record: { managedCloudConfigured: false } });
        await run('Upload and copy link');
        await postedOne('cloudLogin');
        await expect.poll(toast).toBe('Log in to Velmox Cloud to upload this capture.');
        expect(await posted('upload')).toEqual([]);
    });

    it('reports an upload the host never received', async () => {
        await openEditor(still('cap', 400, 300));
        const logged: string[] = [];
        page.on('console', (message) => message.type() === 'error' && logged.push(message.text()));
        await page.evaluate(() => delete (window as any).webkit);
        await run('Upload and copy link');
        await expect.poll(() => page.locator('.statusMessage').textContent()).toBe('Upload could not start. Reopen Velmox and try again.');
        await expect.poll(toast).toBe('Upload could not start. Reopen Velmox and try again.');
        expect(logged.some((text) => text.startsWith('Velmox upload command was rejected'))).toBe(true);
    });

    it('refuses alt text of spaces and uploads the trimmed text', async () => {
        await openEditor(still('cap', 400, 300));
        await run('Upload and copy as Markdown image');
        const dialog = page.getByRole('dialog', { name: 'Describe the image' });
        const field = dialog.getByRole('textbox', { name: 'Alt text' });
        expect(await dialog.getByRole('button', { name: 'Upload and copy' }).isDisabled()).toBe(true);
        await field.fill('   ');
        await field.press('Enter');
        expect(await dialog.getByRole('alert').textContent()).toBe('Enter alt text for the Markdown image.');
        await field.fill('  Broken checkout button ');
        await field.press('Enter');
        expect((await postedOne('upload')).markdownText).toBe('Broken checkout button');
        expect(await dialog.count()).toBe(0);
    });

    it('uploads agent context of an animated still as a PNG with anchor links', async () => {
        const arrow: AnnotationRecord = { fx: 'bounceGlow', t: 'arrow', p: [50, 50, 150, 120], c: '#ff0000', k: 1 };
        await openEditor(still('cap', 400, 300), { documents: { cap: stored([arrow, described(3, 'Here'), described(3)]) } });
        await run('Upload with agent context');
        const dialog = page.getByRole('dialog', { name: 'Upload with agent context' });
        await dialog.getByRole('button', { name: 'Insert reference to Number 3' }).first().waitFor();
        const text = dialog.getByRole('textbox', { name: 'Markdown for agents' });
        await text.fill('Look at');
        await dialog.getByRole('button', { name: 'Insert reference to Arrow 1' }).click();
        await text.press('End');
        await text.type(' now.');
        const markdown = 'Look at [Arrow 1](velmox://annotation/arrow-1) now.';
        expect(await text.inputValue()).toBe(markdown);
        expect(await dialog.getByLabel('Characters used').textContent()).toBe(`${markdown.length} / 4,000`);
        await dialog.getByRole('button', { name: 'Upload with context' }).click();
        const upload = await postedOne('upload');
        expect(await posted('sexport')).toEqual([]);
        expect(upload.sharePolicy.agentMetadata.markdown).toBe(markdown);
        expect(upload.sharePolicy.agentMetadata.anchors.map((anchor: Command) => anchor.id)).toEqual(['arrow-1', 'number-3', 'number-3-2']);
        expect(upload.sharePolicy.callouts).toEqual([{ number: 3, text: 'Here', x: 0.75, y: 2 / 3, radius: 0.05 }]);
    });

    it('protects a link with a passphrase that never leaves the page', async () => {
        await openEditor(still('cap', 400, 300));
        await run('Upload with settings');
        const dialog = page.getByRole('dialog', { name: 'Create a protected link' });
        expect(await dialog.getByText('stay on this computer.', { exact: false }).count()).toBe(1);
        await dialog.getByRole('checkbox', { name: 'Require a passphrase' }).check();
        const field = dialog.getByLabel('Recipient passphrase');
        await field.fill('1234567');
        await dialog.getByRole('button', { name: 'Create link' }).click();
        expect(await dialog.getByRole('alert').textContent()).toBe('Use at least 8 characters for the share passphrase.');
        await field.fill('x'.repeat(129));
        expect((await field.inputValue()).length).toBe(128);
        await field.fill('twelve chars');
        await dialog.getByLabel('Expiration').selectOption('day');
        expect(await dialog.getByText('Passphrase required').count()).toBe(1);
        await dialog.getByRole('button', { name: 'Create link' }).click();
        const upload = await postedOne('upload');
        expect(await dialog.count()).toBe(0);
        expect(Object.keys(upload.sharePolicy)).toEqual(['allowDownload', 'expiresAt', 'passphraseSalt', 'passphraseVerifier']);
        expect(upload.sharePolicy.passphraseVerifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
        expect((await postedCommands(page)).some((text) => String(text).includes('twelve chars'))).toBe(false);
    });

    it('a link with no expiration and no passphrase carries only what the upload adds', async () => {
        await openEditor(still('cap', 400, 300));
        await run('Upload with settings');
        await page.getByRole('dialog', { name: 'Create a protected link' }).getByRole('button', { name: 'Create link' }).click();
        expect((await postedOne('upload')).sharePolicy).toEqual({ allowDownload: false });
    });
});

describe('display name', () => {
    it('posts the trimmed name with its white space collapsed and takes the host\'s answer', async () => {
        await openEditor({ ...still('cap', 400, 300), title: 'Old name' });
        await run('Set display name');
        const dialog = page.getByRole('dialog', { name: 'Set display name' });
        const field = dialog.getByRole('textbox', { name: 'Display name' });
        expect(await field.inputValue()).toBe('Old name');
        await field.fill('  Checkout \t flow   regression ');
        await field.press('Enter');
        expect(await postedOne('setTitle')).toMatchObject({ id: 'cap', title: 'Checkout flow regression' });
        await sendNativeEvent(page, JSON.stringify({ v: 1, type: 'captureTitle', args: ['cap', 'Checkout flow regression', 'Checkout flow regression'] }));
        await sendNativeEvent(page, JSON.stringify({ v: 1, type: 'saved', args: ['Display name saved.'] }));
        await expect.poll(toast).toBe('Display name saved.');
        await run('Set display name');
        expect(await field.inputValue()).toBe('Checkout flow regression');
    });
});

describe('recording exports', () => {
    it('exports a recording with a 15 fps GIF and a whole-length layer for an unranged arrow', async () => {
        const arrow: AnnotationRecord = { t: 'arrow', p: [20, 120, 200, 120], c: '#ff0000', k: 2 };
        const ranged: AnnotationRecord = { t0: 0.5, t1: 1.5, t: 'rect', x: 40, y: 40, w: 60, h: 40, c: '#00ff00', sw: 4 };
        await openEditor(recording, { documents: { rec: stored([arrow, ranged]) } });
        await run('Save a new copy');
        const command = await postedOne('vexport');
        expect(Object.keys(command)).toEqual(['a', 'id', 'mode', 'script', 'format', 'trim', 'cuts', 'loop', 'filters', 'gif', 'cursor', 'clips', 'effects', 'v']);
        expect(command).toMatchObject({ mode: 'save', script: '', format: 'mp4', gif: { fps: 15, width: 800 }, effects: [] });
        const duration = command.trim.end;
        expect(duration).toBeCloseTo(2, 1);
        expect(command.clips.map((clip: Command) => [clip.t0, clip.t1])).toEqual([[0, duration], [0.5, 1.5]]);
        // The whole-length layer shows the arrow and not the ranged rectangle; the other the reverse.
        const whole = await pixels(command.clips[0].png, [[100, 120], [40, 60]]);
        const timed = await pixels(command.clips[1].png, [[100, 120], [40, 60]]);
        expect([whole.w, whole.h, whole.alpha]).toEqual([320, 240, [255, 0]]);
        expect(timed.alpha).toEqual([0, 255]);
        await expect.poll(toast).toBe('Composing…');
    });

    it('sends the GIF settings for a GIF export too, and refuses to copy a recording', async () => {
        await openEditor(recording);
        await page.getByText('Export options').click();
        await page.locator('#vformat').selectOption('gif');
        await run('Save a new copy');
        expect(await postedOne('vexport')).toMatchObject({ format: 'gif', gif: { fps: 15, width: 800 }, clips: [] });
        await run('Copy image to clipboard');
        await expect.poll(toast).toBe('Copy image is available for images.');
    });
});

describe('progress', () => {
    it('clears a finished upload and a failed export after 8 seconds, and cancels a running export', async () => {
        await page.clock.install();
        await openEditor(still('cap', 400, 300));
        // From here the page's time moves only when the test says so.
        await page.clock.pauseAt(Date.now() + 60_000);
        const status = page.locator('.statusMessage');
        await sendNativeEvent(page, JSON.stringify({ v: 1, type: 'exportProgress', args: ['running', 'Rendering GIF…', 'job-7'] }));
        await page.getByRole('button', { name: 'Cancel export' }).click();
        expect((await postedOne('cancelExport')).id).toBe('job-7');
        await sendNativeEvent(page, JSON.stringify({ v: 1, type: 'exportProgress', args: ['failed', 'Export failed: disk full', null] }));
        await expect.poll(() => status.textContent()).toBe('Export failed: disk full');
        await page.clock.runFor(7900);
        expect(await status.textContent()).toBe('Export failed: disk full');
        await page.clock.runFor(200);
        await expect.poll(() => status.textContent()).toBe('Ready');
        await sendNativeEvent(page, JSON.stringify({ v: 1, type: 'uploadProgress', args: ['complete', 'Link copied.'] }));
        await expect.poll(() => status.textContent()).toBe('Link copied.');
        await page.clock.runFor(8100);
        await expect.poll(() => status.textContent()).toBe('Ready');
    });
});

describe('size estimate', () => {
    const estimateLine = () => page.locator('#compressionEstimate').textContent();

    it('asks the host for an estimate of the shown still and shows only the latest answer', async () => {
        await openEditor(still('cap', 400, 300));
        const asked = await postedOne('compressionEstimate');
        expect(asked).toMatchObject({ requestId: 1, level: 3 });
        expect(await estimateLine()).toBe('Estimating optimized PNG size…');
        await sendNativeEvent(page, JSON.stringify({ v: 1, type: 'compressionEstimate', args: [7, 2048, 1024, null] }));
        expect(await estimateLine()).toBe('Estimating optimized PNG size…');
        await sendNativeEvent(page, JSON.stringify({ v: 1, type: 'compressionEstimate', args: [1, 20480, 15360, null] }));
        expect(await estimateLine()).toBe('20 KB → ~15 KB · 25% smaller');
    });

    it('says a recording has no PNG estimate', async () => {
        await openEditor(recording);
        await expect.poll(estimateLine).toBe('PNG compression is available for still images.');
        expect(await posted('compressionEstimate')).toEqual([]);
    });
});
