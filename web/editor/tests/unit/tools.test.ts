import { describe, expect, it } from 'vitest';
import {
    checkCropBox, cutTarget, dragCropHandle, fitScale, moveCropBox, nextNumber, placeInside, shiftRecord, textBoxPlacement, toolCursor,
    toolHint,
} from '../../src/model/tools';

const canvas = { w: 400, h: 300 };

describe('applying a crop box', () => {
    it.each([
        { box: { x: 10, y: 10, w: 7, h: 200 }, expected: { ok: false, toast: 'Drag a larger area to crop.' } },
        // Rounded outward, 7.2 wide becomes 8 (from 9 to 17) and so is large enough.
        { box: { x: 9.6, y: 10, w: 7.2, h: 200 }, expected: { ok: true, box: { x: 9, y: 10, w: 8, h: 200 } } },
        { box: { x: 0.5, y: 0.2, w: 399, h: 299.5 }, expected: { ok: false, toast: 'That selection already matches the image.' } },
        { box: { x: -20, y: 250.5, w: 100, h: 80 }, expected: { ok: true, box: { x: 0, y: 250, w: 80, h: 50 } } },
    ])('$box', ({ box, expected }) => {
        expect(checkCropBox(box, canvas)).toEqual(expected);
    });
});

describe('the crop guide', () => {
    const box = { x: 100, y: 100, w: 200, h: 100 };

    it.each([
        { handle: 'north-west', point: { x: -50, y: 20 }, expected: { x: 0, y: 20, w: 300, h: 180 } },
        { handle: 'east', point: { x: 90, y: 0 }, expected: { x: 100, y: 100, w: 8, h: 100 } },
        { handle: 'south', point: { x: 0, y: 900 }, expected: { x: 100, y: 100, w: 200, h: 200 } },
        { handle: 'north', point: { x: 0, y: 199 }, expected: { x: 100, y: 192, w: 200, h: 8 } },
    ] as const)('the $handle handle moves its edges only', ({ handle, point, expected }) => {
        expect(dragCropHandle(box, handle, point, canvas)).toEqual(expected);
    });

    it('keeps a moved box whole and inside the canvas', () => {
        expect(moveCropBox(box, { x: 500, y: -500 }, canvas)).toEqual({ x: 200, y: 0, w: 200, h: 100 });
    });

    it('cuts camera targets to the box and drops those left too small', () => {
        expect(cutTarget({ x: 50, y: 50, w: 100, h: 100 }, { x: 100, y: 80, w: 200, h: 200 })).toEqual({ x: 0, y: 0, w: 50, h: 70 });
        expect(cutTarget({ x: 50, y: 50, w: 70, h: 100 }, { x: 100, y: 80, w: 200, h: 200 })).toBeNull();
    });

    it('moves arrows by their points and keeps a redaction\'s source pixels', () => {
        expect(shiftRecord({ t: 'arrow', p: [10, 20, 30, 40] }, -5, 5)).toEqual({ t: 'arrow', p: [5, 25, 25, 45] });
        expect(shiftRecord({ t: 'obscure', x: 10, y: 20, cx: 110, cy: 120 }, -10, -20)).toEqual({ t: 'obscure', x: 0, y: 0, cx: 110, cy: 120 });
    });
});

describe('drawing rules', () => {
    it('numbers one past the largest, whatever else is there', () => {
        expect(nextNumber([])).toBe(1);
        expect(nextNumber([1, 2, 5])).toBe(6);
        expect(nextNumber([3, 'x', undefined, Number.NaN])).toBe(4);
    });

    it('places a clicked text box at the press point and a dragged one over the drag', () => {
        expect(textBoxPlacement({ x: 49, y: 39, width: 2, height: 1 }, { x: 50, y: 40 })).toEqual({ x: 50, y: 40, width: 260 });
        expect(textBoxPlacement({ x: 10, y: 10, width: 12, height: 30 }, { x: 10, y: 10 })).toEqual({ x: 10, y: 10, width: 40 });
    });

    it('keeps a dropped emoji inside the canvas', () => {
        expect(placeInside({ x: 390, y: 10 }, { w: 100, h: 100 }, canvas)).toEqual({ x: 300, y: 0 });
        expect(placeInside({ x: 200, y: 150 }, { w: 100, h: 100 }, canvas)).toEqual({ x: 150, y: 100 });
    });

    it('fits the canvas, never above its pixels nor below a twentieth', () => {
        expect(fitScale({ w: 900, h: 700 }, canvas)).toBe(1);
        expect(fitScale({ w: 200, h: 600 }, canvas)).toBe(0.5);
        expect(fitScale({ w: 1, h: 1 }, canvas)).toBe(0.05);
    });

    it.each([
        ['select', 'default', 'Click a shape to move or resize it. Arrows get draggable endpoints.'],
        ['crop', 'default', 'Drag the crop border, then confirm below. The dimmed area will be removed.'],
        ['effect', 'cell', 'Effect armed — click the annotation you want to animate.'],
        ['pen', 'crosshair', 'Drag on the image to draw.'],
    ])('%s shows the %s cursor', (tool, cursor, hint) => {
        expect(toolCursor(tool)).toBe(cursor);
        expect(toolHint(tool)).toBe(hint);
    });
});
