import { pbkdf2Sync } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
    agentAnchors, type AnchorSource, base64ByteCount, byteSizeText, compressionLevel, defaultSharePolicy, effectRegion, estimateAnswerText,
    insertAnchorLink, prepareDisplayName, presentationExportRectangle, recordingExportCommand, shareCallouts, stillExportCommand,
    stillExportRectangle,
} from '../../src/model/exportPayload';
import {
    fromBase64url, passphraseProblem, pbkdf2Sha256, PBKDF2_ITERATIONS, protectedSharePolicy,
} from '../../src/model/shareProtection';
import { isValidCommand } from '../../src/protocol/messages';

const still = { w: 1000, h: 800 };

describe('export rectangle', () => {
    it.each([
        { name: 'no annotations', boxes: [], rectangle: { x: 0, y: 0, w: 1000, h: 800 } },
        // An arrow reaching 30 pixels past the left edge grows both sides, so the still stays centred.
        { name: 'arrow beyond the left edge', boxes: [{ x: -30, y: 100, w: 200, h: 40 }], rectangle: { x: -30, y: 0, w: 1060, h: 800 } },
        // 1012.2 rounds up to 13 beyond the right, -4.5 down to 5 above.
        { name: 'fractional edges round outward', boxes: [{ x: 900, y: -4.5, w: 112.2, h: 10 }], rectangle: { x: -13, y: -5, w: 1026, h: 810 } },
        { name: 'the larger side wins', boxes: [{ x: -10, y: 0, w: 5, h: 5 }, { x: 990, y: 0, w: 30, h: 5 }], rectangle: { x: -20, y: 0, w: 1040, h: 800 } },
        { name: 'a box with no number is ignored', boxes: [{ x: Number.NaN, y: 0, w: 5, h: 5 }], rectangle: { x: 0, y: 0, w: 1000, h: 800 } },
    ])('$name', ({ boxes, rectangle }) => {
        expect(stillExportRectangle(still, boxes)).toEqual(rectangle);
    });

    it('covers a presentation canvas from minus the capture offset', () => {
        expect(presentationExportRectangle({ w: 528, h: 428 }, { x: 64, y: 64 })).toEqual({ x: -64, y: -64, w: 528, h: 428 });
    });

    it.each([
        // 0.12 × 200 = 24 around the box, shifted by the rectangle's origin.
        { effect: 'bounceGlow', box: { x: 100, y: 100, w: 200, h: 50 }, region: { x: 106, y: 76, w: 248, h: 98 } },
        // 0.12 × 40 is below 18.
        { effect: 'confettiBurst', box: { x: 100.5, y: 100, w: 40, h: 40 }, region: { x: 112, y: 82, w: 77, h: 76 } },
        { effect: 'screenBounce', box: { x: 100.5, y: 100.2, w: 40, h: 40 }, region: { x: 130, y: 100, w: 41, h: 41 } },
        // Clamped to the rectangle at its right and bottom edges.
        { effect: 'bounceGlow', box: { x: 1000, y: 780, w: 30, h: 20 }, region: { x: 1012, y: 762, w: 48, h: 38 } },
    ])('$effect region of $box.x,$box.y', ({ effect, box, region }) => {
        expect(effectRegion(box, effect, { x: -30, y: 0, w: 1060, h: 800 })).toEqual(region);
    });
});

describe('callouts and anchors', () => {
    const rectangle = { x: -30, y: 0, w: 1060, h: 800 };

    it('gives callouts only for described whole numbers, sorted by number', () => {
        const callouts = shareCallouts([
            { n: 3, description: '  Press save ', x: 500, y: 400, radius: 21.2 },
            { n: 1, description: 'Open the menu', x: -30, y: 900, radius: 1000 },
            { n: 2, description: '   ', x: 10, y: 10, radius: 16 },
            { n: 4, description: undefined, x: 10, y: 10, radius: 16 },
            { n: 2.5, description: 'fraction', x: 10, y: 10, radius: 16 },
            { n: 1000, description: 'too high', x: 10, y: 10, radius: 16 },
            { n: 5, description: 'no radius', x: 10, y: 10, radius: 0 },
        ], rectangle);
        expect(callouts).toEqual([
            { number: 1, text: 'Open the menu', x: 0, y: 1, radius: 0.5 },
            { number: 3, text: 'Press save', x: 0.5, y: 0.5, radius: 0.02 },
        ]);
        expect(shareCallouts([{ n: 1, description: 'x', x: 0, y: 0, radius: 5 }], { x: 0, y: 0, w: 0, h: 10 })).toEqual([]);
    });

    it('keeps the first 50 callouts', () => {
        const markers = Array.from({ length: 60 }, (_, i) => ({ n: 60 - i, description: `step ${60 - i}`, x: 1, y: 1, radius: 10 }));
        expect(shareCallouts(markers, rectangle).map((callout) => callout.number)).toEqual(Array.from({ length: 50 }, (_, i) => i + 1));
    });

    it('names two arrows and two markers numbered 3 uniquely, in stacking order', () => {
        const box = { x: 500, y: 400, w: 106, h: 80 };
        const sources: AnchorSource[] = [
            { kind: 'arrow', box }, { kind: 'number', n: 3, box }, { kind: 'arrow', box }, { kind: 'number', n: 3.7, box },
        ];
        const anchors = agentAnchors(sources, rectangle);
        expect(anchors.map((anchor) => [anchor.id, anchor.label])).toEqual([
            ['arrow-1', 'Arrow 1'], ['number-3', 'Number 3'], ['arrow-2', 'Arrow 2'], ['number-3-2', 'Number 3'],
        ]);
        expect(anchors[0]).toMatchObject({ kind: 'arrow', x: 0.5, y: 0.5, width: 0.1, height: 0.1 });
    });

    it('clamps boxes to the rectangle, rounds to six decimals and drops what collapses', () => {
        const anchors = agentAnchors([
            { kind: 'number', n: 0, box: { x: -100, y: 700, w: 100.5, h: 300 } },
            { kind: 'arrow', box: { x: 2000, y: 0, w: 10, h: 10 } },
            { kind: 'arrow', box: { x: 0, y: 0, w: 0, h: 10 } },
            { kind: 'arrow', box: { x: 0, y: 0, w: 1, h: 3 } },
        ], { x: 0, y: 0, w: 3, h: 1000 });
        expect(anchors).toEqual([
            { id: 'number-1', kind: 'number', label: 'Number 1', x: 0, y: 0.7, width: 0.166667, height: 0.3 },
            // The collapsed arrow still counted, so the one kept is the second.
            { id: 'arrow-2', kind: 'arrow', label: 'Arrow 2', x: 0, y: 0, width: 0.333333, height: 0.003 },
        ]);
    });
});

describe('typed texts', () => {
    it.each([
        { name: 'at the start', text: 'after', at: [0, 0], edit: { text: '[Arrow 1](velmox://annotation/arrow-1) after', cursor: 38 } },
        { name: 'between words', text: 'see.', at: [3, 3], edit: { text: 'see [Arrow 1](velmox://annotation/arrow-1) .', cursor: 42 } },
        { name: 'after white space', text: 'see ', at: [4, 4], edit: { text: 'see [Arrow 1](velmox://annotation/arrow-1)', cursor: 42 } },
        { name: 'over a selection', text: 'a XX b', at: [2, 4], edit: { text: 'a [Arrow 1](velmox://annotation/arrow-1) b', cursor: 40 } },
    ])('inserts an anchor link $name', ({ text, at, edit }) => {
        expect(insertAnchorLink(text, at[0], at[1], { id: 'arrow-1', label: 'Arrow 1' })).toEqual(edit);
    });

    it('cuts an inserted link at 4,000 characters', () => {
        const edit = insertAnchorLink('x'.repeat(3990), 3990, 3990, { id: 'arrow-1', label: 'Arrow 1' });
        expect([edit.text.length, edit.cursor]).toEqual([4000, 4000]);
    });

    it('collapses the white space of a display name', () => {
        expect(prepareDisplayName('  Checkout \n flow\t\tregression  ')).toBe('Checkout flow regression');
    });
});

describe('size estimate', () => {
    it.each([
        [null, '—'],
        [0, '0 B'],
        [1023, '1023 B'],
        [1024, '1.0 KB'],
        [10239, '10.0 KB'],
        [10240, '10 KB'],
        [1024 * 1024 - 1, '1024 KB'],
        [1024 * 1024, '1.0 MB'],
        [5.55 * 1024 * 1024, '5.5 MB'],
    ])('%s bytes read %s', (bytes, text) => {
        expect(byteSizeText(bytes)).toBe(text);
    });

    it.each([
        ['', 0], ['AAAA', 3], ['AAA=', 2], ['AA==', 1], [btoa('velmox png'), 10],
    ])('%s decodes to %d bytes', (text, bytes) => {
        expect(base64ByteCount(text)).toBe(bytes);
    });

    it.each([
        { host: 20480, estimate: 15360, error: null, text: '20 KB → ~15 KB · 25% smaller' },
        // The host counted nothing, so the page's own count stands in.
        { host: 0, estimate: 1000, error: null, text: '2.0 KB → ~1000 B · 51% smaller' },
        { host: 2048, estimate: 2048, error: null, text: '2.0 KB · already optimized' },
        { host: 2048, estimate: 0, error: 'oxipng failed', text: '2.0 KB PNG · estimate unavailable' },
    ])('answer $host → $estimate', ({ host, estimate, error, text }) => {
        expect(estimateAnswerText(2048, host, estimate, error)).toBe(text);
    });

    it.each([[undefined, 3], [0, 3], ['x', 3], [1, 1], [6, 6], [9, 6], [-2, 0], [5.4, 5]])('level %s is %d', (value, level) => {
        expect(compressionLevel(value)).toBe(level);
    });
});

describe('command records', () => {
    const animation = { png: 'AAAA', effects: [], duration: 12, camera: {}, size: { w: 1500, h: 800 } };

    it('an animated still sends a 20 fps GIF at most 1200 wide, uploads carry the empty script', () => {
        const command = stillExportCommand('cap', 'upload', animation, { sharePolicy: { allowDownload: false } });
        expect(Object.keys(command)).toEqual(['a', 'id', 'mode', 'script', 'sharePolicy', 'png', 'effects', 'duration', 'width', 'height', 'gif']);
        expect(command.gif).toEqual({ fps: 20, width: 1200 });
        expect(isValidCommand(command)).toBe(true);
        expect(stillExportCommand('cap', 'save', { ...animation, size: { w: 300, h: 200 } })).not.toHaveProperty('script');
        expect(stillExportCommand('cap', 'save', { ...animation, size: { w: 300, h: 200 } }).gif).toEqual({ fps: 20, width: 300 });
    });

    it('a recording export always sends a 15 fps GIF 800 wide', () => {
        const layers = {
            format: 'mp4', trim: { start: 0, end: 4 }, cuts: [], loop: 'forever', cursor: null, clips: [], effects: [],
            filters: { speed: 1, grayscale: false, brightness: 0, contrast: 1, saturation: 1 },
        };
        const command = recordingExportCommand('rec', 'save', layers);
        expect(command.gif).toEqual({ fps: 15, width: 800 });
        expect(command).not.toHaveProperty('cursor');
        expect(isValidCommand(command)).toBe(true);
    });

    it('the default policy adds the preferred expiry only when above 0', () => {
        const now = 1_700_000_000_900;
        expect(defaultSharePolicy(null, now)).toEqual({ allowDownload: false });
        expect(defaultSharePolicy(0, now)).toEqual({ allowDownload: false });
        expect(defaultSharePolicy(3600, now)).toEqual({ allowDownload: false, expiresAt: 1_700_003_600 });
    });
});

describe('protected links', () => {
    const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex');

    // RFC 7914, section 11: PBKDF2-HMAC-SHA-256 test vectors, first 32 bytes.
    it.each([
        { passphrase: 'passwd', salt: 'salt', iterations: 1, key: '55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc' },
        { passphrase: 'Password', salt: 'NaCl', iterations: 80000, key: '4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56' },
    ])('derives the RFC 7914 vector for $passphrase', async ({ passphrase, salt, iterations, key }) => {
        expect(hex(await pbkdf2Sha256(passphrase, new TextEncoder().encode(salt), iterations, 256))).toBe(key);
    });

    it('without expiry or passphrase the policy holds only what the upload adds', async () => {
        expect(await protectedSharePolicy('never', null)).toEqual({ allowDownload: false });
        expect(await protectedSharePolicy('day', null, 1_000_000_500)).toEqual({ allowDownload: false, expiresAt: 1_000_000 + 86400 });
    });

    it('a verifier matches Node over the decoded salt, and each submission salts anew', async () => {
        const passphrase = 'correct hörse 🐎';
        const first = await protectedSharePolicy('never', passphrase);
        const second = await protectedSharePolicy('never', passphrase);
        for (const policy of [first, second]) {
            expect(policy.passphraseSalt).toMatch(/^[A-Za-z0-9_-]{22}$/);
            expect(policy.passphraseVerifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
            const salt = fromBase64url(policy.passphraseSalt!);
            expect(salt.length).toBe(16);
            const expected = pbkdf2Sync(Buffer.from(passphrase, 'utf8'), salt, PBKDF2_ITERATIONS, 32, 'sha256');
            expect(Buffer.from(fromBase64url(policy.passphraseVerifier!)).equals(expected)).toBe(true);
        }
        expect(second.passphraseSalt).not.toBe(first.passphraseSalt);
        expect(second.passphraseVerifier).not.toBe(first.passphraseVerifier);
    });

    it.each([['1234567', 'Use at least 8 characters for the share passphrase.'], ['12345678', null], ['🐎🐎🐎🐎', null]])(
        'passphrase %s', (passphrase, problem) => {
            // An emoji is two text units, as the field counts them.
            expect(passphraseProblem(passphrase)).toBe(problem);
        });
});
