import { describe, expect, it } from 'vitest';
import {
    type AnnotationDocument, buildSnapshot, commitSnapshot, documentText, emptyDocument, normaliseDocument,
    readControlRecords, redo, type Snapshot, snapshotText, undo, writeAnnotationRecord,
} from '../../src/model/annotationDocument';

const arrow = (x: number): Snapshot => [{ t: 'arrow', p: [x, 0, x + 50, 0], c: '#ff0000', k: 1 }];
const sticker = (id: string): Snapshot => [{ t: 'sticker', x: 0, y: 0, a: id, w: 10, h: 10, r: 0 }];
const asset = { png: 'iVBOR', width: 10, height: 10, description: 'Sticker' };

function commitAll(start: AnnotationDocument, snapshots: Snapshot[]): AnnotationDocument {
    return snapshots.reduce((document, snapshot) => {
        const next = commitSnapshot(document, snapshot);
        if (!next)
            throw new Error(`snapshot ${snapshotText(snapshot)} committed nothing`);
        return next;
    }, start);
}

describe('normalising a stored text', () => {
    it.each([
        ['null', null, emptyDocument()],
        ['text that is not JSON', '{"history":', emptyDocument()],
        ['a list', '[[]]', emptyDocument()],
        ['no history', '{"v":6,"cursor":0}', emptyDocument()],
        ['an empty history', '{"history":[],"cursor":0,"assets":{}}', emptyDocument()],
        ['a history without lists', '{"history":[{},1,"x"],"cursor":0}', emptyDocument()],
        ['cursor 99 over three snapshots', '{"history":[[],[],[]],"cursor":99,"assets":{}}', { history: [[], [], []], cursor: 2, assets: {} }],
        ['a negative fractional cursor', '{"history":[[],[]],"cursor":-1.5}', { history: [[], []], cursor: 0, assets: {} }],
        ['a fractional cursor', '{"history":[[],[],[]],"cursor":1.9}', { history: [[], [], []], cursor: 1, assets: {} }],
        ['a cursor that is text', '{"history":[[],[]],"cursor":"1"}', { history: [[], []], cursor: 0, assets: {} }],
        ['snapshots mixed with other values', '{"history":[1,[],{"a":1},[]],"cursor":1}', { history: [[], []], cursor: 1, assets: {} }],
        ['assets as a list', '{"history":[[]],"cursor":0,"assets":[1]}', emptyDocument()],
        // The version is not read: another number opens all the same.
        ['another version', '{"v":3,"history":[[{"t":"x"}]],"cursor":0,"assets":{"a":1}}', { history: [[{ t: 'x' }]], cursor: 0, assets: { a: 1 } }],
    ])('opens %s', (_name, text, expected) => {
        expect(normaliseDocument(text)).toEqual(expected);
    });

    it('writes the version first and the members in order', () => {
        expect(documentText({ history: [[], arrow(1)], cursor: 1, assets: {} }))
            .toBe('{"v":6,"history":[[],[{"t":"arrow","p":[1,0,51,0],"c":"#ff0000","k":1}]],"cursor":1,"assets":{}}');
    });
});

describe('history', () => {
    it('makes two snapshots and cursor 1 on a first change', () => {
        expect(commitSnapshot(emptyDocument(), arrow(1))).toEqual({ history: [[], arrow(1)], cursor: 1, assets: {} });
    });

    it('commits nothing when the snapshot text is unchanged', () => {
        const document = commitAll(emptyDocument(), [arrow(1)]);
        expect(commitSnapshot(document, arrow(1))).toBeNull();
        expect(commitSnapshot(emptyDocument(), [])).toBeNull();
    });

    it('commits moving away and moving back as two changes', () => {
        const document = commitAll(emptyDocument(), [arrow(1), arrow(2), arrow(1)]);
        expect(document.history).toEqual([[], arrow(1), arrow(2), arrow(1)]);
    });

    it('keeps 60 snapshots with the cursor at 59 on the 61st commit', () => {
        const document = commitAll(emptyDocument(), Array.from({ length: 60 }, (_, i) => arrow(i + 1)));
        expect(document.history).toHaveLength(60);
        expect(document.cursor).toBe(59);
        // The empty first snapshot is the one pushed out.
        expect(document.history[0]).toEqual(arrow(1));
        expect(document.history[59]).toEqual(arrow(60));
    });

    it('drops what redo could restore when a change follows an undo to the first snapshot', () => {
        let document = commitAll(emptyDocument(), [arrow(1), arrow(2)]);
        document = undo(undo(document)!)!;
        expect(document.cursor).toBe(0);
        expect(undo(document)).toBeNull();
        document = commitAll(document, [arrow(3)]);
        expect(document.history).toEqual([[], arrow(3)]);
        expect(redo(document)).toBeNull();
    });

    it('moves the cursor with undo and redo and keeps every snapshot', () => {
        const document = commitAll(emptyDocument(), [arrow(1), arrow(2)]);
        const back = undo(document)!;
        expect(back.cursor).toBe(1);
        expect(back.history).toBe(document.history);
        expect(redo(back)!.cursor).toBe(2);
        expect(redo(document)).toBeNull();
    });

    it('keeps a sticker asset while any snapshot names it and drops it once pushed out', () => {
        let document: AnnotationDocument = { history: [[]], cursor: 0, assets: { 'sticker:a': asset, 'sticker:unused': asset } };
        document = commitAll(document, [sticker('sticker:a'), []]);
        // Deleted from the canvas, still named by an earlier snapshot.
        expect(Object.keys(document.assets)).toEqual(['sticker:a']);
        document = commitAll(document, Array.from({ length: 58 }, (_, i) => arrow(i + 1)));
        expect(document.history[0]).toEqual(sticker('sticker:a'));
        expect(Object.keys(document.assets)).toEqual(['sticker:a']);
        document = commitAll(document, [arrow(100)]);
        expect(document.assets).toEqual({});
    });
});

describe('record texts', () => {
    // Member order and rounding of every kind: common members first, positions to 0.1, scale
    // factors to 0.001, stroke widths, numbers, colours and times as they are.
    it.each([
        [{ c: '#f00', k: 1.25, p: [1.04, 2.06, 3.15, 4], t: 'arrow' }, '{"t":"arrow","p":[1,2.1,3.2,4],"c":"#f00","k":1.25}'],
        [{ r: 12.34, sw: 2.5, c: '#00ff00', h: 20.05, w: 10.01, y: 2.22, x: 1.11, t: 'rect', t1: 4.123, t0: 1.5, fx: 'bounceGlow' },
            '{"fx":"bounceGlow","t0":1.5,"t1":4.123,"t":"rect","x":1.1,"y":2.2,"w":10,"h":20.1,"c":"#00ff00","sw":2.5,"r":12.3}'],
        [{ t: 'ellipse', ry: 5.55, rx: 4.44, x: 10, y: 20, c: 'red', sw: 3, r: 0 }, '{"t":"ellipse","x":10,"y":20,"rx":4.4,"ry":5.6,"c":"red","sw":3,"r":0}'],
        [{ t: 'line', sy: 0.99949, sx: 1.23456, sw: 4, c: '#000', pts: [0, 0, 10.26, -3.33], y: 1, x: 0 },
            '{"t":"line","x":0,"y":1,"pts":[0,0,10.3,-3.3],"c":"#000","sw":4,"sx":1.235,"sy":0.999}'],
        [{ t: 'pen', x: 0, y: 0, pts: [1, 2], c: '#111', sw: 4, sx: 1, sy: 1 }, '{"t":"pen","x":0,"y":0,"pts":[1,2],"c":"#111","sw":4,"sx":1,"sy":1}'],
        [{ t: 'highlight', x: 0, y: 0, pts: [1, 2], c: '#ff0', sw: 20, sx: 1, sy: 1 }, '{"t":"highlight","x":0,"y":0,"pts":[1,2],"c":"#ff0","sw":20,"sx":1,"sy":1}'],
        [{ t: 'number', d: '  first\r\nsecond\rthird  ', rad: 14.04, c: '#2563eb', n: 3, y: 5, x: 4 },
            '{"t":"number","x":4,"y":5,"n":3,"c":"#2563eb","rad":14,"d":"first\\nsecond\\nthird"}'],
        // An empty description is not written.
        [{ t: 'number', x: 4, y: 5, n: 1, c: '#fff', rad: 14, d: ' \n ' }, '{"t":"number","x":4,"y":5,"n":1,"c":"#fff","rad":14}'],
        [{ t: 'shape', x: 1, y: 2, kind: 'star', w: 100.06, h: 50, c: '#fff', sw: 4, r: 45 }, '{"t":"shape","x":1,"y":2,"kind":"star","w":100.1,"h":50,"c":"#fff","sw":4,"r":45}'],
        [{ t: 'text', r: 0, v: 'kaboom', f: 'Helvetica', fs: 22.49, c: '#fff', h: 58, w: 200, s: 'Hi', y: 2, x: 1 },
            '{"t":"text","x":1,"y":2,"s":"Hi","w":200,"h":58,"c":"#fff","fs":22.5,"f":"Helvetica","v":"kaboom","r":0}'],
        [{ t: 'emoji', x: 1, y: 2, s: '😀', fs: 96, sx: 1.5, sy: 1.5, r: -10.06 }, '{"t":"emoji","x":1,"y":2,"s":"😀","fs":96,"sx":1.5,"sy":1.5,"r":-10.1}'],
        [{ t: 'sticker', x: 1, y: 2, a: 'sticker:1', w: 180, h: 90, r: 0 }, '{"t":"sticker","x":1,"y":2,"a":"sticker:1","w":180,"h":90,"r":0}'],
        [{ t: 'obscure', cy: 40.04, cx: 30, style: 'pixelate', h: 10, w: 10, y: 20, x: 10 }, '{"t":"obscure","x":10,"y":20,"w":10,"h":10,"style":"pixelate","cx":30,"cy":40}'],
        // `t1` is never written without `t0`.
        [{ t: 'rect', t1: 3, x: 0, y: 0, w: 1, h: 1, c: '#fff', sw: 2, r: 0 }, '{"t":"rect","x":0,"y":0,"w":1,"h":1,"c":"#fff","sw":2,"r":0}'],
    ])('writes %o', (loose, text) => {
        expect(JSON.stringify(writeAnnotationRecord(loose))).toBe(text);
    });

    it('writes nothing for a kind it does not know', () => {
        expect(writeAnnotationRecord({ t: 'crop', x: 1 })).toBeNull();
        expect(writeAnnotationRecord({ x: 1 })).toBeNull();
    });

    it('cuts a long description at 1000 characters, not halfway through an emoji', () => {
        const record = writeAnnotationRecord({ t: 'number', x: 0, y: 0, n: 1, c: '#fff', rad: 14, d: '😀'.repeat(1001) });
        expect(Array.from(record!.d as string)).toHaveLength(1000);
    });
});

describe('control records', () => {
    const image = { w: 400, h: 300 };
    const arrowRecord = arrow(1)[0];

    it.each([
        ['no record', [], { x: 0, y: 0, w: 400, h: 300 }],
        ['a kept crop', [{ t: 'crop', x: 10.04, y: 20, w: 100, h: 50 }], { x: 10, y: 20, w: 100, h: 50 }],
        ['a crop past the edge', [{ t: 'crop', x: 500, y: -5, w: 50, h: 0 }], { x: 399, y: 0, w: 1, h: 300 }],
        ['a crop without a size', [{ t: 'crop', x: 100, y: 100 }], { x: 100, y: 100, w: 300, h: 200 }],
        ['the first of two crops', [{ t: 'crop', x: 1, y: 1, w: 10, h: 10 }, { t: 'crop', x: 2, y: 2, w: 20, h: 20 }], { x: 1, y: 1, w: 10, h: 10 }],
    ])('reads %s', (_name, snapshot, crop) => {
        expect(readControlRecords(snapshot as Snapshot, image).crop).toEqual(crop);
    });

    it.each([
        ['Ken Burns with a valid target beside a crash zoom',
            [{ t: 'crashZoom', crops: [{ x: 0, y: 0, w: 100, h: 100 }], speed: 1, crash: 0.5, shake: 0.5 },
                { t: 'kenBurns', target: { x: 10, y: 10, w: 100, h: 80 }, speed: 9, acceleration: 'x' }],
            { t: 'kenBurns', value: { target: { x: 10, y: 10, w: 100, h: 80 }, speed: 2.5, acceleration: 0.5 } }],
        ['a crash zoom when Ken Burns has no valid target',
            [{ t: 'kenBurns', target: { x: 0, y: 0, w: 10, h: 10 }, speed: 1, acceleration: 0.5 },
                { t: 'crashZoom', crops: [{ x: 0, y: 0, w: 10, h: 10 }, { x: 20, y: 30, w: 50, h: 40 }] }],
            { t: 'crashZoom', value: { crops: [{ x: 20, y: 30, w: 50, h: 40 }], speed: 1.35, crash: 0.78, shake: 0.52 } }],
        ['only the first four crash targets',
            [{ t: 'crashZoom', crops: [1, 2, 3, 4].map((i) => ({ x: i, y: 0, w: i === 4 ? 5 : 30, h: 30 })).concat({ x: 9, y: 9, w: 30, h: 30 }), speed: 0.1, crash: 2, shake: -1 }],
            { t: 'crashZoom', value: { crops: [1, 2, 3].map((i) => ({ x: i, y: 0, w: 30, h: 30 })), speed: 0.5, crash: 1, shake: 0 } }],
        ['no motion when every target is too small', [{ t: 'crashZoom', crops: [{ x: 0, y: 0, w: 23, h: 100 }] }], null],
    ])('reads %s', (_name, snapshot, motion) => {
        expect(readControlRecords(snapshot as Snapshot, image).motion).toEqual(motion);
    });

    it('validates camera targets against the cropped canvas', () => {
        // 50 wide inside a crop 30 wide is cut to 30 - 10 = 20: below 24, so invalid.
        const snapshot = [{ t: 'crop', x: 0, y: 0, w: 30, h: 300 }, { t: 'kenBurns', target: { x: 10, y: 0, w: 50, h: 50 } }] as Snapshot;
        expect(readControlRecords(snapshot, image).motion).toBeNull();
        // On a canvas smaller than 24, the whole side is enough.
        const small = [{ t: 'kenBurns', target: { x: 0, y: 0, w: 'x', h: 10 } }] as Snapshot;
        expect(readControlRecords(small, { w: 20, h: 10 }).motion).toEqual(
            { t: 'kenBurns', value: { target: { x: 0, y: 0, w: 20, h: 10 }, speed: 1, acceleration: 0.5 } });
    });

    it('keeps only Ken Burns in the next snapshot, with crop and canvas in front of it', () => {
        const canvas = { t: 'canvas', preset: 'ocean', padding: 40 };
        const stored = [
            { t: 'crashZoom', crops: [{ x: 0, y: 0, w: 100, h: 100 }] }, canvas,
            { t: 'kenBurns', target: { x: 10, y: 10, w: 100, h: 80 }, speed: 1, acceleration: 0.5 },
            { t: 'crop', x: 10, y: 10, w: 200.04, h: 150 }, arrowRecord,
        ] as Snapshot;
        const controls = readControlRecords(stored, image);
        const snapshot = buildSnapshot({ annotations: [arrowRecord], still: { image, ...controls } });
        expect(snapshot).toEqual([
            canvas,
            { t: 'crop', x: 10, y: 10, w: 200, h: 150 },
            { t: 'kenBurns', target: { x: 10, y: 10, w: 100, h: 80 }, speed: 1, acceleration: 0.5 },
            arrowRecord,
        ]);
        expect(snapshot[0]).not.toBe(canvas);
    });

    it('stores no crop for the whole image and no controls for a recording', () => {
        const motion = { t: 'crashZoom' as const, value: { crops: [{ x: 0, y: 0, w: 50, h: 50 }], speed: 1, crash: 0, shake: 0 } };
        expect(buildSnapshot({ annotations: [], still: { image, crop: { x: 0, y: 0, w: 400, h: 300 }, motion, canvas: null } }))
            .toEqual([{ t: 'crashZoom', crops: [{ x: 0, y: 0, w: 50, h: 50 }], speed: 1, crash: 0, shake: 0 }]);
        expect(buildSnapshot({ annotations: [arrowRecord] })).toEqual([arrowRecord]);
    });
});
