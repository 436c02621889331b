import { describe, expect, it } from 'vitest';
import { previewBootstrap } from '../../src/model/bootstrap';

const origin = 'http://127.0.0.1:4173';
const cloud = 'https://api.example.test';

describe('preview record', () => {
    it.each([
        {
            search: '?demo=recording',
            entry: { id: 'recording-demo', file: '', thumbnail: `${origin}/demo-capture.webp`, w: 1320, h: 832, when: 'RECORDING DEMO', kind: 'video', displayName: 'Velmox — recording demo' },
            gallery: false, demo: false, pending: 0,
        },
        {
            search: '?demo',
            entry: { id: 'interactive-demo', file: `${origin}/demo-capture.webp`, thumbnail: `${origin}/demo-capture.webp`, w: 1320, h: 832, when: '12 AUG 14:13', kind: 'still', displayName: 'Velmox — interactive demo' },
            gallery: false, demo: true, pending: 0,
        },
        {
            search: '?demo=1&x=2',
            entry: { id: 'interactive-demo', when: '12 AUG 14:13' },
            gallery: false, demo: true, pending: 0,
        },
        {
            search: '',
            entry: { id: 'development-preview', file: '', w: 1200, h: 760, kind: 'still', displayName: 'Velmox — DEV PREVIEW' },
            gallery: true, demo: false, pending: 1,
        },
    ])('builds the record for "$search"', ({ search, entry, gallery, demo, pending }) => {
        const record = previewBootstrap(search, origin, cloud);
        expect(record.library).toHaveLength(1);
        expect(record.library[0]).toMatchObject({ ...entry, tags: [], favorite: false, retentionProtected: false });
        expect(record).toMatchObject({ gallery, demo, settings: false, startIndex: 0, searchIndex: { indexed: 0, pending } });
        expect(record.cloudApiBaseUrl).toBe(cloud);
        expect('developmentCloudUrl' in record).toBe(false);
    });

    it('gives the plain preview no thumbnail', () => {
        expect('thumbnail' in previewBootstrap('', origin, cloud).library[0]).toBe(false);
    });

    it('starts from the page defaults of the preferences', () => {
        const { preferences } = previewBootstrap('', origin, cloud);
        expect(preferences).toMatchObject({ colorScheme: 'Velmox', captureShortcut: '⇧⌘5', updateChannel: 'stable', editorShortcutOverrides: {} });
        expect('shareExpirationSeconds' in preferences).toBe(false);
        // Each record owns its preferences: the page edits them in place.
        expect(previewBootstrap('', origin, cloud).preferences).not.toBe(preferences);
    });
});
