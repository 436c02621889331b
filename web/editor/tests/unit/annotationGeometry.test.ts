import { describe, expect, it } from 'vitest';
import {
    arrowOutline, emojiTiling, normaliseColour, redactionFilters, roundedCorners, sameColour, silhouettePoints,
    treatmentLayout,
} from '../../src/model/annotationGeometry';

describe('tapered arrow', () => {
    const along = (length: number, k?: number) => arrowOutline({ x: 0, y: 0 }, { x: length, y: 0 }, k);

    it.each([
        // Short arrows: the head is 0.72 of the length.
        [10, 1, { headLength: 7.2, shaftHalfWidth: 2.52, headHalfWidth: 7.45 }],
        [100, 1, { headLength: 23, shaftHalfWidth: 3.6, headHalfWidth: 11.5 }],
        [1000, 1, { headLength: 48, shaftHalfWidth: 9, headHalfWidth: 28 }],
        [1000, 0.5, { headLength: 48, shaftHalfWidth: 4.5, headHalfWidth: 14 }],
        [1000, 6, { headLength: 48, shaftHalfWidth: 54, headHalfWidth: 168 }],
        // 0 and absent weights count as 1, small ones as 0.25.
        [1000, 0, { headLength: 48, shaftHalfWidth: 9, headHalfWidth: 28 }],
        [1000, undefined, { headLength: 48, shaftHalfWidth: 9, headHalfWidth: 28 }],
        [1000, 0.1, { headLength: 48, shaftHalfWidth: 2.25, headHalfWidth: 7 }],
    ])('sizes an arrow %d long at weight %s', (length, k, expected) => {
        const outline = along(length, k);
        expect(outline.headLength).toBeCloseTo(expected.headLength, 9);
        expect(outline.shaftHalfWidth).toBeCloseTo(expected.shaftHalfWidth, 9);
        expect(outline.headHalfWidth).toBeCloseTo(expected.headHalfWidth, 9);
    });

    it('lays out seven points from the tail round the tip, and boxes them', () => {
        const outline = along(100);
        const q = 0.504;
        expect(outline.points.map(({ x, y }) => [+x.toFixed(3), +y.toFixed(3)])).toEqual([
            [0, q], [77, 3.6], [73.55, 11.5], [100, 0], [73.55, -11.5], [77, -3.6], [0, -q],
        ]);
        expect(outline.box).toEqual({ x: 0, y: -11.5, width: 100, height: 23 });
        expect(outline.cornerRadius).toBe(1.25);
    });

    it('turns with its direction', () => {
        const outline = arrowOutline({ x: 10, y: 10 }, { x: 10, y: 110 }, 1);
        expect(outline.points[3]).toEqual({ x: 10, y: 110 });
        expect(outline.box.x).toBeCloseTo(-1.5, 9);
        expect(outline.box.height).toBeCloseTo(100, 9);
    });

    it('draws nothing and has an empty box at zero length', () => {
        const outline = arrowOutline({ x: 5, y: 5 }, { x: 5.005, y: 5 }, 1);
        expect(outline.points).toEqual([]);
        expect(outline.box).toEqual({ x: 0, y: 0, width: 0, height: 0 });
    });

    it('limits a corner radius to half of each edge', () => {
        const corners = roundedCorners([{ x: 0, y: 0 }, { x: 2, y: 0 }, { x: 2, y: 10 }], 2.5);
        expect(corners[1]).toEqual({ from: { x: 1, y: 0 }, control: { x: 2, y: 0 }, to: { x: 2, y: 2.5 } });
    });
});

describe('silhouettes', () => {
    const rounded = (points: number[] | null) => points?.map((v) => Math.round(v * 1000) / 1000);

    it('starts straight up and goes clockwise on the inscribed ellipse', () => {
        expect(rounded(silhouettePoints('hexagon', 200, 100))?.slice(0, 4)).toEqual([100, 0, 186.603, 25]);
        expect(silhouettePoints('octagon', 10, 10)).toHaveLength(16);
    });

    it.each([['star', 10, 0.46], ['burst', 24, 0.67]])('pulls every odd point of a %s in', (kind, count, inner) => {
        const points = silhouettePoints(kind, 100, 100)!;
        expect(points).toHaveLength(2 * count);
        const reach = (i: number) => Math.hypot(points[2 * i] - 50, points[2 * i + 1] - 50);
        expect(reach(0)).toBeCloseTo(50, 9);
        expect(reach(1)).toBeCloseTo(50 * inner, 9);
    });

    it('has no polygon for the prohibited sign', () => {
        expect(silhouettePoints('prohibited', 10, 10)).toBeNull();
    });
});

describe('text treatments', () => {
    it.each([
        // An empty text still draws a burst 58 high.
        ['kaboom', 0, { width: 200, panelHeight: 58, totalHeight: 58, textY: 29 }],
        ['kaboom', 40, { width: 200, panelHeight: 70, totalHeight: 70, textY: 15 }],
        ['stop', 10, { width: 200, panelHeight: 58, totalHeight: 58, textY: 24 }],
        ['unknown', 50, { width: 200, panelHeight: 78, totalHeight: 78, textY: 14 }],
        // The stick figure below a held sign: a = max(32, 1.4 fs) = 33.6.
        ['heldSign', 20, { width: 200, panelHeight: 52, totalHeight: 85.6, textY: 16 }],
    ])('lays out %s around text %d high', (variant, textHeight, expected) => {
        expect(treatmentLayout(variant, 200, 24, textHeight)).toMatchObject({ ...expected, textX: 12 });
    });

    it('keeps a treatment at least 56 wide and places the held sign figure under the board', () => {
        const layout = treatmentLayout('heldSign', 10, 10, 0);
        expect(layout.width).toBe(56);
        expect(layout.figure?.head).toEqual({ x: 28, y: 52 + 0.18 * 32, radius: 0.16 * 32 });
        expect(layout.figure?.lines[1]).toEqual([28, 52 + 0.45 * 32, 0.28 * 56, 48]);
    });
});

describe('redaction', () => {
    it.each([
        ['pixelate', 10, 10, [{ filter: 'Pixelate', pixelSize: 12 }]],
        ['pixelate', 200, 100, [{ filter: 'Pixelate', pixelSize: 20 }]],
        ['mosaic', 10, 10, [{ filter: 'Pixelate', pixelSize: 18 }]],
        ['mosaic', 100, 200, [{ filter: 'Pixelate', pixelSize: 33 }]],
        ['blur', 10, 10, [{ filter: 'Blur', blurRadius: 20 }]],
        ['blur', 90, 300, [{ filter: 'Blur', blurRadius: 30 }]],
        ['glass', 10, 10, [{ filter: 'Blur', blurRadius: 14 }, { filter: 'Noise', noise: 0.22 }, { filter: 'Brighten', brightness: 0.06 }]],
        ['glitch', 10, 10, [{ filter: 'Pixelate', pixelSize: 6 }, { filter: 'RGBA', red: 255, green: 40, blue: 180, alpha: 0.35 }]],
        ['solid', 10, 10, []],
        ['emoji', 10, 10, []],
        // A zero-sized region still has a pixel size.
        ['pixelate', 0, 0, [{ filter: 'Pixelate', pixelSize: 12 }]],
    ])('draws %s over %d × %d through its filters', (style, w, h, filters) => {
        expect(redactionFilters(style, w, h)).toEqual(filters);
    });

    it('tiles emoji from the top left, the glyphs continuing across rows', () => {
        const tiling = emojiTiling(100, 40);
        expect(tiling.tileSize).toBe(32);
        expect(tiling.fontSize).toBeCloseTo(28.8, 9);
        expect(tiling.tiles.map(({ x, y, text }) => `${x},${y},${text}`)).toEqual([
            '0,0,🙈', '32,0,🤐', '64,0,🫥', '96,0,🥸', '0,32,🫣', '32,32,🙊', '64,32,🙈', '96,32,🤐',
        ]);
        expect(emojiTiling(4, 4).tileSize).toBe(16);
    });
});

describe('colours', () => {
    it.each([
        ['#FFF', '#ffffff', true],
        ['#ffffff', ' #FFFFFF ', true],
        ['#abc', '#aabbcc', true],
        ['#abc', '#abcabc', false],
        ['red', 'RED', true],
        ['#fff', '#fffe', false],
    ])('treats %s and %s as the same colour: %s', (a, b, same) => {
        expect(sameColour(a, b)).toBe(same);
    });

    it('leaves other forms as they are, apart from case', () => {
        expect(normaliseColour('RGBA(0, 0, 0, 0.62)')).toBe('rgba(0, 0, 0, 0.62)');
    });
});
