import type { Page } from './browser';
import { beforeEach, describe, expect, it } from 'vitest';
import type { EditorBootstrap, EditorLibraryEntry } from '../../src/model/bootstrap';
import { defaultFilters } from '../../src/model/gallerySearch';
import { installAnsweringHost, pageSession, postedCommands, sendNativeEvent } from './browser';
import { entry, nativeRecord } from './records';

const session = pageSession();
let page: Page;

beforeEach(() => {
    ({ page } = session);
});

function library(count: number): EditorLibraryEntry[] {
    return Array.from({ length: count }, (_, i) => entry(`cap-${i + 1}`, `${i + 1} Mar 09:15`));
}

const focusedCard = () => page.evaluate(() => document.activeElement?.closest('[data-card-index]')?.getAttribute('data-card-index'));

// The gallery has opened once its first card holds the focus, a frame after it shows: a key
// typed before then can land on the card instead of where the test put the focus.
async function openGallery(overrides: Partial<EditorBootstrap> = {}): Promise<void> {
    await installAnsweringHost(page, nativeRecord({ gallery: true, ...overrides }));
    await page.clock.install();
    await page.goto(`${session.server.origin}/editor.html`);
    await page.getByRole('heading', { name: 'Captures' }).waitFor();
    await expect.poll(focusedCard).toBe('0');
}

async function send(type: string, ...args: unknown[]): Promise<void> {
    await sendNativeEvent(page, JSON.stringify({ v: 1, type, args }));
}

// The commands of one name posted so far, parsed.
async function posted(name: string): Promise<Record<string, unknown>[]> {
    const all = (await postedCommands(page)).map((text) => JSON.parse(String(text)) as Record<string, unknown>);
    return all.filter((command) => command.a === name);
}

const count = () => page.locator('[data-gallery-count]').textContent();

describe('searching the gallery', () => {
    it('posts one search 160 ms after the last key and counts only the answer to it', async () => {
        await openGallery();
        expect(await count()).toBe('2 of 2 captures');
        await page.clock.pauseAt(Date.now() + 60_000);
        const search = page.getByRole('searchbox', { name: 'Search screenshot text and metadata' });
        await search.pressSequentially('build');
        await page.clock.runFor(159);
        expect(await posted('searchCaptures')).toEqual([]);
        await page.clock.runFor(1);
        const searches = await posted('searchCaptures');
        expect(searches).toEqual([{ a: 'searchCaptures', v: 1, requestId: 5, query: 'build', filters: defaultFilters() }]);
        await send('captureSearch', 4, [{ id: 'cap-1', score: 1, snippet: 'old' }], null);
        await send('captureSearch', 3, [], 'stale failure');
        expect(await count()).toBe('2 of 2 captures');
        expect(await page.getByRole('alert').count()).toBe(0);
        await send('captureSearch', 5, [{ id: 'cap-1', score: 2, snippet: 'build log' }, { id: 'gone', score: 1, snippet: null }], null);
        expect(await count()).toBe('1 of 2 captures');
        expect(await page.locator('[data-snippet]').textContent()).toBe('build log');

        // Clearing without filters shows every card at once and asks nothing.
        await page.getByRole('button', { name: 'Clear search' }).click();
        await page.clock.runFor(1000);
        expect(await count()).toBe('2 of 2 captures');
        expect(await posted('searchCaptures')).toHaveLength(1);
        await page.clock.resume();
    });

    it('searches again on a library change, counts a favourite filter alone, and shows a failure', async () => {
        await openGallery();
        await page.getByRole('button', { name: 'Filters' }).click();
        await page.getByRole('button', { name: 'Favorites' }).click();
        expect(await page.getByRole('button', { name: 'Filters · 1' }).count()).toBe(1);
        await page.clock.runFor(200);
        expect((await posted('searchCaptures')).map((c) => [c.requestId, c.query, (c.filters as { favorite: boolean }).favorite])).toEqual([[1, '', true]]);
        await send('library', [entry('cap-3', '7 Mar 10:00'), ...nativeRecord().library]);
        await page.clock.runFor(200);
        expect((await posted('searchCaptures')).map((c) => c.requestId)).toEqual([1, 2]);
        await send('captureSearch', 2, [], 'index locked');
        expect(await page.getByRole('alert').textContent()).toBe('Search failed: index locked. Adjust the filters and try again.');
        expect(await count()).toBe('3 of 3 captures');
    });
});

describe('browsing the gallery', () => {
    it('opening with the page, scans and asks for pending text once its first frame is painted, then draws rows below the view', async () => {
        await page.setViewportSize({ width: 1000, height: 800 });
        await installAnsweringHost(page, nativeRecord({ gallery: true, library: library(60), searchIndex: { indexed: 0, pending: 60, applications: [], tags: [] } }));
        // The host's handler of the page's painted frames, noting how many commands came before
        // the first frame with the gallery was painted.
        await page.addInitScript({
            content: `window.webkit.messageHandlers.velmoxFirstFrame = {
                postMessage: (what) => { if (what === 'shown') window.commandsBeforeShown = window.__velmoxPostedCommands.length; },
            };`,
        });
        await page.goto(`${session.server.origin}/editor.html`);
        await expect.poll(async () => (await posted('ocrIndex')).length).toBe(1);
        const commands = (await postedCommands(page)).map(String);
        const before = await page.evaluate(() => (window as unknown as { commandsBeforeShown: number }).commandsBeforeShown);
        expect(commands.slice(before).filter((text) => /^\{"a":"(scanScreenshotDirectory|ocrIndex)"/.test(text)))
            .toEqual(['{"a":"scanScreenshotDirectory","v":1}', '{"a":"ocrIndex","mode":"pending","v":1}']);
        expect(commands.slice(0, before).filter((text) => /^\{"a":"(scanScreenshotDirectory|ocrIndex)"/.test(text))).toEqual([]);
        const below = () => page.locator('[data-card-index]').evaluateAll((cards) => {
            const bottom = document.querySelector('[data-gallery-scroll]')!.getBoundingClientRect().bottom;
            return cards.filter((card) => card.getBoundingClientRect().top >= bottom).length;
        });
        await expect.poll(below).toBeGreaterThan(0);
    });

    it('asks for a thumbnail at most three times and then stays on the icon', async () => {
        await openGallery({ library: library(1) });
        await expect.poll(async () => (await posted('thumbnail')).length).toBe(1);
        for (let failures = 1; failures <= 3; failures += 1) {
            await send('thumbnail', 'cap-1', null, 'decode failed');
            await expect.poll(async () => (await posted('thumbnail')).length).toBe(Math.min(3, failures + 1));
        }
        await page.clock.runFor(1000);
        expect(await posted('thumbnail')).toHaveLength(3);
        expect(await page.locator('[data-thumbnail-icon]').count()).toBe(1);
    });

    it('moves with the keys, and g, another key, g does not jump to the first card', async () => {
        await page.setViewportSize({ width: 1000, height: 800 });
        await openGallery({ library: library(12) });
        await page.keyboard.press('l');
        await page.keyboard.press('j');
        const columns = await page.locator('[data-card-index="1"]').evaluate((card) => Math.floor((card.parentElement!.clientWidth + 12) / (card.clientWidth + 12)));
        await expect.poll(focusedCard).toBe(String(1 + columns));
        await page.keyboard.press('Shift+G');
        await expect.poll(focusedCard).toBe('11');
        // The keys of a sequence go in one go: the two g of a pair must come within a second,
        // which a loaded machine can take between two calls.
        await page.keyboard.type('ghg');
        await expect.poll(focusedCard).toBe('10');
        // The g after another key starts a new pair.
        await page.keyboard.press('Shift+G');
        await expect.poll(focusedCard).toBe('11');
        await page.keyboard.type('ghgg');
        await expect.poll(focusedCard).toBe('0');
    });

    it('leaves the focus in the search field when the grid is resized or scrolled', async () => {
        await page.setViewportSize({ width: 1000, height: 800 });
        await openGallery({ library: library(60) });
        const search = page.getByRole('searchbox', { name: 'Search screenshot text and metadata' });
        await search.focus();
        await page.setViewportSize({ width: 1300, height: 800 });
        await page.locator('[data-gallery-scroll]').evaluate((scroller) => { scroller.scrollTop = 3000; });
        await page.clock.runFor(500);
        expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Search screenshot text and metadata');
    });

    it('leaves the keys to the editor once Return has opened a card', async () => {
        await openGallery();
        await page.keyboard.press('Enter');
        await page.locator('[data-gallery-count]').waitFor({ state: 'detached' });
        // The editor takes the focus back in the frame after the gallery has gone.
        await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('velmoxEditor'))).toBe(true);
        await page.keyboard.press('Control+P');
        await page.locator('#commandPalette').waitFor();
    });

    it('draws only cards near the view of a large library while its count and keys cover all', async () => {
        await openGallery({ library: library(2000) });
        expect(await count()).toBe('2000 of 2000 captures');
        expect(await page.locator('[data-open-card]').count()).toBeLessThan(200);
        await page.keyboard.press('Shift+G');
        await expect.poll(focusedCard).toBe('1999');
        await page.getByRole('button', { name: 'Select visible · 2000' }).click();
        expect(await page.locator('[data-selection-summary]').textContent()).toBe('2000 selected');
    });
});

describe('organising captures', () => {
    it('selects one card on a first Shift-click and ranges from it after', async () => {
        await openGallery({ library: library(4) });
        await page.getByRole('button', { name: 'Select Terminal cap-2' }).click({ modifiers: ['Shift'] });
        expect(await page.locator('[data-selection-summary]').textContent()).toBe('1 selected');
        await page.getByRole('button', { name: 'Select Terminal cap-4' }).click({ modifiers: ['Shift'] });
        expect(await page.locator('[data-selection-summary]').textContent()).toBe('3 selected');
        await page.getByRole('button', { name: 'Add tags' }).click();
        const tags = page.getByRole('textbox', { name: 'Add tags to 3 captures' });
        await tags.fill('   ');
        await tags.press('Enter');
        await tags.fill('Bug, docs');
        await tags.press('Enter');
        expect(await posted('setCaptureTagsBulk')).toEqual([{
            a: 'setCaptureTagsBulk', v: 1, updates: ['cap-2', 'cap-3', 'cap-4'].map((id) => ({ id, tags: ['Bug', 'docs'] })),
        }]);
    });

    it('keeps twelve saved views, pushing out the oldest', async () => {
        await openGallery();
        const search = page.getByRole('searchbox', { name: 'Search screenshot text and metadata' });
        for (let i = 1; i <= 13; i += 1) {
            await search.fill(`query ${i}`);
            await page.getByRole('button', { name: 'Save view' }).click();
            const name = page.getByRole('textbox', { name: 'Name this search' });
            await name.fill(`View ${i}`);
            await name.press('Enter');
        }
        const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velmox.gallery.saved-views.v1') ?? '[]'));
        expect(stored.map((view: { name: string }) => view.name)).toEqual(Array.from({ length: 12 }, (_, i) => `View ${13 - i}`));
        const options = await page.getByRole('combobox', { name: 'Saved view' }).locator('option').allTextContents();
        expect(options).toEqual(['All captures', ...Array.from({ length: 12 }, (_, i) => `View ${13 - i}`)]);
        await page.getByRole('combobox', { name: 'Saved view' }).selectOption({ label: 'View 5' });
        expect(await search.inputValue()).toBe('query 5');
    });

    it('deletes two captures 8 s after the second confirmation, and Undo selects both again', async () => {
        await openGallery({ library: library(3) });
        // Time moves only when the test says so, however slowly the clicks go.
        await page.clock.pauseAt(Date.now() + 60_000);
        const deleteBoth = async () => {
            for (const name of ['Terminal cap-1', 'Terminal cap-2']) {
                await page.getByRole('button', { name: `Permanently delete ${name}` }).click();
                await page.getByRole('button', { name: 'Delete permanently' }).click();
                if (name.endsWith('1'))
                    await page.clock.runFor(5000);
            }
            expect(await page.getByText('2 captures queued for permanent deletion.').count()).toBe(1);
            await page.clock.runFor(7999);
            expect(await posted('deleteCapture')).toEqual([]);
        };
        await deleteBoth();
        await page.getByRole('button', { name: 'Undo' }).click();
        await page.clock.runFor(10_000);
        expect(await posted('deleteCapture')).toEqual([]);
        expect(await page.locator('[data-selection-summary]').textContent()).toBe('2 selected');
        await page.getByRole('button', { name: 'Delete', exact: true }).click();
        expect(await page.getByRole('dialog', { name: 'Delete 2 captures?' }).getByText('and any hosted shares.', { exact: false }).count()).toBe(1);
        await page.getByRole('button', { name: 'Cancel' }).click();

        await deleteBoth();
        await page.clock.runFor(1);
        expect((await posted('deleteCapture')).map((c) => c.id)).toEqual(['cap-1', 'cap-2']);
        await send('captureDeleted', 'cap-1', null);
        await send('captureDeleted', 'cap-2', null);
        await page.clock.resume();
        await expect.poll(count).toBe('1 of 1 capture');
    });

    // The dialogs' module arrives only as the first dialog opens (the page's later parts wait for
    // a clock that stands still here), and that dialog must still take the focus from the gallery.
    it('gives the first dialog the focus on its answer, keeps Tab inside and closes it with Escape', async () => {
        await openGallery();
        await page.getByRole('button', { name: 'Permanently delete Terminal cap-1' }).click();
        const dialog = page.getByRole('dialog', { name: 'Delete this capture?' });
        const focused = () => page.evaluate(() => document.activeElement?.closest('[role="dialog"]') ? document.activeElement.textContent : null);
        await expect.poll(focused).toBe('Delete permanently');
        await page.keyboard.press('Tab');
        expect(await focused()).toBe('Cancel');
        await page.keyboard.press('Tab');
        expect(await focused()).toBe('Delete permanently');
        await page.keyboard.press('Escape');
        expect(await dialog.count()).toBe(0);
        expect(await posted('deleteCapture')).toEqual([]);
    });

    it('shows a share expiring this second as expired and revokes it', async () => {
        const now = Math.floor(Date.now() / 1000) + 3600;
        const shared = {
            ...entry('cap-1', '5 Mar 14:07'), uploadStatus: 'ready', shareId: 'share-1', shareUrl: 'https://share.example.test/s/abc', shareExpiresAt: now,
        };
        await installAnsweringHost(page, nativeRecord({ gallery: true, library: [shared] }));
        await page.clock.install({ time: now * 1000 });
        await page.goto(`${session.server.origin}/editor.html`);
        await expect.poll(() => page.getByText('SHARED', { exact: true }).count()).toBe(1);
        await page.getByRole('button', { name: 'Manage share' }).click();
        const dialog = page.getByRole('dialog', { name: 'Manage shared link' });
        expect(await dialog.locator('[data-share-availability]').textContent()).toBe('Expired');
        await dialog.getByRole('button', { name: 'Revoke link' }).click();
        expect(await dialog.getByRole('button', { name: 'Revoking…' }).isDisabled()).toBe(true);
        expect(await posted('revokeShare')).toEqual([{ a: 'revokeShare', v: 1, id: 'share-1' }]);
        await send('shareRevoked', 'share-1', null);
        await expect.poll(() => page.getByRole('dialog', { name: 'Revoked link' }).count()).toBe(1);
    });
});

describe('the S3 browser', () => {
    const object = (key: string, lastModified: string | null) => ({ key, name: key.split('/').pop(), size: 1536, lastModified, eTag: null });

    async function openBrowser(): Promise<number> {
        await openGallery();
        await page.getByRole('button', { name: 'Import from S3' }).click();
        await expect.poll(async () => (await posted('s3ListBuckets')).length).toBe(1);
        const [{ requestId }] = await posted('s3ListBuckets');
        await send('s3Buckets', requestId, [{ name: 'shots', region: 'eu-west-1', createdAt: null }, { name: 'archive', region: null, createdAt: null }], null);
        return requestId as number;
    }

    it('ignores a late folder listing after going back to the buckets', async () => {
        const first = await openBrowser();
        expect(first).toBeLessThan(1e9 + 1);
        expect(await page.getByRole('button', { name: /archive/ }).textContent()).toContain('Region resolves when opened');
        await page.getByRole('button', { name: /shots/ }).click();
        const [listing] = await posted('s3ListObjects');
        expect(listing).toMatchObject({ bucket: 'shots', region: 'eu-west-1', prefix: '', requestId: first + 1 });
        await page.getByRole('button', { name: 'Buckets' }).click();
        await send('s3Objects', listing.requestId, 'shots', 'eu-west-1', '', [], [object('late.png', null)], null, null);
        expect(await page.locator('[data-s3-object]').count()).toBe(0);
        expect(await page.getByRole('dialog').getByRole('heading').textContent()).toBe('Import from S3');
    });

    it('lists a folder repeated on two pages once and hides undated objects once a date is set', async () => {
        await openBrowser();
        await page.getByRole('button', { name: /shots/ }).click();
        let [listing] = (await posted('s3ListObjects')).slice(-1);
        await send('s3Objects', listing.requestId, 'shots', 'eu-west-1', '', ['a/'], [object('one.png', '2024-03-01T12:00:00Z')], 'page-2', null);
        await page.getByRole('button', { name: 'Load more' }).click();
        [listing] = (await posted('s3ListObjects')).slice(-1);
        expect(listing.continuationToken).toBe('page-2');
        await send('s3Objects', listing.requestId, 'shots', 'eu-west-1', '', ['a/', 'b/'], [object('two.png', null)], 'page-3', null);
        await page.getByRole('button', { name: 'Load more' }).click();
        [listing] = (await posted('s3ListObjects')).slice(-1);
        await send('s3Objects', listing.requestId, 'shots', 'eu-west-1', '', ['b/'], [], null, null);
        expect(await page.getByRole('list', { name: 'Folder contents' }).getByText('Folder').count()).toBe(2);
        expect(await page.locator('[data-s3-status]').textContent()).toBe('2 image objects');
        expect(await page.locator('[data-s3-object="one.png"]').textContent()).toContain('1.5 KB');
        await page.getByLabel('From').fill('2024-01-01');
        expect(await page.locator('[data-s3-object]').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-s3-object')))).toEqual(['one.png']);
        expect(await page.locator('[data-s3-status]').textContent()).toBe('1 of 2 loaded images');
    });

    it('stays open while an import runs and reports the new local copy', async () => {
        await openBrowser();
        await page.getByRole('button', { name: /shots/ }).click();
        const [listing] = (await posted('s3ListObjects')).slice(-1);
        await send('s3Objects', listing.requestId, 'shots', 'eu-west-1', 'a/', [], [object('a/one.png', null)], null, null);
        await page.getByRole('button', { name: 'Download' }).click();
        const [request] = await posted('s3ImportObject');
        expect(request).toMatchObject({ bucket: 'shots', region: 'eu-west-1', key: 'a/one.png' });
        await page.keyboard.press('Escape');
        expect(await page.getByRole('dialog', { name: 'shots' }).count()).toBe(1);
        const imported = {
            ...entry('cap-9', '9 Mar'), source: { provider: 's3', provenance: { bucket: 'shots', key: 'a/one.png', region: 'eu-west-1', versionId: null, eTag: null } },
        };
        const ocrBefore = (await posted('ocrIndex')).length;
        await send('s3Import', request.requestId, imported, null);
        expect(await page.locator('[data-s3-status]').textContent()).toBe('one.png is now on this computer.');
        expect(await page.getByRole('button', { name: 'On this computer' }).isDisabled()).toBe(true);
        expect(await posted('ocrIndex')).toHaveLength(ocrBefore + 1);
        await page.keyboard.press('Escape');
        expect(await page.getByRole('dialog').count()).toBe(0);
    });
});

describe('the gallery without a host', () => {
    it('searches locally and keeps tags at once', async () => {
        await page.goto(`${session.server.origin}/editor.html`);
        await page.getByRole('heading', { name: 'Captures' }).waitFor();
        const search = page.getByRole('searchbox', { name: 'Search screenshot text and metadata' });
        await search.fill('nothing like it');
        expect(await count()).toBe('0 of 1 capture');
        expect(await page.getByText('No matching captures').count()).toBe(1);
        await search.fill('');
        await page.getByRole('button', { name: 'Add tag', exact: true }).click();
        await page.getByRole('textbox', { name: 'Tags' }).fill(' bug ,, docs ');
        await page.getByRole('textbox', { name: 'Tags' }).press('Enter');
        await page.getByRole('button', { name: 'Filters' }).click();
        await page.getByRole('group', { name: 'Tags' }).getByRole('button', { name: 'docs' }).click();
        expect(await count()).toBe('1 of 1 capture');
        await search.fill('docs');
        expect(await count()).toBe('1 of 1 capture');
        expect(session.pageErrors).toEqual([]);
    });
});
