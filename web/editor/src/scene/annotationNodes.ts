import Konva from 'konva';
import {
    type AnnotationRecord, DEFAULT_FONT_FAMILY, type StickerAsset, writeAnnotationRecord,
} from '../model/annotationDocument';
import {
    arrowOutline, arrowWeightForSize, emojiFontSizeForSize, emojiTiling, highlightWidthForSize, noEntryBar,
    normaliseColour, numberLabelFontSize, numberRadiusForSize, PLAIN_TEXT_MIN_WIDTH, prohibitedSign, type RedactionFilter,
    redactionFilters, roundedCorners, sameColour, SIGN_TREATMENTS, silhouettePoints, SIZE_MAX, SIZE_MIN,
    stickerLongSideForSize, textFontSizeForSize, treatmentLayout, treatmentTextWidth,
} from '../model/annotationGeometry';
import type { AnnotationPalette } from './annotationPalette';
import type { PictureLoader } from './pictureLoader';

// Debian's colour emoji font; fontconfig finds it by this family name.
export const EMOJI_FONT_FAMILY = 'Noto Color Emoji';

export interface BuildContext {
    // The capture as shown (the whole image): redactions draw filtered copies of its pixels.
    picture: CanvasImageSource | null;
    assets: Record<string, StickerAsset>;
    loader: PictureLoader;
    palette: AnnotationPalette;
}

type Attrs = Record<string, unknown>;

const num = (value: unknown, fallback: number): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const str = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);
const round = { lineCap: 'round', lineJoin: 'round' } as const;

// The tapered arrow: a filled outline whose box is that of its seven points.
export class TaperedArrow extends Konva.Shape {
    constructor(config: Konva.ShapeConfig) {
        super(config);
        this.className = 'TaperedArrow';
        this.sceneFunc((context, shape) => {
            const outline = (shape as TaperedArrow).outline();
            if (outline.points.length === 0)
                return;
            const corners = roundedCorners(outline.points, outline.cornerRadius);
            context.beginPath();
            context.moveTo(corners[0].from.x, corners[0].from.y);
            corners.forEach((corner, i) => {
                if (i > 0)
                    context.lineTo(corner.from.x, corner.from.y);
                context.quadraticCurveTo(corner.control.x, corner.control.y, corner.to.x, corner.to.y);
            });
            context.closePath();
            context.fillStrokeShape(shape);
        });
    }

    outline() {
        const [x1, y1, x2, y2] = (this.getAttr('points') as number[] | undefined) ?? [0, 0, 0, 0];
        return arrowOutline({ x: x1, y: y1 }, { x: x2, y: y2 }, this.getAttr('weightScale') as number | undefined);
    }

    override getSelfRect() {
        return this.outline().box;
    }
}

function common(record: AnnotationRecord): Attrs {
    const attrs: Attrs = { t: record.t };
    if (typeof record.fx === 'string')
        attrs.effect = record.fx;
    if (typeof record.t0 === 'number')
        attrs.t0 = record.t0;
    if (typeof record.t1 === 'number')
        attrs.t1 = record.t1;
    return attrs;
}

// Shape silhouettes --------------------------------------------------------------------------------

function drawSilhouette(group: Konva.Group): void {
    group.destroyChildren();
    const kind = str(group.getAttr('kind'), 'star');
    const w = Math.max(1, num(group.getAttr('w'), 1));
    const h = Math.max(1, num(group.getAttr('h'), 1));
    const colour = str(group.getAttr('c'), '#000');
    const strokeWidth = num(group.getAttr('sw'), 4);
    const points = silhouettePoints(kind, w, h);
    if (points) {
        const burst = kind === 'burst';
        group.add(new Konva.Line({
            points, closed: true, stroke: colour, strokeWidth, lineJoin: 'round',
            ...(burst ? { fill: colour, opacity: 0.18 } : {}),
        }));
        return;
    }
    const sign = prohibitedSign(w, h, strokeWidth);
    group.add(new Konva.Circle({ ...sign.centre, radius: sign.radius, stroke: colour, strokeWidth }));
    group.add(new Konva.Line({ points: sign.bar, stroke: colour, strokeWidth, lineCap: 'round' }));
}

// Text treatments ------------------------------------------------------------------------------------

function layoutTreatment(group: Konva.Group): void {
    group.destroyChildren();
    const palette = group.getAttr('annotationPalette') as AnnotationPalette;
    const variant = str(group.getAttr('variant'), 'plain');
    const fontSize = num(group.getAttr('fs'), 24);
    const colour = str(group.getAttr('c'), '#ffffff');
    const sign = SIGN_TREATMENTS.includes(variant);
    const text = new Konva.Text({
        name: 'annotationText', text: str(group.getAttr('s'), ''), fontSize,
        fontFamily: str(group.getAttr('ff'), DEFAULT_FONT_FAMILY), fontStyle: '700', lineHeight: 1.15, wrap: 'word',
        align: 'center', fill: sign ? palette.contrast : colour,
    });
    const layout = treatmentLayout(variant, num(group.getAttr('w'), 0), fontSize, 0);
    text.width(treatmentTextWidth(layout.width));
    const { width: W, panelHeight: H, totalHeight, textX, textY, figure } = treatmentLayout(variant, layout.width, fontSize, text.height());
    const panel = { fill: palette.textBackground, stroke: colour, strokeWidth: 3 };
    const signLook = { fill: colour, stroke: palette.contrast, strokeWidth: 3 };
    if (variant === 'kaboom') {
        group.add(new Konva.Line({ points: silhouettePoints('burst', W, H)!, closed: true, ...panel, lineJoin: 'round' }));
    } else if (variant === 'heldSign') {
        group.add(new Konva.Rect({ width: W, height: H, ...panel, cornerRadius: 3 }));
    } else if (variant === 'stop') {
        group.add(new Konva.Line({ points: silhouettePoints('octagon', W, H)!, closed: true, ...signLook }));
    } else if (variant === 'yield') {
        group.add(new Konva.Line({ points: [W / 2, 0, W, H, 0, H], closed: true, ...signLook }));
    } else if (variant === 'noEntry') {
        group.add(new Konva.Ellipse({ x: W / 2, y: H / 2, radiusX: W / 2, radiusY: H / 2, ...signLook }));
        group.add(new Konva.Rect({ ...noEntryBar(W, H), cornerRadius: 2, fill: palette.contrast }));
    } else {
        group.add(new Konva.Rect({ width: W, height: H, ...panel, cornerRadius: 3 }));
    }
    if (figure) {
        const stroke = { stroke: colour, strokeWidth: 3, lineCap: 'round' } as const;
        group.add(new Konva.Circle({ x: figure.head.x, y: figure.head.y, radius: figure.head.radius, ...stroke }));
        for (const points of figure.lines)
            group.add(new Konva.Line({ points, ...stroke }));
    }
    text.position({ x: textX, y: textY });
    group.add(text);
    group.setAttr('h', totalHeight);
}

// Numbered steps and redactions ---------------------------------------------------------------------

function sizeNumber(group: Konva.Group, radius: number): void {
    group.setAttr('rad', radius);
    group.findOne<Konva.Circle>('Circle')?.radius(radius);
    group.findOne<Konva.Text>('Text')?.setAttrs({ x: -radius, y: -radius, width: 2 * radius, height: 2 * radius, fontSize: numberLabelFontSize(radius) });
}

const konvaFilters: Record<RedactionFilter['filter'], Konva.Filter> = {
    Pixelate: Konva.Filters.Pixelate,
    Blur: Konva.Filters.Blur,
    Noise: Konva.Filters.Noise,
    Brighten: Konva.Filters.Brighten,
    RGBA: Konva.Filters.RGBA,
};

function redaction(record: AnnotationRecord, attrs: Attrs, picture: CanvasImageSource | null): Konva.Node | null {
    const x = num(record.x, 0);
    const y = num(record.y, 0);
    const width = num(record.w, 0);
    const height = num(record.h, 0);
    const style = str(record.style, 'pixelate');
    const placed = { ...attrs, style, cx: num(record.cx, x), cy: num(record.cy, y), x, y, width, height };
    if (style === 'solid')
        return new Konva.Rect({ ...placed, fill: '#000' });
    if (style === 'emoji') {
        const group = new Konva.Group({ ...placed, clip: { x: 0, y: 0, width, height } });
        group.add(new Konva.Rect({ width, height, fill: '#1c1c1e' }));
        const tiling = emojiTiling(width, height);
        for (const tile of tiling.tiles) {
            group.add(new Konva.Text({
                x: tile.x, y: tile.y, text: tile.text, fontSize: tiling.fontSize, fontFamily: EMOJI_FONT_FAMILY, listening: false,
            }));
        }
        return group;
    }
    if (!picture)
        return null;
    const filters = redactionFilters(style, width, height);
    const parameters = Object.assign({}, ...filters.map(({ filter: _name, ...values }) => values)) as Attrs;
    const image = new Konva.Image({
        ...placed, ...parameters, image: picture,
        crop: { x: placed.cx, y: placed.cy, width, height },
        filters: filters.map(({ filter }) => konvaFilters[filter]),
    });
    if (width > 0 && height > 0)
        image.cache();
    return image;
}

// Building ------------------------------------------------------------------------------------------

// The node of a record; null for a kind the page does not know and for a sticker without a
// picture. A sticker whose picture fails to decode removes itself.
export function buildAnnotationNode(record: AnnotationRecord, context: BuildContext): Konva.Node | null {
    const attrs = common(record);
    const x = num(record.x, 0);
    const y = num(record.y, 0);
    const rotation = num(record.r, 0);
    const colour = str(record.c, context.palette.accent);
    switch (record.t) {
    case 'arrow':
        return new TaperedArrow({ ...attrs, points: Array.isArray(record.p) ? record.p.slice(0, 4) : [0, 0, 0, 0], weightScale: record.k, fill: colour });
    case 'rect':
        return new Konva.Rect({
            ...attrs, x, y, width: num(record.w, 0), height: num(record.h, 0), rotation, stroke: colour, strokeWidth: num(record.sw, 2), ...round,
        });
    case 'ellipse':
        return new Konva.Ellipse({
            ...attrs, x, y, radiusX: num(record.rx, 0), radiusY: num(record.ry, 0), rotation, stroke: colour, strokeWidth: num(record.sw, 2), ...round,
        });
    case 'line':
    case 'pen':
    case 'highlight':
        return new Konva.Line({
            ...attrs, x, y, points: Array.isArray(record.pts) ? record.pts : [], scaleX: num(record.sx, 1), scaleY: num(record.sy, 1),
            stroke: colour, strokeWidth: num(record.sw, 2), ...round,
            ...(record.t === 'pen' ? { tension: 0.4, bezier: true } : {}),
            ...(record.t === 'highlight' ? { opacity: 0.38, globalCompositeOperation: 'multiply' } : {}),
        });
    case 'number': {
        const radius = num(record.rad, numberRadiusForSize(4));
        const group = new Konva.Group({ ...attrs, x, y, n: record.n, c: colour, rad: radius, description: str(record.d, '') });
        group.add(new Konva.Circle({ radius, fill: colour, stroke: context.palette.contrast, strokeWidth: 2 }));
        group.add(new Konva.Text({
            text: String(record.n), fontStyle: 'bold', fill: context.palette.contrast, align: 'center', verticalAlign: 'middle', listening: false,
        }));
        sizeNumber(group, radius);
        return group;
    }
    case 'shape': {
        const group = new Konva.Group({
            ...attrs, x, y, rotation, kind: str(record.kind, 'star'), w: num(record.w, 1), h: num(record.h, 1), c: colour, sw: num(record.sw, 4),
        });
        drawSilhouette(group);
        return group;
    }
    case 'text': {
        const variant = str(record.v, 'plain');
        const fontFamily = str(record.f, DEFAULT_FONT_FAMILY);
        if (variant === 'plain') {
            return new Konva.Text({
                ...attrs, x, y, text: str(record.s, ''), width: Math.max(PLAIN_TEXT_MIN_WIDTH, num(record.w, 0)),
                fontSize: num(record.fs, 24), fill: colour, fontFamily, fontStyle: '600', lineHeight: 1.25, wrap: 'word', rotation,
                variant, c: colour, ff: fontFamily,
            });
        }
        const group = new Konva.Group({
            ...attrs, x, y, rotation, annotationPalette: context.palette, variant, w: num(record.w, 0), fs: num(record.fs, 24),
            c: colour, s: str(record.s, ''), ff: fontFamily,
        });
        layoutTreatment(group);
        return group;
    }
    case 'emoji':
        return new Konva.Text({
            ...attrs, x, y, text: str(record.s, ''), fontSize: num(record.fs, 96), fontFamily: EMOJI_FONT_FAMILY, lineHeight: 1,
            scaleX: num(record.sx, 1), scaleY: num(record.sy, 1), rotation,
        });
    case 'sticker': {
        const id = str(record.a, '');
        const asset = Object.prototype.hasOwnProperty.call(context.assets, id) ? context.assets[id] : undefined;
        if (!asset || typeof asset.png !== 'string' || asset.png === '')
            return null;
        const node = new Konva.Image({ ...attrs, x, y, width: num(record.w, 0), height: num(record.h, 0), rotation, asset: id, image: undefined });
        void context.loader.load(`data:image/png;base64,${asset.png}`).then((picture) => {
            if (picture)
                node.image(picture);
            else
                node.destroy();
        });
        return node;
    }
    case 'obscure':
        return redaction(record, attrs, context.picture);
    default:
        return null;
    }
}

// Serialising -----------------------------------------------------------------------------------------

// The record of a node, rounded and in its stored order; null for a node without a kind
// (selection chrome, the crop guide).
export function serialiseAnnotationNode(node: Konva.Node): AnnotationRecord | null {
    const a = node.getAttrs() as Attrs;
    const kind = a.t;
    if (typeof kind !== 'string')
        return null;
    const sx = node.scaleX();
    const sy = node.scaleY();
    const loose: Attrs = { fx: a.effect, t0: a.t0, t1: a.t1, t: kind, x: node.x(), y: node.y(), r: node.rotation() };
    const shape = node as Konva.Shape;
    switch (kind) {
    case 'arrow':
        Object.assign(loose, { p: a.points, c: shape.fill(), k: a.weightScale });
        break;
    case 'rect':
        Object.assign(loose, { w: node.width() * sx, h: node.height() * sy, c: shape.stroke(), sw: shape.strokeWidth() });
        break;
    case 'ellipse': {
        const ellipse = node as Konva.Ellipse;
        Object.assign(loose, { rx: ellipse.radiusX() * sx, ry: ellipse.radiusY() * sy, c: shape.stroke(), sw: shape.strokeWidth() });
        break;
    }
    case 'line':
    case 'pen':
    case 'highlight':
        Object.assign(loose, { pts: (node as Konva.Line).points(), c: shape.stroke(), sw: shape.strokeWidth(), sx, sy });
        break;
    case 'number':
        Object.assign(loose, { n: a.n, c: a.c, rad: a.rad, d: a.description });
        break;
    case 'shape':
        Object.assign(loose, { kind: a.kind, w: num(a.w, 1) * sx, h: num(a.h, 1) * sy, c: a.c, sw: a.sw });
        break;
    case 'text':
        if (node instanceof Konva.Text) {
            Object.assign(loose, { s: node.text(), w: node.width() * sx, h: node.height(), c: a.c, fs: node.fontSize(), f: a.ff, v: 'plain' });
        } else {
            Object.assign(loose, { s: a.s, w: num(a.w, 0) * sx, h: a.h, c: a.c, fs: a.fs, f: a.ff, v: a.variant });
        }
        break;
    case 'emoji':
        Object.assign(loose, { s: (node as Konva.Text).text(), fs: (node as Konva.Text).fontSize(), sx, sy });
        break;
    case 'sticker':
        Object.assign(loose, { a: a.asset, w: node.width() * sx, h: node.height() * sy });
        break;
    case 'obscure':
        Object.assign(loose, { w: node.width() * sx, h: node.height() * sy, style: a.style, cx: a.cx, cy: a.cy });
        break;
    default:
        return null;
    }
    return writeAnnotationRecord(loose);
}

// Colour and size ------------------------------------------------------------------------------------

function currentColour(node: Konva.Node): unknown {
    const kind = node.getAttr('t');
    if (kind === 'arrow')
        return (node as Konva.Shape).fill();
    if (kind === 'number' || kind === 'shape' || kind === 'text')
        return node.getAttr('c');
    return (node as Konva.Shape).stroke();
}

const colourKinds = new Set(['number', 'arrow', 'text', 'shape', 'rect', 'ellipse', 'line', 'pen', 'highlight']);

// Returns whether anything changed: a colour already in effect, in any case or in the short
// hexadecimal form, changes nothing and so commits nothing.
export function setAnnotationColour(node: Konva.Node, colour: string): boolean {
    const kind = node.getAttr('t');
    if (!colourKinds.has(kind) || sameColour(currentColour(node), colour))
        return false;
    const value = normaliseColour(colour);
    if (kind === 'number') {
        node.setAttr('c', value);
        (node as Konva.Group).findOne<Konva.Circle>('Circle')?.fill(value);
    } else if (kind === 'arrow') {
        (node as Konva.Shape).fill(value);
    } else if (kind === 'text') {
        node.setAttr('c', value);
        if (node instanceof Konva.Text)
            node.fill(value);
        else
            layoutTreatment(node as Konva.Group);
    } else if (kind === 'shape') {
        node.setAttr('c', value);
        drawSilhouette(node as Konva.Group);
    } else {
        (node as Konva.Shape).stroke(value);
    }
    return true;
}

function boxCentre(node: Konva.Node): { x: number; y: number } {
    const parent = node.getParent();
    const box = node.getClientRect(parent ? { relativeTo: parent } : {});
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

function resize(node: Konva.Node, s: number): boolean {
    const kind = node.getAttr('t');
    const shape = node as Konva.Shape;
    switch (kind) {
    case 'arrow':
        node.setAttr('weightScale', arrowWeightForSize(s));
        return true;
    case 'shape':
        node.setAttr('sw', s);
        drawSilhouette(node as Konva.Group);
        return true;
    case 'emoji':
        (node as Konva.Text).fontSize(emojiFontSizeForSize(s));
        return true;
    case 'text':
        if (node instanceof Konva.Text) {
            node.fontSize(textFontSizeForSize(s));
        } else {
            node.setAttr('fs', textFontSizeForSize(s));
            layoutTreatment(node as Konva.Group);
        }
        return true;
    case 'sticker': {
        const longer = Math.max(node.width() * Math.abs(node.scaleX()), node.height() * Math.abs(node.scaleY()));
        if (longer <= 0)
            return false;
        const factor = stickerLongSideForSize(s) / longer;
        node.size({ width: node.width() * factor, height: node.height() * factor });
        return true;
    }
    case 'number':
        sizeNumber(node as Konva.Group, numberRadiusForSize(s));
        return true;
    case 'highlight':
        shape.strokeWidth(highlightWidthForSize(s));
        return true;
    case 'rect':
    case 'ellipse':
    case 'line':
    case 'pen':
        shape.strokeWidth(s);
        return true;
    default:
        return false;
    }
}

// Sets the size chosen with the size control (1 … 24); every kind but the arrow, whose end
// points stay put, keeps the centre of its box. Returns false for kinds without a size.
export function setAnnotationSize(node: Konva.Node, size: number): boolean {
    const s = Math.min(SIZE_MAX, Math.max(SIZE_MIN, size));
    const before = boxCentre(node);
    if (!resize(node, s))
        return false;
    if (node.getAttr('t') !== 'arrow') {
        const after = boxCentre(node);
        node.position({ x: node.x() + before.x - after.x, y: node.y() + before.y - after.y });
    }
    return true;
}
