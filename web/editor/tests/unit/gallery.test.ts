import { describe, expect, it } from 'vitest';
import type { EditorLibraryEntry } from '../../src/model/bootstrap';
import { isValidImportedEntry } from '../../src/model/galleryImport';
import { type CardBox, DoubleG, neighbourCard, pageCard } from '../../src/model/galleryNavigation';
import {
    addTags, clickSelect, parseSavedViews, SAVED_VIEW_LIMIT, saveView, shareAvailability, tagCollator, tagsFromText,
} from '../../src/model/galleryOrganise';
import { breadcrumbs, formatSize, isValidDateText, isValidRange, mergeFolders, objectsInRange, type S3ImageObject } from '../../src/model/galleryS3';
import { defaultFilters, type GalleryFilters, isSearchActive, localSearch, shownCards } from '../../src/model/gallerySearch';

function entry(id: string, extra: Partial<EditorLibraryEntry> = {}): EditorLibraryEntry {
    return {
        id, file: `/lib/${id}.png`, w: 800, h: 600, when: '6 Mar 09:15', kind: 'still', displayName: `Capture ${id}`,
        tags: [], favorite: false, retentionProtected: false, ...extra,
    };
}

const filters = (extra: Partial<GalleryFilters>): GalleryFilters => ({ ...defaultFilters(), ...extra });

describe('the local search', () => {
    const entries = [
        entry('a', { sourceApp: 'Terminal', windowTitle: 'Build Log', tags: ['bug'], favorite: true }),
        entry('b', { sourceApp: 'Firefox', title: 'Release notes', kind: 'video', retentionProtected: true }),
        entry('c', { sourceApp: 'Terminal', displayName: 'Deploy failure', tags: ['bug', 'docs'] }),
    ];

    it.each([
        { name: 'every word in any order, ignoring case', query: 'terminal BUG', f: {}, ids: ['a', 'c'] },
        { name: 'words from title and tags', query: 'release', f: {}, ids: ['b'] },
        { name: 'a word missing from one field set', query: 'deploy firefox', f: {}, ids: [] },
        { name: 'application equal, not contained', query: '', f: { application: 'Term' }, ids: [] },
        { name: 'window title contained ignoring case', query: '', f: { windowTitle: ' build ' }, ids: ['a'] },
        { name: 'kind', query: '', f: { kind: 'video' as const }, ids: ['b'] },
        { name: 'favourite flag', query: '', f: { favorite: true }, ids: ['a'] },
        { name: 'retention flag', query: '', f: { retentionProtected: true }, ids: ['b'] },
        { name: 'every selected tag', query: '', f: { tags: ['bug', 'docs'] }, ids: ['c'] },
        { name: 'dates left to the host', query: '', f: { createdAfter: '2030-01-01' }, ids: ['a', 'b', 'c'] },
    ])('$name', ({ query, f, ids }) => {
        expect(localSearch(entries, query, filters(f)).map((hit) => hit.id)).toEqual(ids);
    });

    it('counts a search active on any criterion, spaces in the query or window title aside', () => {
        expect(isSearchActive('  ', filters({ windowTitle: '  ' }))).toBe(false);
        expect(isSearchActive('', filters({ favorite: true }))).toBe(true);
        expect(isSearchActive('', filters({ tags: ['x'] }))).toBe(true);
    });

    it('shows hits in their order, dropping those without an entry, and every entry before an answer', () => {
        const hits = [{ id: 'c', score: 2, snippet: 'deploy' }, { id: 'gone', score: 1, snippet: null }, { id: 'a', score: 0, snippet: null }];
        const shown = shownCards(entries, true, hits);
        expect(shown.entries.map((entry) => [entry.id, shown.snippets.get(entry.id) ?? null])).toEqual([['c', 'deploy'], ['a', null]]);
        expect(shownCards(entries, true, null).entries).toHaveLength(3);
        expect(shownCards(entries, false, hits).entries).toHaveLength(3);
    });
});

describe('keyboard neighbours', () => {
    // A grid of three columns: 0 1 2 / 3 4 5 / 6, and a wide card 7 lower down.
    const grid: CardBox[] = [0, 1, 2, 3, 4, 5, 6].map((i) => ({ x: (i % 3) * 100, y: Math.floor(i / 3) * 100, w: 90, h: 90 }));
    grid.push({ x: 0, y: 900, w: 290, h: 90 });

    it.each([
        { from: 4, direction: 'left' as const, to: 3 },
        { from: 4, direction: 'right' as const, to: 5 },
        { from: 4, direction: 'up' as const, to: 1 },
        { from: 4, direction: 'down' as const, to: 6 },
        // Along the axis first: card 6 is a row nearer than the wide card straight below.
        { from: 5, direction: 'down' as const, to: 6 },
        { from: 0, direction: 'left' as const, to: null },
        { from: 7, direction: 'down' as const, to: null },
    ])('$direction from $from goes to $to', ({ from, direction, to }) => {
        expect(neighbourCard(grid, from, direction)).toBe(to);
    });

    it.each([
        { from: 1, down: true, height: 250, to: 7 - 3 },
        { from: 4, down: false, height: 100, to: 1 },
        { from: 7, down: true, height: 500, to: 7 },
        { from: 1, down: false, height: 500, to: 0 },
    ])('page from $from (down $down) goes to $to', ({ from, down, height, to }) => {
        expect(pageCard(grid, from, down, height)).toBe(to);
    });

    it('jumps on g g within a second only, and another key starts over', () => {
        const keys = new DoubleG();
        expect([keys.press('g', 0), keys.press('g', 900)]).toEqual([false, true]);
        expect([keys.press('g', 2000), keys.press('x', 2100), keys.press('g', 2200)]).toEqual([false, false, false]);
        expect([keys.press('g', 5000), keys.press('g', 6001)]).toEqual([false, false]);
    });
});

describe('selection', () => {
    const shown = ['a', 'b', 'c', 'd'];
    const none = { selection: new Set<string>(), anchor: null };

    it.each([
        { name: 'shift without an anchor selects one card and anchors it', state: none, id: 'c', click: { shift: true, toggle: false }, selected: ['c'], anchor: 'c' },
        { name: 'shift range replaces and keeps the anchor', state: { selection: new Set(['a']), anchor: 'd' }, id: 'b', click: { shift: true, toggle: false }, selected: ['b', 'c', 'd'], anchor: 'd' },
        { name: 'shift and control add the range', state: { selection: new Set(['a']), anchor: 'b' }, id: 'c', click: { shift: true, toggle: true }, selected: ['a', 'b', 'c'], anchor: 'b' },
        { name: 'an anchor no longer shown is ignored', state: { selection: new Set(['a']), anchor: 'gone' }, id: 'b', click: { shift: true, toggle: false }, selected: ['b'], anchor: 'b' },
        { name: 'control toggles off', state: { selection: new Set(['a', 'b']), anchor: 'a' }, id: 'b', click: { shift: false, toggle: true }, selected: ['a'], anchor: 'b' },
        { name: 'a plain click selects just that card', state: { selection: new Set(['a', 'b']), anchor: 'a' }, id: 'd', click: { shift: false, toggle: false }, selected: ['d'], anchor: 'd' },
    ])('$name', ({ state, id, click, selected, anchor }) => {
        const next = clickSelect(shown, state, id, click);
        expect([...next.selection].sort()).toEqual(selected);
        expect(next.anchor).toBe(anchor);
    });
});

describe('tags', () => {
    const collator = tagCollator('en');

    it.each([
        { existing: ['bug'], text: 'Bug, docs', tags: ['bug', 'docs'] },
        { existing: [], text: '  release   blocker , ui', tags: ['release blocker', 'ui'] },
        { existing: ['cafe'], text: 'café, CAFE', tags: ['cafe', 'café'] },
        { existing: ['b'], text: 'a, A, c', tags: ['a', 'b', 'c'] },
        { existing: ['bug'], text: '   ', tags: null },
        { existing: ['bug'], text: ' , ,', tags: null },
    ])('"$text" on $existing gives $tags', ({ existing, text, tags }) => {
        expect(addTags(existing, text, collator)).toEqual(tags);
    });

    it('splits the card editor text on commas', () => {
        expect(tagsFromText(' bug ,, docs,  ')).toEqual(['bug', 'docs']);
    });
});

describe('saved views', () => {
    const view = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: `View ${id}`, query: 'q', filters: defaultFilters(), ...extra });

    it.each([
        { name: 'not JSON', text: '{', ids: [] },
        { name: 'an object', text: JSON.stringify({ 0: view('a') }), ids: [] },
        { name: 'nothing stored', text: null, ids: [] },
        { name: 'invalid views dropped', text: JSON.stringify([view('a'), view('b', { name: '' }), view('c', { name: 'x'.repeat(41) }), 7, view('d', { filters: { ...defaultFilters(), kind: 'gif' } }), view('e', { filters: { ...defaultFilters(), tags: [1] } }), view('f')]), ids: ['a', 'f'] },
        { name: 'twelve kept', text: JSON.stringify(Array.from({ length: 14 }, (_, i) => view(String(i)))), ids: Array.from({ length: 12 }, (_, i) => String(i)) },
    ])('$name', ({ text, ids }) => {
        expect(parseSavedViews(text).map((v) => v.id)).toEqual(ids);
    });

    it('cuts queries to 500 characters and accepts a view stored without a kind', () => {
        const { kind: _kind, ...withoutKind } = defaultFilters();
        const [loaded] = parseSavedViews(JSON.stringify([view('a', { query: 'x'.repeat(600), filters: withoutKind })]));
        expect(loaded.query).toHaveLength(500);
        expect(loaded.filters.kind).toBe('');
    });

    it('collapses spaces in the name and replaces a view of the same name in other letter case', () => {
        const old = parseSavedViews(JSON.stringify([view('old', { name: 'release blockers' }), view('other')]));
        const result = saveView(old, '  Release   Blockers ', 'crash', filters({ favorite: true }), 'new');
        expect('views' in result && result.views.map((v) => [v.id, v.name])).toEqual([['new', 'Release Blockers'], ['other', 'View other']]);
    });

    it.each([
        { name: '   ', error: 'Saved views need a name.' },
        { name: 'x'.repeat(41), error: 'Saved view names cannot exceed 40 characters.' },
    ])('refuses the name "$name"', ({ name, error }) => {
        expect(saveView([], name, '', defaultFilters(), 'id')).toEqual({ error });
    });

    it('pushes out the oldest with a thirteenth view', () => {
        let views = parseSavedViews(null);
        for (let i = 1; i <= SAVED_VIEW_LIMIT + 1; i += 1) {
            const result = saveView(views, `View ${i}`, '', defaultFilters(), String(i));
            views = 'views' in result ? result.views : views;
        }
        expect(views).toHaveLength(12);
        expect(views[0].id).toBe('13');
        expect(views.map((v) => v.id)).not.toContain('1');
    });
});

describe('share availability', () => {
    const now = 1_700_000_000_500;

    it.each([
        { revoked: true, expires: 1, text: 'Revoked' },
        { revoked: false, expires: null, text: 'No scheduled expiration' },
        { revoked: false, expires: 1_700_000_000, text: 'Expired' },
        { revoked: false, expires: 1_699_999_000, text: 'Expired' },
    ])('$expires gives $text', ({ revoked, expires, text }) => {
        expect(shareAvailability(revoked, expires, now, 'en-US')).toBe(text);
    });

    it('names a later expiry in the locale', () => {
        expect(shareAvailability(false, 1_700_000_001, now, 'en-US')).toMatch(/^Expires Nov 14, 2023, \d{1,2}:\d{2}/);
    });
});

describe('imported entries', () => {
    const s3 = { provider: 's3', provenance: { bucket: 'shots', key: 'a/b.png', region: 'eu-west-1', versionId: null, eTag: '"e"' } };
    const folder = { provider: 'screenshotDirectory', provenance: { path: '/home/u/Pictures/a.png', modifiedNs: 1e18, bytes: 100 } };
    const valid = (source: unknown, extra: Record<string, unknown> = {}) => ({ ...entry('n'), source, uploadStatus: null, shareExpiresAt: null, ...extra });

    it.each([
        { name: 'a complete S3 entry', value: valid(s3), provider: 's3' as const, ok: true },
        { name: 'a complete folder entry', value: valid(folder), provider: 'screenshotDirectory' as const, ok: true },
        { name: 'another provider', value: valid(folder), provider: 's3' as const, ok: false },
        { name: 'a video', value: valid(s3, { kind: 'video' }), provider: 's3' as const, ok: false },
        { name: 'an empty display name', value: valid(s3, { displayName: '' }), provider: 's3' as const, ok: false },
        { name: 'a zero width', value: valid(s3, { w: 0 }), provider: 's3' as const, ok: false },
        { name: 'a fractional height', value: valid(s3, { h: 1.5 }), provider: 's3' as const, ok: false },
        { name: 'a tag that is not text', value: valid(s3, { tags: [3] }), provider: 's3' as const, ok: false },
        { name: 'an unknown upload status', value: valid(s3, { uploadStatus: 'lost' }), provider: 's3' as const, ok: false },
        { name: 'a known upload status', value: valid(s3, { uploadStatus: 'revoked' }), provider: 's3' as const, ok: true },
        { name: 'a negative expiry', value: valid(s3, { shareExpiresAt: -1 }), provider: 's3' as const, ok: false },
        { name: 'an S3 source without a region', value: valid({ ...s3, provenance: { ...s3.provenance, region: '' } }), provider: 's3' as const, ok: false },
        { name: 'a relative folder path', value: valid({ ...folder, provenance: { ...folder.provenance, path: 'a.png' } }), provider: 'screenshotDirectory' as const, ok: false },
        { name: 'a negative byte count', value: valid({ ...folder, provenance: { ...folder.provenance, bytes: -1 } }), provider: 'screenshotDirectory' as const, ok: false },
        { name: 'no source', value: valid(null), provider: 's3' as const, ok: false },
    ])('$name: $ok', ({ value, provider, ok }) => {
        expect(isValidImportedEntry(value, provider)).toBe(ok);
    });
});

describe('the S3 browser', () => {
    it.each([
        ['', true], ['2024-02-29', true], ['2023-02-29', false], ['2024-02-30', false], ['0000-01-01', false],
        ['2024-13-01', false], ['2024-1-01', false], ['2024-04-31', false], ['2024-12-31', true],
    ])('the date "%s" is valid: %s', (text, valid) => {
        expect(isValidDateText(text)).toBe(valid);
    });

    const objects: S3ImageObject[] = [
        { key: 'a.png', name: 'a.png', size: 1, lastModified: '2024-03-01T12:00:00', eTag: null },
        { key: 'b.png', name: 'b.png', size: 1, lastModified: '2024-03-05T12:00:00', eTag: null },
        { key: 'c.png', name: 'c.png', size: 1, lastModified: null, eTag: null },
    ];

    it.each([
        { from: '', through: '', keys: ['a.png', 'b.png', 'c.png'] },
        { from: '2024-03-02', through: '', keys: ['b.png'] },
        { from: '', through: '2024-03-05', keys: ['a.png', 'b.png'] },
        { from: '2024-02-30', through: '', keys: [] },
        { from: '2024-03-06', through: '2024-03-01', keys: [] },
    ])('from "$from" through "$through"', ({ from, through, keys }) => {
        expect(objectsInRange(objects, { from, through }).map((o) => o.key)).toEqual(keys);
    });

    it('refuses a start after the end', () => {
        expect(isValidRange({ from: '2024-03-06', through: '2024-03-01' })).toBe(false);
    });

    it.each([
        [1536, '1.5 KB'], [10240, '10 KB'], [0, '0 B'], [-4, '0 B'], [Number.NaN, '0 B'], [1023, '1,023 B'],
        [1024, '1.0 KB'], [5 * 1024 ** 3, '5.0 GB'], [2 * 1024 ** 5, '2,048 TB'],
    ])('%d bytes show as %s', (bytes, text) => {
        expect(formatSize(bytes, 'en-US')).toBe(text);
    });

    it('builds breadcrumbs with cumulative prefixes and merges folders once', () => {
        expect(breadcrumbs('a/b/')).toEqual([{ label: 'Bucket root', prefix: '' }, { label: 'a', prefix: 'a/' }, { label: 'b', prefix: 'a/b/' }]);
        expect(mergeFolders(['x/', 'y/'], ['y/', 'z/'])).toEqual(['x/', 'y/', 'z/']);
    });
});
