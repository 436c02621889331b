import Konva from 'konva';
import { isTransformableKind } from '../model/tools';

export interface ChromeColours {
    contrast: string;
    accent: string;
}

export const ENDPOINT_RADIUS = 7;
const SMALLEST_BOX = 3;

export interface SelectionCallbacks {
    endpointGrabbed(): void;
    // An arrow's end point was dragged: the arrow has its new points.
    endpointMoved(): void;
    endpointReleased(): void;
}

// The handles around the selected annotation: a transformer for what can be resized, two end
// points for an arrow, a dashed outline for a redaction. None of them carries a kind, so
// snapshots skip them.
export class SelectionChrome {
    readonly transformer: Konva.Transformer;
    readonly outline: Konva.Rect;
    readonly endpoints: [Konva.Circle, Konva.Circle];
    private node: Konva.Node | null = null;

    constructor(private readonly layer: Konva.Layer, colours: ChromeColours, callbacks: SelectionCallbacks) {
        this.transformer = new Konva.Transformer({
            rotateAnchorOffset: 24, anchorSize: 11, anchorFill: colours.contrast, anchorStroke: colours.accent, anchorStrokeWidth: 2,
            borderStroke: colours.accent, borderStrokeWidth: 2, borderDash: [6, 4], ignoreStroke: true, flipEnabled: false,
            boundBoxFunc: (previous, next) => (Math.abs(next.width) < SMALLEST_BOX || Math.abs(next.height) < SMALLEST_BOX ? previous : next),
        });
        this.outline = new Konva.Rect({
            visible: false, listening: false, stroke: colours.accent, strokeWidth: 2, strokeScaleEnabled: false, dash: [6, 4],
        });
        const endpoint = () => new Konva.Circle({
            radius: ENDPOINT_RADIUS, fill: colours.accent, stroke: colours.contrast, strokeWidth: 2, draggable: true, visible: false,
        });
        this.endpoints = [endpoint(), endpoint()];
        this.endpoints.forEach((circle, i) => {
            circle.on('dragmove', () => {
                if (this.node?.getAttr('t') !== 'arrow')
                    return;
                const points = [...(this.node.getAttr('points') as number[])];
                const at = this.arrowOrigin();
                points[2 * i] = circle.x() - at.x;
                points[2 * i + 1] = circle.y() - at.y;
                this.node.setAttr('points', points);
                callbacks.endpointMoved();
            });
            circle.on('dragstart', () => callbacks.endpointGrabbed());
            circle.on('dragend', () => callbacks.endpointReleased());
            // A press on a handle must not reach the stage, where it would start a new shape.
            circle.on('mousedown touchstart', (event) => {
                event.cancelBubble = true;
            });
        });
        this.transformer.on('mousedown touchstart', (event) => {
            event.cancelBubble = true;
        });
        layer.add(this.transformer, this.outline, ...this.endpoints);
    }

    get selected(): Konva.Node | null {
        return this.node?.getLayer() ? this.node : null;
    }

    select(node: Konva.Node | null): void {
        this.node = node;
        this.refresh();
    }

    // Handles keep their size on screen whatever the fit.
    setScale(scale: number): void {
        for (const circle of this.endpoints)
            circle.setAttrs({ radius: ENDPOINT_RADIUS / scale, strokeWidth: 2 / scale });
        this.refresh();
    }

    refresh(): void {
        const node = this.selected;
        const kind = node?.getAttr('t') as string | undefined;
        const isArrow = kind === 'arrow';
        this.transformer.nodes(node && !isArrow && isTransformableKind(kind!) ? [node] : []);
        for (const circle of this.endpoints)
            circle.visible(isArrow);
        if (isArrow) {
            const [x1, y1, x2, y2] = node!.getAttr('points') as number[];
            const at = this.arrowOrigin();
            this.endpoints[0].position({ x: x1 + at.x, y: y1 + at.y });
            this.endpoints[1].position({ x: x2 + at.x, y: y2 + at.y });
        }
        const outlined = node !== null && !isArrow && !isTransformableKind(kind!);
        this.outline.visible(outlined);
        if (outlined) {
            const box = node!.getClientRect({ relativeTo: this.layer });
            this.outline.setAttrs({ x: box.x, y: box.y, width: box.width, height: box.height });
        }
        this.raise();
        this.transformer.forceUpdate();
    }

    raise(): void {
        this.transformer.moveToTop();
        this.outline.moveToTop();
        for (const circle of this.endpoints)
            circle.moveToTop();
    }

    isChrome(node: Konva.Node): boolean {
        return node === this.transformer || node === this.outline || this.endpoints.includes(node as Konva.Circle)
            || this.transformer.isAncestorOf(node);
    }

    // While an arrow is dragged whole its points stay put and the node moves.
    private arrowOrigin(): { x: number; y: number } {
        return this.node ? { x: this.node.x(), y: this.node.y() } : { x: 0, y: 0 };
    }
}
