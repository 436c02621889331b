import type { Browser, Page } from './browser';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { AnnotationRecord } from '../../src/model/annotationDocument';
import { bundledHarness, launchBrowser, type PageServer, servePage } from './browser';

let browser: Browser;
let server: PageServer;
let page: Page;

// Every kind in its stored form; `h` of a text is what the page draws, filled in by the test.
const records: AnnotationRecord[] = [
    { fx: 'bounceGlow', t0: 1.5, t1: 3, t: 'arrow', p: [10, 20.5, 200, 120], c: '#ff3b30', k: 1.5 },
    { t: 'rect', x: 10, y: 20, w: 100.5, h: 40, c: '#ffffff', sw: 4, r: 15 },
    { t: 'ellipse', x: 60, y: 70, rx: 30, ry: 12.5, c: '#34c759', sw: 2, r: 0 },
    { t: 'line', x: 5, y: 6, pts: [0, 0, 40.5, 10], c: '#0a84ff', sw: 3, sx: 1.25, sy: 0.5 },
    { t: 'pen', x: 0, y: 0, pts: [0, 0, 10, 10, 20, 0], c: '#bf5af2', sw: 4, sx: 1, sy: 1 },
    { t: 'highlight', x: 0, y: 0, pts: [0, 0, 80, 0], c: '#ffcc00', sw: 20, sx: 1, sy: 1 },
    { t: 'number', x: 100, y: 80, n: 3, c: '#2563eb', rad: 14, d: 'Open the menu' },
    { t: 'number', x: 10, y: 10, n: 12, c: '#2563eb', rad: 28 },
    ...['star', 'octagon', 'hexagon', 'burst', 'prohibited'].map((kind) => ({ t: 'shape', x: 5, y: 5, kind, w: 120, h: 80.5, c: '#ff375f', sw: 4, r: 30 })),
    { t: 'text', x: 10, y: 10, s: 'A note that wraps over lines', w: 120, h: 0, c: '#ffffff', fs: 18, f: 'Helvetica', v: 'plain', r: 0 },
    ...['heldSign', 'kaboom', 'stop', 'yield', 'noEntry'].map((v) => ({ t: 'text', x: 30, y: 40, s: 'Look here', w: 160, h: 0, c: '#ff3b30', fs: 22, f: 'DejaVu Sans', v, r: -5 })),
    { t: 'emoji', x: 50, y: 50, s: '🎉', fs: 96, sx: 1.5, sy: 1.5, r: 10 },
    { t: 'sticker', x: 20, y: 30, a: 'sticker:cat', w: 180, h: 90, r: 0 },
    ...['pixelate', 'blur', 'solid', 'mosaic', 'glass', 'glitch', 'emoji'].map((style) => ({ t: 'obscure', x: 8, y: 12, w: 40, h: 30, style, cx: 8, cy: 12 })),
];

beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), servePage()]);
    page = await browser.newPage();
    await page.goto(`${server.origin}/harness.html`);
    await page.addScriptTag({ content: await bundledHarness('sceneHarness.ts') });
    // A 96 × 96 capture of 2-pixel black and white squares, and a sticker picture, both drawn
    // here so the test shows its own input.
    await page.evaluate(() => {
        const s = (window as any).velmoxScene;
        const capture = document.createElement('canvas');
        capture.width = capture.height = 96;
        const context = capture.getContext('2d')!;
        for (let y = 0; y < 96; y += 2) {
            for (let x = 0; x < 96; x += 2) {
                context.fillStyle = (x + y) % 4 === 0 ? '#000000' : '#ffffff';
                context.fillRect(x, y, 2, 2);
            }
        }
        const sticker = document.createElement('canvas');
        sticker.width = 4;
        sticker.height = 2;
        sticker.getContext('2d')!.fillRect(0, 0, 4, 2);
        const png = sticker.toDataURL('image/png').slice('data:image/png;base64,'.length);
        (window as any).fixture = {
            capture,
            context: () => ({
                picture: capture,
                assets: { 'sticker:cat': { png, width: 4, height: 2, description: 'Sticker' }, 'sticker:empty': { png: '', width: 1, height: 1, description: 'Sticker' },
                    'sticker:broken': { png: 'bm90IGEgcGljdHVyZQ==', width: 1, height: 1, description: 'Sticker' } },
                loader: new s.PictureLoader(),
                palette: { ...s.DEFAULT_ANNOTATION_PALETTE },
            }),
        };
    });
});

afterAll(async () => {
    await browser?.close();
    await server?.close();
});

// Builds each record, lets pictures decode, and serialises the node again.
async function roundTrip(input: AnnotationRecord[]): Promise<(AnnotationRecord | null)[]> {
    return page.evaluate(async (list) => {
        const s = (window as any).velmoxScene;
        const context = (window as any).fixture.context();
        const layer = new s.Konva.Layer();
        const built = list.map((record: unknown) => s.buildAnnotationNode(record, context));
        for (const node of built) {
            if (node)
                layer.add(node);
        }
        await context.loader.settled();
        return built.map((node: any) => (node && node.getParent() ? s.serialiseAnnotationNode(node) : null));
    }, input);
}

describe('records and nodes', () => {
    it.each([
        ['the whole image', { x: 0, y: 0 }],
        // Redactions keep reading the pixels they covered in the whole image.
        ['a crop', { x: 40, y: 30 }],
    ])('turns every kind back into the same record under %s', async (_name, crop) => {
        const input = records.map((record) => (record.t === 'obscure'
            ? { ...record, cx: (record.cx as number) + crop.x, cy: (record.cy as number) + crop.y }
            : record));
        const output = await roundTrip(input);
        output.forEach((record, i) => {
            const expected = input[i].t === 'text' ? { ...input[i], h: record?.h } : input[i];
            expect(record).toEqual(expected);
            expect(JSON.stringify(record)).toBe(JSON.stringify(expected));
        });
        const heights = output.filter((record) => record?.t === 'text').map((record) => record!.h as number);
        expect(heights.every((h) => h > 20)).toBe(true);
    });

    it('leaves out a sticker without a picture, unknown kinds and nodes without a kind', async () => {
        const output = await roundTrip([
            { t: 'sticker', x: 0, y: 0, a: 'sticker:gone', w: 10, h: 10, r: 0 },
            { t: 'sticker', x: 0, y: 0, a: 'sticker:empty', w: 10, h: 10, r: 0 },
            { t: 'sticker', x: 0, y: 0, a: 'sticker:broken', w: 10, h: 10, r: 0 },
            { t: 'sticker', x: 0, y: 0, a: 'toString', w: 10, h: 10, r: 0 },
            { t: 'crop', x: 0, y: 0, w: 10, h: 10 },
        ]);
        expect(output).toEqual([null, null, null, null, null]);
        expect(await page.evaluate(() => (window as any).velmoxScene.serialiseAnnotationNode(new (window as any).velmoxScene.Konva.Rect({ width: 5 })))).toBeNull();
    });

    it('draws a kaboom with an empty text 58 high', async () => {
        const [record] = await roundTrip([{ t: 'text', x: 0, y: 0, s: '', w: 100, h: 0, c: '#fff', fs: 20, f: 'Helvetica', v: 'kaboom', r: 0 }]);
        expect(record?.h).toBe(58);
    });
});

describe('colour and size', () => {
    const white = [
        { t: 'number', x: 0, y: 0, n: 1, c: '#ffffff', rad: 14 },
        { t: 'arrow', p: [0, 0, 50, 0], c: '#ffffff', k: 1 },
        { t: 'text', x: 0, y: 0, s: 'Hi', w: 100, h: 0, c: '#ffffff', fs: 20, f: 'Helvetica', v: 'plain', r: 0 },
        { t: 'text', x: 0, y: 0, s: 'Hi', w: 100, h: 0, c: '#ffffff', fs: 20, f: 'Helvetica', v: 'stop', r: 0 },
        { t: 'shape', x: 0, y: 0, kind: 'star', w: 50, h: 50, c: '#ffffff', sw: 4, r: 0 },
        { t: 'rect', x: 0, y: 0, w: 10, h: 10, c: '#ffffff', sw: 2, r: 0 },
        { t: 'highlight', x: 0, y: 0, pts: [0, 0, 5, 5], c: '#FFFFFF', sw: 20, sx: 1, sy: 1 },
    ];

    it('reports no change for the colour in effect in another form, and recolours otherwise', async () => {
        const result = await page.evaluate((list) => {
            const s = (window as any).velmoxScene;
            const context = (window as any).fixture.context();
            return list.map((record: unknown) => {
                const node = s.buildAnnotationNode(record, context);
                const same = [s.setAnnotationColour(node, '#FFF'), s.setAnnotationColour(node, '#fFfFfF')];
                const changed = s.setAnnotationColour(node, '#0A84FF');
                return { same, changed, colour: s.serialiseAnnotationNode(node).c, again: s.setAnnotationColour(node, '#0a84ff') };
            });
        }, white);
        expect(result).toEqual(white.map(() => ({ same: [false, false], changed: true, colour: '#0a84ff', again: false })));
    });

    it('refuses colour on kinds without one', async () => {
        const changed = await page.evaluate(() => {
            const s = (window as any).velmoxScene;
            const node = s.buildAnnotationNode({ t: 'emoji', x: 0, y: 0, s: '🎉', fs: 96, sx: 1, sy: 1, r: 0 }, (window as any).fixture.context());
            return s.setAnnotationColour(node, '#ff0000');
        });
        expect(changed).toBe(false);
    });

    it.each([
        [{ t: 'number', x: 100, y: 80, n: 3, c: '#2563eb', rad: 14 }, 12, { x: 100, y: 80, rad: 84 }],
        [{ t: 'rect', x: 10, y: 10, w: 100, h: 50, c: '#fff', sw: 2, r: 30 }, 10, { x: 10, y: 10, sw: 10 }],
        [{ t: 'shape', x: 10, y: 10, kind: 'star', w: 100, h: 50, c: '#fff', sw: 4, r: 0 }, 12, { sw: 12 }],
        [{ t: 'emoji', x: 50, y: 50, s: '🎉', fs: 96, sx: 1, sy: 1, r: 0 }, 2, { fs: 48 }],
        [{ t: 'sticker', x: 20, y: 30, a: 'sticker:cat', w: 180, h: 90, r: 0 }, 8, { w: 360, h: 180 }],
        [{ t: 'text', x: 30, y: 40, s: 'Look here', w: 160, h: 0, c: '#fff', fs: 22, f: 'Helvetica', v: 'kaboom', r: 0 }, 1, { fs: 8 }],
        [{ t: 'highlight', x: 0, y: 0, pts: [0, 0, 80, 0], c: '#ffcc00', sw: 20, sx: 1, sy: 1 }, 3, { sw: 15 }],
    ])('keeps the centre of %o at size %d', async (record, size, expected) => {
        const result = await page.evaluate(({ record, size }) => {
            const s = (window as any).velmoxScene;
            const layer = new s.Konva.Layer();
            const node = s.buildAnnotationNode(record, (window as any).fixture.context());
            layer.add(node);
            const centre = () => {
                const box = node.getClientRect({ relativeTo: layer });
                return [box.x + box.width / 2, box.y + box.height / 2];
            };
            const before = centre();
            const changed = s.setAnnotationSize(node, size);
            return { changed, before, after: centre(), record: s.serialiseAnnotationNode(node) };
        }, { record, size });
        expect(result.changed).toBe(true);
        expect(result.after[0]).toBeCloseTo(result.before[0], 6);
        expect(result.after[1]).toBeCloseTo(result.before[1], 6);
        expect(result.record).toMatchObject(expected);
    });

    it('keeps the end points of an arrow while its weight changes', async () => {
        const record = await page.evaluate(() => {
            const s = (window as any).velmoxScene;
            const node = s.buildAnnotationNode({ t: 'arrow', p: [10, 20, 200, 120], c: '#fff', k: 1 }, (window as any).fixture.context());
            s.setAnnotationSize(node, 10);
            return s.serialiseAnnotationNode(node);
        });
        expect(record).toEqual({ t: 'arrow', p: [10, 20, 200, 120], c: '#fff', k: 2.5 });
    });
});

describe('redaction over a checkerboard', () => {
    // Renders the capture with one redaction over (24, 24, 48, 48) and reads the pixels back.
    async function render(style: string): Promise<{ data: number[]; width: number }> {
        return page.evaluate((style) => {
            const s = (window as any).velmoxScene;
            const { capture } = (window as any).fixture;
            const host = document.createElement('div');
            document.body.append(host);
            const stage = new s.Konva.Stage({ container: host, width: 96, height: 96 });
            const layer = new s.Konva.Layer();
            stage.add(layer);
            layer.add(new s.Konva.Image({ image: capture, width: 96, height: 96 }));
            layer.add(s.buildAnnotationNode({ t: 'obscure', x: 24, y: 24, w: 48, h: 48, style, cx: 24, cy: 24 }, (window as any).fixture.context()));
            layer.draw();
            const canvas = stage.toCanvas({ pixelRatio: 1 });
            const data = Array.from(canvas.getContext('2d').getImageData(0, 0, 96, 96).data) as number[];
            stage.destroy();
            host.remove();
            return { data, width: 96 };
        }, style);
    }

    const pixel = ({ data, width }: { data: number[]; width: number }, x: number, y: number) => data.slice((y * width + x) * 4, (y * width + x) * 4 + 4);

    it('leaves no source pixel under a solid region and keeps the capture around it', async () => {
        const image = await render('solid');
        for (let y = 24; y < 72; y += 1) {
            for (let x = 24; x < 72; x += 1)
                expect(pixel(image, x, y)).toEqual([0, 0, 0, 255]);
        }
        expect(pixel(image, 22, 24)).toEqual([255, 255, 255, 255]);
        expect(pixel(image, 20, 20)).toEqual([0, 0, 0, 255]);
    });

    it('pixelates in blocks of 12 pixels from the region corner', async () => {
        const image = await render('pixelate');
        for (let by = 24; by < 72; by += 12) {
            for (let bx = 24; bx < 72; bx += 12) {
                const first = pixel(image, bx, by);
                // A block averages as many black as white squares.
                expect(first[0]).toBeGreaterThan(100);
                expect(first[0]).toBeLessThan(155);
                for (let y = by; y < by + 12; y += 1) {
                    for (let x = bx; x < bx + 12; x += 1)
                        expect(pixel(image, x, y)).toEqual(first);
                }
            }
        }
    });
});
