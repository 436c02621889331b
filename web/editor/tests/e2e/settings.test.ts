import type { Page } from './browser';
import { beforeEach, describe, expect, it } from 'vitest';
import type { EditorBootstrap, UpdateState } from '../../src/model/bootstrap';
import { installAnsweringHost, type PageServer, pageSession, postedCommands, pressInEditor, sendNativeEvent } from './browser';
import { nativeRecord } from './records';

const session = pageSession();
let server: PageServer;
let page: Page;
let pageErrors: string[];
let postedAtStart = 0;

beforeEach(() => {
    ({ server, page, pageErrors } = session);
});

type Posted = { a: string } & Record<string, unknown>;

async function openEditor(record: EditorBootstrap): Promise<void> {
    await installAnsweringHost(page, record);
    await page.goto(`${server.origin}/editor.html`);
    await page.locator('header.topbar').waitFor();
    await page.locator('main[aria-label="Editor"]:not([aria-busy])').waitFor({ state: 'attached' });
    postedAtStart = (await postedCommands(page)).length;
}

// What the page posted since the canvas started, without its picture and document requests, the
// size estimate (which follows the shown capture on a clock of its own) and the protocol version.
async function posted(): Promise<Posted[]> {
    return (await postedCommands(page)).slice(postedAtStart).map((text) => JSON.parse(String(text)) as Posted & { v?: number })
        .filter((command) => command.a !== 'doc' && command.a !== 'image' && command.a !== 'compressionEstimate')
        .map(({ v: _, ...command }) => command);
}

async function postedNamed(name: string): Promise<Posted[]> {
    return (await posted()).filter((command) => command.a === name);
}

async function event(type: string, ...args: unknown[]): Promise<void> {
    await sendNativeEvent(page, JSON.stringify({ v: 1, type, args }));
}

async function openSettings(): Promise<void> {
    await pressInEditor(page, 'Control+,');
    await page.locator('#settingsHeading').waitFor();
}

async function section(label: string): Promise<void> {
    await page.getByRole('tab', { name: label }).click();
}

async function toast(): Promise<string | null> {
    return page.locator('.toast').textContent();
}

function updateState(phase: string): UpdateState {
    return { current: { version: '0.1.0', build: '7' }, available: null, phase, automaticallyDownloads: false, error: null };
}

describe('the settings screen', () => {
    it('opens on Account in place of the editor and saves, stops recording and hands focus back when closed', async () => {
        await openEditor(nativeRecord());
        await page.evaluate(() => document.querySelector('.velmoxEditor')!.addEventListener('velmox:panel-closed',
            (e) => ((window as any).panelClosed = (e as CustomEvent).detail)));
        await openSettings();
        expect(await page.evaluate(() => document.activeElement?.id)).toBe('settingsHeading');
        expect(await page.getByRole('tab', { selected: true }).textContent()).toBe('Account');
        expect(await page.locator('main[aria-label="Editor"]').isHidden()).toBe(true);
        expect(await page.locator('#cloudStatusCopy').textContent())
            .toBe('Not signed in to velmox.app. Local capture and export still work normally.');
        expect(await page.locator('#cloudDomainSettings').isHidden()).toBe(true);
        expect(await page.locator('#shareExpirationSeconds').inputValue()).toBe('0');
        await page.keyboard.press('Escape');
        await page.locator('#settings').waitFor({ state: 'detached' });
        expect(await page.locator('main[aria-label="Editor"]').isVisible()).toBe(true);
        expect(await page.evaluate(() => (window as any).panelClosed)).toBe('settings');
        expect(await posted()).toEqual([
            {
                a: 'config', filenameTemplate: '{timestamp}-{app}-{hash}.{ext}', displayNameTemplate: '{app} — {date:%b %-d, %Y} at {time:%-I:%M %p}',
                retention: { maxEntries: null, maxAgeDays: null, maxBytes: null }, notifications: true, shareExpirationSeconds: 0,
                includeWindowTitles: true, captureShortcut: '⇧⌘5', recordShortcut: '⇧⌘6', galleryShortcut: '⇧⌘4',
            },
            { a: 'editorShortcutRecording', active: false },
        ]);
        await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('velmoxEditor'))).toBe(true);
        expect(pageErrors).toEqual([]);
    });

    it('opens by itself on Account once the editor has loaded when the host asks for the settings', async () => {
        await openEditor(nativeRecord({ settings: true, onboardingCompleted: false }));
        await page.locator('#settingsHeading').waitFor();
        expect(await page.getByRole('tab', { selected: true }).textContent()).toBe('Account');
        expect(await page.getByRole('dialog').count()).toBe(0);
    });

    it('moves between sections with h, j, k and l, wrapping around', async () => {
        await openEditor(nativeRecord());
        await openSettings();
        await page.getByRole('tab', { name: 'Account' }).focus();
        const selected = async (key: string) => {
            await page.keyboard.press(key);
            return page.evaluate(() => document.activeElement?.getAttribute('data-section'));
        };
        expect(await selected('j')).toBe('filenames');
        expect(await selected('l')).toBe('retention');
        expect(await selected('k')).toBe('filenames');
        expect(await selected('h')).toBe('account');
        expect(await selected('h')).toBe('setup');
        expect(await selected('k')).toBe('updates');
        expect(await page.getByRole('tab', { selected: true }).textContent()).toBe('Update');
    });

    it('previews names while typing and posts nothing while a template is empty', async () => {
        await openEditor(nativeRecord());
        await openSettings();
        await section('Names');
        const filename = page.locator('#filenameTemplate');
        await filename.fill('a/b:c');
        expect(await page.locator('#filenamePreview').textContent()).toBe('a-b-c.png');
        await filename.fill('');
        await filename.blur();
        await page.locator('#includeWindowTitles').click();
        expect(await postedNamed('config')).toEqual([]);
        await filename.fill('  {app}-{hash}  ');
        await filename.blur();
        const configs = await postedNamed('config');
        expect(configs).toHaveLength(1);
        expect(configs[0]).toMatchObject({ filenameTemplate: '{app}-{hash}', includeWindowTitles: false });
        expect(await page.locator('#displayNamePreview').textContent()).toMatch(/^Terminal — [A-Z][a-z]{2} \d{1,2}, \d{4} at \d{1,2}:\d{2} [AP]M$/);
    });

    it('clamps retention limits, writes them back and sends storage in bytes', async () => {
        await openEditor(nativeRecord());
        await openSettings();
        await section('Library');
        expect(await page.locator('#screenshotDirectory').textContent()).toBe('/home/u/Pictures/screenshots');
        await page.locator('#retentionEntries').fill('0');
        await page.locator('#retentionGb').fill('0.001');
        await page.locator('#retentionGb').blur();
        expect(await page.locator('#retentionEntries').inputValue()).toBe('1');
        expect(await page.locator('#retentionGb').inputValue()).toBe('0.01');
        expect((await postedNamed('config')).at(-1)?.retention).toEqual({ maxEntries: 1, maxAgeDays: null, maxBytes: 10737418 });
        await page.getByRole('button', { name: 'Choose folder' }).click();
        await event('screenshotDirectory', '/home/u/Screens');
        expect(await page.locator('#screenshotDirectory').textContent()).toBe('/home/u/Screens');
        expect(await postedNamed('chooseScreenshotDirectory')).toHaveLength(1);
    });

    it('stores the link expiry in the bootstrap preferences', async () => {
        await openEditor(nativeRecord());
        await openSettings();
        await page.locator('#shareExpirationSeconds').selectOption('604800');
        expect((await postedNamed('config')).at(-1)?.shareExpirationSeconds).toBe(604800);
        await page.locator('#shareExpirationSeconds').selectOption('0');
        expect((await postedNamed('config')).at(-1)?.shareExpirationSeconds).toBe(0);
    });
});

describe('the system-wide shortcut fields', () => {
    it('records while focused, refuses shortcuts without a modifier or already taken, and keeps the value', async () => {
        await openEditor(nativeRecord());
        await openSettings();
        await section('Shortcuts');
        const capture = page.locator('#captureShortcut');
        expect(await capture.inputValue()).toBe('Shift+Ctrl+5');
        await capture.focus();
        expect(await postedNamed('editorShortcutRecording')).toEqual([{ a: 'editorShortcutRecording', active: true }]);
        for (const key of ['k', 'Shift+K']) {
            await page.keyboard.press(key);
            expect(await toast()).toBe('Use Ctrl, Super, or Alt in a system-wide shortcut.');
        }
        await page.keyboard.press('Control+s');
        expect(await toast()).toBe('Ctrl+S is already assigned to Save a new copy.');
        await page.keyboard.press('Control+Shift+6');
        expect(await toast()).toBe('Shift+Ctrl+6 is already assigned to Record.');
        expect(await capture.inputValue()).toBe('Shift+Ctrl+5');
        expect(await postedNamed('config')).toEqual([]);
        await page.keyboard.press('Control+Alt+k');
        expect(await capture.inputValue()).toBe('Ctrl+Alt+K');
        expect((await postedNamed('config')).at(-1)?.captureShortcut).toBe('⌥⌘K');
        await page.keyboard.press('Control+Enter');
        expect((await postedNamed('config')).at(-1)?.captureShortcut).toBe('⌘Return');
        await capture.blur();
        expect((await postedNamed('editorShortcutRecording')).at(-1)).toEqual({ a: 'editorShortcutRecording', active: false });
        expect(await page.locator('#settings').isVisible()).toBe(true);
    });
});

describe('the Update section', () => {
    it('shows a development build as unavailable without a button', async () => {
        await openEditor(nativeRecord());
        await openSettings();
        await section('Update');
        expect(await page.locator('#updateStatusCopy').textContent()).toBe('Development builds do not connect to Velmox release feeds.');
        expect(await page.locator('#updateStatusBadge').textContent()).toBe('Unavailable');
        expect(await page.locator('#updateAvailableBuild').textContent()).toBe('Release only');
        expect(await page.locator('#updateAction').count()).toBe(0);
        expect(await page.locator('#automaticallyDownloadUpdates').isDisabled()).toBe(true);
        expect(await postedNamed('updateCheck')).toEqual([]);
    });

    it('checks once when it opens in idle, not again after the phase changed, and acts per phase', async () => {
        await openEditor(nativeRecord({ updateState: updateState('idle') }));
        await openSettings();
        await section('Update');
        expect(await postedNamed('updateCheck')).toHaveLength(1);
        await event('updateState', updateState('checking'));
        expect(await page.locator('#updateAction').isDisabled()).toBe(true);
        await section('Account');
        await section('Update');
        expect(await postedNamed('updateCheck')).toHaveLength(1);
        await event('updateState', { ...updateState('available'), available: { version: '0.2.0', build: '9' } });
        expect(await page.locator('#updateAvailableBuild').textContent()).toBe('0.2.0 · build 9');
        await page.getByRole('button', { name: 'Download update' }).click();
        await page.locator('#automaticallyDownloadUpdates').click();
        expect(await page.locator('#automaticallyDownloadUpdates').isChecked()).toBe(true);
        expect((await posted()).slice(-2)).toEqual([{ a: 'updateDownload' }, { a: 'updateAutomaticDownloads', enabled: true }]);
    });

    it('offers the beta channel with beta access and goes back to stable once when access is lost', async () => {
        await openEditor(nativeRecord({ managedCloudConfigured: true }));
        await event('cloudFeatures', { assignments: { 'beta-updates': { value: true } } }, null);
        await openSettings();
        await section('Update');
        await page.locator('#updateChannel').selectOption('beta');
        expect(await postedNamed('config')).toEqual([{ a: 'config', updateChannel: 'beta' }]);
        await event('cloudFeatures', { assignments: { 'beta-updates': { value: 'true' } } }, null);
        expect(await page.locator('#updateChannel').count()).toBe(0);
        await event('cloudFeatures', null, 'offline');
        expect(await postedNamed('config')).toEqual([{ a: 'config', updateChannel: 'beta' }, { a: 'config', updateChannel: 'stable' }]);
    });
});

const POLL_WAIT_MS = 1300;

describe('first-run setup', () => {
    it('starts ready when capture is already allowed and asks the host nothing', async () => {
        await openEditor(nativeRecord({ onboardingCompleted: false }));
        const dialog = page.getByRole('dialog', { name: 'Ready for your first capture' });
        expect(await dialog.locator('#setupStatus').textContent()).toBe('Essentials ready');
        expect(await dialog.getByRole('button', { name: 'Start using Velmox' }).isEnabled()).toBe(true);
        await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Review');
        await page.waitForTimeout(POLL_WAIT_MS);
        expect(await postedNamed('screenPermission')).toEqual([]);
        expect(await dialog.getByText('Saved copies go to screenshots.').count()).toBe(1);
    });

    it('asks for the permission at once and every second until it is granted', async () => {
        await openEditor(nativeRecord({ onboardingCompleted: false, screenRecordingGranted: false }));
        const dialog = page.getByRole('dialog', { name: 'Ready for your first capture' });
        expect(await dialog.locator('#setupStatus').textContent()).toBe('1 permission remaining');
        expect(await dialog.getByRole('button', { name: 'Start using Velmox' }).isDisabled()).toBe(true);
        await expect.poll(() => postedNamed('screenPermission'), { timeout: 3000 }).toHaveLength(2);
        // The poll goes on meanwhile, so a loaded machine may have asked a third time by now.
        expect((await postedNamed('screenPermission')).slice(0, 2)).toEqual([{ a: 'screenPermission' }, { a: 'screenPermission' }]);
        await dialog.getByRole('button', { name: 'Allow access' }).click();
        expect(await dialog.getByRole('button', { name: 'Checking…' }).isDisabled()).toBe(true);
        expect(await postedNamed('screenPermission')).toContainEqual({ a: 'screenPermission', request: true });
        await event('screenPermission', true);
        expect(await dialog.locator('#setupStatus').textContent()).toBe('Essentials ready');
        const asked = (await postedNamed('screenPermission')).length;
        await page.waitForTimeout(POLL_WAIT_MS);
        expect(await postedNamed('screenPermission')).toHaveLength(asked);
    });

    it('stores completion, closes and opens the settings on Account from the Sharing row', async () => {
        await openEditor(nativeRecord({ onboardingCompleted: false }));
        const dialog = page.getByRole('dialog', { name: 'Ready for your first capture' });
        await dialog.getByRole('button', { name: 'Set up', exact: true }).click();
        expect(await dialog.count()).toBe(0);
        expect(await page.getByRole('tab', { selected: true }).textContent()).toBe('Account');
        expect(await postedNamed('config')).toEqual([{ a: 'config', onboardingCompleted: true }]);
    });

    it('keeps Tab inside the modal', async () => {
        await openEditor(nativeRecord({ onboardingCompleted: false }));
        const dialog = page.getByRole('dialog', { name: 'Ready for your first capture' });
        await dialog.getByRole('button', { name: 'Start using Velmox' }).focus();
        await page.keyboard.press('Tab');
        expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Review');
        await page.keyboard.press('Shift+Tab');
        expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Start using Velmox');
    });

    it('polls in the Setup section only while it is selected', async () => {
        await openEditor(nativeRecord({ screenRecordingGranted: false }));
        await page.waitForTimeout(POLL_WAIT_MS);
        expect(await postedNamed('screenPermission')).toEqual([]);
        await openSettings();
        await section('Setup');
        expect(await page.getByRole('heading', { name: 'Capture setup' }).count()).toBe(1);
        await expect.poll(() => postedNamed('screenPermission'), { timeout: 3000 }).toHaveLength(2);
        await section('Account');
        const asked = (await postedNamed('screenPermission')).length;
        await page.waitForTimeout(POLL_WAIT_MS);
        expect(await postedNamed('screenPermission')).toHaveLength(asked);
    });
});

describe('the cloud account', () => {
    it('refuses a second log-in while the first runs, then loads features once logged in', async () => {
        await openEditor(nativeRecord());
        await openSettings();
        const button = page.locator('#cloudAuthAction');
        await button.click();
        expect(await button.textContent()).toBe('Finish login in Velmox…');
        expect(await button.isDisabled()).toBe(true);
        await page.locator('#settingsBack').click();
        // The palette's key reaches the editor only once the settings have gone.
        await page.locator('#settings').waitFor({ state: 'detached' });
        await pressInEditor(page, 'Control+p');
        await page.getByRole('combobox', { name: 'Search editor actions' }).fill('Log in to Velmox Cloud');
        await page.keyboard.press('Enter');
        await expect.poll(toast).toBe('A Velmox Cloud account change is already in progress.');
        expect(await postedNamed('cloudLogin')).toEqual([{ a: 'cloudLogin', environment: 'production' }]);
        await event('cloudAuth', true, null);
        expect(await toast()).toBe('Logged in to Velmox Cloud.');
        expect(await postedNamed('cloudFeaturesLoad')).toHaveLength(1);
    });

    it('offers the Shape tool with experimental tools and takes it away with the beta channel on logging out', async () => {
        await openEditor(nativeRecord({ managedCloudConfigured: true, preferences: { ...nativeRecord().preferences, updateChannel: 'beta' } }));
        // Asked for as the page starts.
        expect((await postedCommands(page)).filter((text) => String(text).startsWith('{"a":"cloudFeaturesLoad"'))).toHaveLength(1);
        await event('cloudFeatures', { assignments: { 'experimental-tools': { value: { enabled: true } }, 'beta-updates': { value: true } } }, null);
        expect(await postedNamed('cloudShareSettingsLoad')).toHaveLength(1);
        const paletteOffersShape = async () => {
            await pressInEditor(page, 'Control+p');
            await page.getByRole('combobox', { name: 'Search editor actions' }).fill('Shape tool');
            const offered = await page.getByRole('option', { name: /Shape tool/ }).count();
            await page.keyboard.press('Escape');
            return offered;
        };
        expect(await paletteOffersShape()).toBe(1);
        await openSettings();
        await page.locator('#cloudAuthAction').click();
        expect(await postedNamed('cloudLogout')).toEqual([{ a: 'cloudLogout' }]);
        await event('cloudAuth', false, null);
        expect(await toast()).toBe('Logged out of Velmox Cloud. Local captures were kept.');
        expect(await page.locator('#cloudStatusBadge').textContent()).toBe('Not connected');
        expect(await postedNamed('config')).toEqual([{ a: 'config', updateChannel: 'stable' }]);
        await page.locator('#settingsBack').click();
        await page.locator('#settings').waitFor({ state: 'detached' });
        expect(await paletteOffersShape()).toBe(0);
    });

    it('saves only the share domains that are filled in when the fallback field is left', async () => {
        await openEditor(nativeRecord({ managedCloudConfigured: true }));
        await event('cloudFeatures', {}, null);
        await event('cloudShareSettings', { managedDomain: 'acme.velmox.app', customDomain: null }, null);
        await openSettings();
        await event('cloudShareSettings', { managedDomain: 'acme.velmox.app' }, null);
        expect(await page.locator('#cloudManagedDomain').inputValue()).toBe('acme.velmox.app');
        const fallback = page.locator('#cloudFallbackOrigin');
        await fallback.fill('  https://www.acme.test  ');
        await fallback.blur();
        await event('cloudShareSettings', { managedDomain: 'acme.velmox.app', fallbackOrigin: 'https://www.acme.test' }, null);
        expect(await toast()).toBe('Share-domain settings saved to Velmox Cloud.');
        await fallback.fill('');
        await fallback.blur();
        expect(await postedNamed('cloudShareSettingsSave')).toEqual([
            { a: 'cloudShareSettingsSave', fallbackOrigin: 'https://www.acme.test' },
            { a: 'cloudShareSettingsSave' },
        ]);
    });
});
