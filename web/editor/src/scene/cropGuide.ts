import Konva from 'konva';
import type { Box, Size } from '../model/annotationDocument';
import { CROP_HANDLES, type CropHandle, dragCropHandle, moveCropBox } from '../model/tools';

export interface GuideColours {
    background: string;
    contrast: string;
    accent: string;
}

const HANDLE_RADIUS = 6;
const LABEL_FONT_SIZE = 10;
const HANDLE_HIT_WIDTH = 14;

function handlePoint(handle: CropHandle, box: Box): { x: number; y: number } {
    const x = handle.includes('west') ? box.x : handle.includes('east') ? box.x + box.w : box.x + box.w / 2;
    const y = handle.includes('north') ? box.y : handle.includes('south') ? box.y + box.h : box.y + box.h / 2;
    return { x, y };
}

// The framing guide over the canvas: the kept box bright, the rest dimmed, a move target inside
// and eight handles on its edges. It has no kind, so snapshots skip it.
export class CropGuide {
    readonly group = new Konva.Group({ name: 'cropGuide' });
    private readonly dims = Array.from({ length: 4 }, () => new Konva.Rect({ listening: false }));
    private readonly outline: Konva.Rect;
    private readonly thirds: Konva.Line[] = Array.from({ length: 4 }, () => new Konva.Line({ listening: false }) as Konva.Line);
    private readonly label: Konva.Text;
    private readonly target: Konva.Rect;
    private readonly handles: Konva.Circle[];
    private box: Box;
    private scale = 1;

    constructor(colours: GuideColours, private canvas: Size, private readonly prefix = '') {
        this.box = { x: 0, y: 0, w: canvas.w, h: canvas.h };
        for (const dim of this.dims)
            dim.setAttrs({ fill: colours.background, opacity: 0.68 });
        this.outline = new Konva.Rect({ stroke: colours.accent, strokeWidth: 1.5, listening: false, strokeScaleEnabled: false });
        for (const line of this.thirds)
            line.setAttrs({ stroke: colours.contrast, opacity: 0.34, strokeWidth: 1, strokeScaleEnabled: false });
        this.label = new Konva.Text({ fill: colours.contrast, fontStyle: 'bold', listening: false });
        this.target = new Konva.Rect({ fill: 'transparent', draggable: true });
        this.target.on('mouseenter', () => this.setCursor('grab'));
        this.target.on('mouseleave', () => this.setCursor(''));
        this.target.on('dragstart', () => this.setCursor('grabbing'));
        this.target.on('dragmove', () => {
            this.box = moveCropBox(this.box, { x: this.target.x() - this.box.x, y: this.target.y() - this.box.y }, this.canvas);
            this.draw();
        });
        this.target.on('dragend', () => this.setCursor('grab'));
        this.handles = CROP_HANDLES.map(({ name, cursor }) => {
            const handle = new Konva.Circle({ name, fill: colours.contrast, stroke: colours.accent, draggable: true, hitStrokeWidth: HANDLE_HIT_WIDTH });
            handle.on('mouseenter', () => this.setCursor(cursor));
            handle.on('mouseleave', () => this.setCursor(''));
            handle.on('dragmove', () => {
                this.box = dragCropHandle(this.box, name, handle.position(), this.canvas);
                this.draw();
            });
            return handle;
        });
        // A press inside the guide must not reach the stage, where it would start a drawing.
        this.group.on('mousedown touchstart', (event) => {
            event.cancelBubble = true;
        });
        this.group.add(...this.dims, this.outline, ...this.thirds, this.label, this.target, ...this.handles);
        this.draw();
    }

    get current(): Box {
        return { ...this.box };
    }

    setBox(box: Box): void {
        this.box = { ...box };
        this.draw();
    }

    setCanvas(canvas: Size): void {
        this.canvas = canvas;
        this.box = { x: 0, y: 0, w: canvas.w, h: canvas.h };
        this.draw();
    }

    setScale(scale: number): void {
        this.scale = scale;
        this.draw();
    }

    destroy(): void {
        this.setCursor('');
        this.group.destroy();
    }

    private setCursor(cursor: string): void {
        const container = this.group.getStage()?.container();
        if (container)
            container.style.cursor = cursor;
    }

    private draw(): void {
        const { x, y, w, h } = this.box;
        const { w: W, h: H } = this.canvas;
        const dims = [
            { x: 0, y: 0, width: W, height: y },
            { x: 0, y: y + h, width: W, height: H - y - h },
            { x: 0, y, width: x, height: h },
            { x: x + w, y, width: W - x - w, height: h },
        ];
        this.dims.forEach((dim, i) => dim.setAttrs(dims[i]));
        this.outline.setAttrs({ x, y, width: w, height: h });
        this.thirds[0].points([x + w / 3, y, x + w / 3, y + h]);
        this.thirds[1].points([x + (2 * w) / 3, y, x + (2 * w) / 3, y + h]);
        this.thirds[2].points([x, y + h / 3, x + w, y + h / 3]);
        this.thirds[3].points([x, y + (2 * h) / 3, x + w, y + (2 * h) / 3]);
        const fontSize = LABEL_FONT_SIZE / this.scale;
        this.label.setAttrs({ text: `${this.prefix}${Math.round(w)} × ${Math.round(h)}`, fontSize, x: x + 6 / this.scale, y: y + 6 / this.scale });
        this.label.visible(w * this.scale > 70 && h * this.scale > 30);
        this.target.setAttrs({ x, y, width: w, height: h });
        this.handles.forEach((handle, i) => {
            handle.setAttrs({ ...handlePoint(CROP_HANDLES[i].name, this.box), radius: HANDLE_RADIUS / this.scale, strokeWidth: 1.5 / this.scale });
        });
        this.group.getLayer()?.batchDraw();
    }
}
