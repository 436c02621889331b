// The canvas tools and the numbers behind drawing with them: what each tool is called, how the
// stage looks while it is active, and the rules that turn a drag into an annotation or a crop.

import type { AnnotationRecord, Box, Size } from './annotationDocument';
import { type Point, type Rectangle } from './annotationGeometry';

export type ToolGroup = 'move' | 'annotation' | 'image';

export interface ToolInfo {
    id: string;
    label: string;
    description: string;
    key: string;
    group: ToolGroup;
}

export const TOOLS: readonly ToolInfo[] = [
    { id: 'select', label: 'Select', description: 'Move, resize, and rotate annotations', key: 'V', group: 'move' },
    { id: 'arrow', label: 'Arrow', description: 'Draw a tapered emphasis arrow', key: 'A', group: 'annotation' },
    { id: 'shape', label: 'Shape', description: 'Choose and draw a geometric callout', key: 'D', group: 'annotation' },
    { id: 'rect', label: 'Rectangle', description: 'Frame an area with a rectangle', key: 'R', group: 'annotation' },
    { id: 'ellipse', label: 'Ellipse', description: 'Circle or spotlight an area', key: 'O', group: 'annotation' },
    { id: 'line', label: 'Line', description: 'Draw a straight line', key: 'L', group: 'annotation' },
    { id: 'pen', label: 'Pen', description: 'Draw a smooth freehand line', key: 'P', group: 'annotation' },
    { id: 'number', label: 'Number', description: 'Drop the next numbered step', key: 'N', group: 'annotation' },
    { id: 'text', label: 'Text', description: 'Draw a wrapping text box', key: 'T', group: 'annotation' },
    { id: 'emoji', label: 'Emoji', description: 'Insert an emoji or synced sticker', key: 'E', group: 'annotation' },
    { id: 'highlight', label: 'Highlight', description: 'Paint a translucent highlight', key: 'H', group: 'annotation' },
    { id: 'obscure', label: 'Redact', description: 'Hide sensitive content', key: 'B', group: 'annotation' },
    { id: 'crop', label: 'Crop', description: 'Trim the image to a selected area', key: 'K', group: 'annotation' },
    { id: 'zoom', label: 'Crash zoom', description: 'Build a sequence of dramatic crop-to-crop zooms', key: 'Z', group: 'image' },
    { id: 'kenBurns', label: 'Ken Burns', description: 'Animate one slow zoom and pan into a selected frame', key: 'U', group: 'image' },
    { id: 'presentation', label: 'Presentation canvas', description: 'Frame the capture on a non-destructive export canvas', key: 'J', group: 'image' },
];

export const DEFAULT_TOOL = 'arrow';
// Not a tool button: the canvas is in this mode while an effect waits for its annotation.
export const EFFECT_TOOL = 'effect';

export const FRAMING_TOOLS: readonly string[] = ['crop', 'zoom', 'kenBurns', 'presentation'];

export function isTool(id: string): boolean {
    return id === EFFECT_TOOL || TOOLS.some((tool) => tool.id === id);
}

export function isFramingTool(id: string): boolean {
    return FRAMING_TOOLS.includes(id);
}

export const framingRefusals: Record<string, string> = {
    crop: 'Crop is available for images.',
    zoom: 'Crash zoom is available for images.',
    kenBurns: 'Ken Burns is available for images.',
    presentation: 'Presentation canvas is available for images.',
};

export const SHAPES_NEED_EXPERIMENTAL = 'Shapes is available when Experimental tools is enabled for your account.';

const hints: Record<string, string> = {
    select: 'Click a shape to move or resize it. Arrows get draggable endpoints.',
    arrow: 'Drag to draw. The longer the arrow, the bigger its head.',
    shape: 'Choose a silhouette, then drag to frame it.',
    obscure: 'Drag over anything to hide. \'Solid bar\' is the only irreversible option.',
    crop: 'Drag the crop border, then confirm below. The dimmed area will be removed.',
    zoom: 'Frame the next destination, then add it to the crash-zoom sequence below.',
    kenBurns: 'Frame the final view for one slow zoom and pan, then confirm below.',
    presentation: 'Add a non-destructive presentation canvas, then apply its treatment to every image if needed.',
    number: 'Click to drop the next number in the sequence.',
    text: 'Drag a box, then type. Text wraps inside the box.',
    emoji: 'Click the image, then choose an emoji or synced sticker from the system.',
    effect: 'Effect armed — click the annotation you want to animate.',
};

export const INITIAL_HINT = 'Pick a tool and drag on the image.';
export const EMPTY_LIBRARY_HINT = 'No captures yet.';

export function toolHint(tool: string): string {
    return hints[tool] ?? 'Drag on the image to draw.';
}

export function toolCursor(tool: string): string {
    if (tool === 'select' || isFramingTool(tool))
        return 'default';
    return tool === EFFECT_TOOL ? 'cell' : 'crosshair';
}

// Kinds ---------------------------------------------------------------------------------------------

// A redaction stays where it was drawn: moving it would show what it hides.
export const isMovableKind = (kind: string): boolean => kind !== 'obscure';
export const isTransformableKind = isMovableKind;

// The kinds whose creation counts as a use of the current colour.
export const COLOURED_KINDS: readonly string[] = ['arrow', 'shape', 'rect', 'ellipse', 'line', 'pen', 'highlight', 'number', 'text'];

// Drawing -------------------------------------------------------------------------------------------

export const TINY_SPAN = 3;
export const TEXT_CLICK_WIDTH = 260;
export const TEXT_MIN_WIDTH = 40;

export function isTiny(box: Rectangle): boolean {
    return box.width < TINY_SPAN && box.height < TINY_SPAN;
}

export function spannedBox(from: Point, to: Point): Rectangle {
    return { x: Math.min(from.x, to.x), y: Math.min(from.y, to.y), width: Math.abs(to.x - from.x), height: Math.abs(to.y - from.y) };
}

export interface TextBoxPlacement {
    x: number;
    y: number;
    width: number;
}

// A click makes a box of the usual width at the press point; a drag makes the dragged box.
export function textBoxPlacement(box: Rectangle, press: Point): TextBoxPlacement {
    if (isTiny(box))
        return { x: press.x, y: press.y, width: TEXT_CLICK_WIDTH };
    return { x: box.x, y: box.y, width: Math.max(TEXT_MIN_WIDTH, box.width) };
}

export function nextNumber(numbers: readonly unknown[]): number {
    let largest = 0;
    for (const n of numbers) {
        if (typeof n === 'number' && Number.isFinite(n))
            largest = Math.max(largest, n);
    }
    return Math.floor(largest) + 1;
}

export const PICK_CASCADE = 14;

// A box of the given size centred on the point, moved inside the canvas where it sticks out.
export function placeInside(centre: Point, size: Size, canvas: Size): Point {
    const inside = (start: number, length: number, limit: number) => Math.max(0, Math.min(start, limit - length));
    return { x: inside(centre.x - size.w / 2, size.w, canvas.w), y: inside(centre.y - size.h / 2, size.h, canvas.h) };
}

// Fitting -------------------------------------------------------------------------------------------

export function fitScale(available: Size, canvas: Size): number {
    if (!(canvas.w > 0 && canvas.h > 0))
        return 1;
    return Math.max(0.05, Math.min(1, available.w / canvas.w, available.h / canvas.h));
}

// Crop ----------------------------------------------------------------------------------------------

export const CROP_MIN = 8;

export const CROP_TOO_SMALL = 'Drag a larger area to crop.';
export const CROP_UNCHANGED = 'That selection already matches the image.';
export const CROP_ALREADY_ORIGINAL = 'This image is already at its original bounds.';
export const croppedToast = (w: number, h: number) => `Cropped to ${w} × ${h}. Undo restores the previous bounds.`;
export const restoredToast = (w: number, h: number) => `Restored the original ${w} × ${h} bounds.`;

export type CropCheck = { ok: true; box: Box } | { ok: false; toast: string };

// The guide's box rounded outward to whole pixels and clamped to the canvas, or why it cannot
// be applied.
export function checkCropBox(box: Box, canvas: Size): CropCheck {
    const left = Math.max(0, Math.floor(box.x));
    const top = Math.max(0, Math.floor(box.y));
    const right = Math.min(canvas.w, Math.ceil(box.x + box.w));
    const bottom = Math.min(canvas.h, Math.ceil(box.y + box.h));
    const rounded = { x: left, y: top, w: right - left, h: bottom - top };
    if (rounded.w < CROP_MIN || rounded.h < CROP_MIN)
        return { ok: false, toast: CROP_TOO_SMALL };
    if (rounded.x === 0 && rounded.y === 0 && rounded.w === canvas.w && rounded.h === canvas.h)
        return { ok: false, toast: CROP_UNCHANGED };
    return { ok: true, box: rounded };
}

export type CropHandle = 'north-west' | 'north' | 'north-east' | 'east' | 'south-east' | 'south' | 'south-west' | 'west';

export const CROP_HANDLES: readonly { name: CropHandle; cursor: string }[] = [
    { name: 'north-west', cursor: 'nwse-resize' },
    { name: 'north', cursor: 'ns-resize' },
    { name: 'north-east', cursor: 'nesw-resize' },
    { name: 'east', cursor: 'ew-resize' },
    { name: 'south-east', cursor: 'nwse-resize' },
    { name: 'south', cursor: 'ns-resize' },
    { name: 'south-west', cursor: 'nesw-resize' },
    { name: 'west', cursor: 'ew-resize' },
];

// The box with the named edges moved to the point; each edge stays inside the canvas and at
// least the minimum away from the opposite edge (or the whole canvas when that is smaller).
export function dragCropHandle(box: Box, handle: CropHandle, point: Point, canvas: Size): Box {
    let left = box.x;
    let top = box.y;
    let right = box.x + box.w;
    let bottom = box.y + box.h;
    const gapX = Math.min(CROP_MIN, canvas.w);
    const gapY = Math.min(CROP_MIN, canvas.h);
    if (handle.includes('west'))
        left = Math.max(0, Math.min(point.x, right - gapX));
    if (handle.includes('east'))
        right = Math.min(canvas.w, Math.max(point.x, left + gapX));
    if (handle.includes('north'))
        top = Math.max(0, Math.min(point.y, bottom - gapY));
    if (handle.includes('south'))
        bottom = Math.min(canvas.h, Math.max(point.y, top + gapY));
    return { x: left, y: top, w: right - left, h: bottom - top };
}

// The box moved by the travel, its size kept and its edges inside the canvas.
export function moveCropBox(box: Box, travel: Point, canvas: Size): Box {
    return {
        ...box,
        x: Math.max(0, Math.min(box.x + travel.x, canvas.w - box.w)),
        y: Math.max(0, Math.min(box.y + travel.y, canvas.h - box.h)),
    };
}

export const CAMERA_TARGET_MIN = 24;

// A camera target cut to the new box and moved into its space; null when too little is left.
export function cutTarget(target: Box, box: Box): Box | null {
    const left = Math.max(target.x, box.x);
    const top = Math.max(target.y, box.y);
    const right = Math.min(target.x + target.w, box.x + box.w);
    const bottom = Math.min(target.y + target.h, box.y + box.h);
    if (right - left < CAMERA_TARGET_MIN || bottom - top < CAMERA_TARGET_MIN)
        return null;
    return { x: left - box.x, y: top - box.y, w: right - left, h: bottom - top };
}

// The record moved by (dx, dy) in canvas space. Arrows move by their points; a redaction's
// source pixels are in full-image space and so stay where they are.
export function shiftRecord(record: AnnotationRecord, dx: number, dy: number): AnnotationRecord {
    if (record.t === 'arrow') {
        const p = Array.isArray(record.p) ? record.p as number[] : [0, 0, 0, 0];
        return { ...record, p: [p[0] + dx, p[1] + dy, p[2] + dx, p[3] + dy] };
    }
    const x = typeof record.x === 'number' ? record.x : 0;
    const y = typeof record.y === 'number' ? record.y : 0;
    return { ...record, x: x + dx, y: y + dy };
}
