import Konva from 'konva';
import type { AnnotationRecord } from '../model/annotationDocument';
import { arrowWeightForSize, boundingBox, highlightWidthForSize, type Point, type Rectangle } from '../model/annotationGeometry';
import { isTiny, spannedBox } from '../model/tools';
import { TaperedArrow } from './annotationNodes';

export const DRAWING_TOOLS: readonly string[] = ['arrow', 'shape', 'rect', 'ellipse', 'line', 'pen', 'highlight', 'obscure', 'text'];

export interface DrawingStyle {
    colour: string;
    size: number;
    silhouette: string;
    contrast: string;
}

const round = { lineCap: 'round', lineJoin: 'round' } as const;

// What the pointer draws before the shape is finished: no kind, never draggable, so it is in no
// snapshot until the release turns it into an annotation.
export class ProvisionalShape {
    readonly node: Konva.Shape;
    private readonly points: Point[];

    constructor(readonly tool: string, readonly press: Point, style: DrawingStyle) {
        this.points = [press];
        const s = style.size;
        const stroke = { stroke: style.colour, strokeWidth: s, ...round };
        switch (tool) {
        case 'arrow':
            this.node = new TaperedArrow({ points: [press.x, press.y, press.x, press.y], weightScale: arrowWeightForSize(s), fill: style.colour });
            break;
        case 'ellipse':
            this.node = new Konva.Ellipse({ ...press, radiusX: 0.5, radiusY: 0.5, ...stroke });
            break;
        case 'line':
        case 'pen':
        case 'highlight':
            this.node = new Konva.Line({
                points: [press.x, press.y], ...stroke,
                ...(tool === 'pen' ? { tension: 0.4 } : {}),
                ...(tool === 'highlight' ? { strokeWidth: highlightWidthForSize(s), opacity: 0.38, globalCompositeOperation: 'multiply' } : {}),
            });
            break;
        case 'obscure':
        case 'text':
            this.node = new Konva.Rect({
                ...press, width: 1, height: 1, stroke: style.contrast, strokeWidth: 1, dash: [5, 4], fill: 'rgba(0, 0, 0, 0.2)', strokeScaleEnabled: false,
            });
            break;
        default:
            this.node = new Konva.Rect({ ...press, width: 1, height: 1, ...stroke });
        }
        this.node.listening(false);
    }

    move(point: Point): void {
        if (this.tool === 'pen' || this.tool === 'highlight')
            this.points.push(point);
        else
            this.points[1] = point;
        const box = this.box();
        switch (this.tool) {
        case 'arrow':
            this.node.setAttr('points', [this.press.x, this.press.y, point.x, point.y]);
            break;
        case 'ellipse':
            this.node.setAttrs({ x: box.x + box.width / 2, y: box.y + box.height / 2, radiusX: box.width / 2, radiusY: box.height / 2 });
            break;
        case 'line':
            (this.node as Konva.Line).points([this.press.x, this.press.y, point.x, point.y]);
            break;
        case 'pen':
        case 'highlight':
            (this.node as Konva.Line).points(this.points.flatMap((p) => [p.x, p.y]));
            break;
        default:
            this.node.setAttrs({ x: box.x, y: box.y, width: Math.max(1, box.width), height: Math.max(1, box.height) });
        }
    }

    // The box the pointer covered, without stroke.
    box(): Rectangle {
        if (this.tool === 'pen' || this.tool === 'highlight')
            return boundingBox(this.points);
        return spannedBox(this.press, this.points[1] ?? this.press);
    }

    get tiny(): boolean {
        return isTiny(this.box());
    }

    // The record it becomes: for the kinds it draws itself. Text and redactions are made by the
    // canvas, which knows the crop and the text settings.
    record(style: DrawingStyle): AnnotationRecord | null {
        const s = style.size;
        const c = style.colour;
        const box = this.box();
        const end = this.points[this.points.length - 1];
        switch (this.tool) {
        case 'arrow':
            return { t: 'arrow', p: [this.press.x, this.press.y, end.x, end.y], c, k: arrowWeightForSize(s) };
        case 'rect':
            return { t: 'rect', x: box.x, y: box.y, w: box.width, h: box.height, c, sw: s, r: 0 };
        case 'ellipse':
            return { t: 'ellipse', x: box.x + box.width / 2, y: box.y + box.height / 2, rx: box.width / 2, ry: box.height / 2, c, sw: s, r: 0 };
        case 'shape':
            return { t: 'shape', x: box.x, y: box.y, kind: style.silhouette, w: box.width, h: box.height, c, sw: s, r: 0 };
        case 'line':
        case 'pen':
        case 'highlight':
            return {
                t: this.tool, x: 0, y: 0, pts: this.points.flatMap((p) => [p.x, p.y]), c,
                sw: this.tool === 'highlight' ? highlightWidthForSize(s) : s, sx: 1, sy: 1,
            };
        default:
            return null;
        }
    }
}
