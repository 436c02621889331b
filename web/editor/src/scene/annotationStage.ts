import Konva from 'konva';
import type { AnnotationRecord, Box, Size } from '../model/annotationDocument';
import type { Point } from '../model/annotationGeometry';
import { type AnnotationPalette, annotationPalette } from './annotationPalette';
import { buildAnnotationNode, type BuildContext, serialiseAnnotationNode } from './annotationNodes';
import { CropGuide } from './cropGuide';
import { SelectionChrome, type SelectionCallbacks } from './selectionChrome';

export interface StagePalette extends AnnotationPalette {
    background: string;
    textAreaBackground: string;
}

export function stagePalette(element: Element | null): StagePalette {
    const base = annotationPalette(element);
    const style = element ? getComputedStyle(element) : null;
    const read = (name: string, fallback: string) => style?.getPropertyValue(name).trim() || fallback;
    return { ...base, background: read('--base00', '#181818'), textAreaBackground: read('--shadow-52', 'rgba(0, 0, 0, 0.52)') };
}

// A layer that leaves its canvas, and its hit canvas, untouched while it has nothing to show
// and they are still clear: a canvas the page never draws on holds no bitmap, and the web view
// neither clears it nor paints it over the others. The selection chrome and the effect previews
// are empty for most of the editor's life, and so is the annotation layer of a new capture.
class SparseLayer extends Konva.Layer {
    private sceneClear = true;
    private hitClear = true;

    // Nothing visible: no shown child, or only a transformer that holds no node.
    private showsNothing(): boolean {
        return this.getChildren().every((child) => !child.visible() || (child instanceof Konva.Transformer && child.nodes().length === 0));
    }

    override _setSize(size: { width: number; height: number }): this {
        const hit = this.getHitCanvas();
        const hitSize = [hit.width, hit.height];
        super._setSize(size);
        // A new size clears the scene canvas always, the hit canvas when its size changed.
        this.sceneClear = true;
        if (hit.width !== hitSize[0] || hit.height !== hitSize[1])
            this.hitClear = true;
        return this;
    }

    // Draws on one of the layer's own canvases unless it would show nothing on a canvas still
    // clear; gives whether that canvas is clear afterwards.
    private drawOwn(clear: boolean, draw: () => void): boolean {
        const nothing = this.showsNothing();
        if (!(nothing && clear))
            draw();
        return nothing;
    }

    // A canvas handed in (an export's) is always drawn on.
    override drawScene(...args: Parameters<Konva.Layer['drawScene']>): this {
        if (args[0])
            return super.drawScene(...args);
        this.sceneClear = this.drawOwn(this.sceneClear, () => super.drawScene(...args));
        return this;
    }

    override drawHit(...args: Parameters<Konva.Layer['drawHit']>): this {
        if (args[0])
            return super.drawHit(...args);
        this.hitClear = this.drawOwn(this.hitClear, () => super.drawHit(...args));
        return this;
    }
}

// The Konva stage of the canvas and its layers, bottom to top: the picture, the annotations with
// the framing guide, the selection chrome, effect previews, and the pointer-effect preview of
// recordings. Layers that never take input do not listen, so hit testing skips them. The chrome
// has a layer of its own, and a dragged annotation joins it while it moves, so that a drag
// redraws one annotation and its handles rather than all of them every frame.
export class AnnotationStage {
    readonly stage: Konva.Stage;
    readonly background = new Konva.Layer({ listening: false });
    readonly annotations: Konva.Layer = new SparseLayer();
    readonly overlay: Konva.Layer = new SparseLayer();
    readonly effects: Konva.Layer = new SparseLayer({ listening: false });
    readonly palette: StagePalette;
    // Made at the first selection: a capture opens with nothing selected, and a transformer with
    // its anchors is a good part of the canvas's start.
    private handles: SelectionChrome | null = null;
    private cursorLayer: Konva.Layer | null = null;
    private picture: Konva.Image | Konva.Group | null = null;
    private guide: CropGuide | null = null;
    private fit = 1;

    constructor(container: HTMLDivElement, paletteSource: Element, private readonly callbacks: SelectionCallbacks) {
        this.stage = new Konva.Stage({ container, width: 1, height: 1 });
        // Konva draws every layer, and the hit graph of every listening one, at once whenever the
        // stage changes size. Sized here instead, the layers are drawn in the next animation frame
        // with whatever else changes before it: showing a capture fits the stage before its
        // picture is drawn, and each layer is then drawn once rather than empty first.
        this.stage.off('widthChange.konva heightChange.konva');
        this.stage.on('widthChange.konva heightChange.konva', () => this.sizeLayers());
        this.palette = stagePalette(paletteSource);
        this.stage.add(this.background, this.annotations, this.overlay, this.effects);
    }

    // The selection handles, made when first asked for.
    get chrome(): SelectionChrome {
        if (!this.handles) {
            this.handles = new SelectionChrome(this.overlay, this.palette, this.callbacks);
            this.handles.setScale(this.fit);
        }
        return this.handles;
    }

    get selected(): Konva.Node | null {
        return this.handles?.selected ?? null;
    }

    // Selecting nothing makes no handles.
    select(node: Konva.Node | null): void {
        if (node || this.handles)
            this.chrome.select(node);
    }

    // The handles follow their node after it moved or changed.
    refreshSelection(): void {
        this.handles?.refresh();
    }

    get scale(): number {
        return this.fit;
    }

    // Made for the first recording shown.
    cursor(): Konva.Layer {
        if (!this.cursorLayer) {
            this.cursorLayer = new Konva.Layer({ listening: false });
            this.stage.add(this.cursorLayer);
        }
        return this.cursorLayer;
    }

    // The pointer-effect layer, when a recording has made it.
    cursorIfMade(): Konva.Layer | null {
        return this.cursorLayer;
    }

    // The stage is the canvas at the fit scale; the annotation and effect layers sit at the
    // capture's place inside a presentation canvas.
    resize(canvas: Size, scale: number, offset: Point): void {
        if (!(Number.isFinite(canvas.w) && Number.isFinite(canvas.h) && canvas.w > 0 && canvas.h > 0))
            throw new Error('Annotation viewBox dimensions must be finite and positive');
        const width = Math.round(canvas.w * scale);
        const height = Math.round(canvas.h * scale);
        // A fit that changes nothing draws nothing again: the editor refits as it starts, and the
        // stage's first report of its room comes with the first frames; both mostly find the
        // stage as it was, and each would draw every layer, the picture's too, once more.
        if (scale === this.fit && width === this.stage.width() && height === this.stage.height()
            && offset.x === this.annotations.x() && offset.y === this.annotations.y())
            return;
        this.fit = scale;
        this.stage.size({ width, height });
        this.stage.scale({ x: scale, y: scale });
        this.annotations.position(offset);
        this.overlay.position(offset);
        this.effects.position(offset);
        this.handles?.setScale(scale);
        this.guide?.setScale(scale);
        this.stage.batchDraw();
    }

    private sizeLayers(): void {
        const size = this.stage.size();
        this.stage.content.style.width = `${size.width}px`;
        this.stage.content.style.height = `${size.height}px`;
        for (const layer of this.stage.getLayers()) {
            layer._setSize(size);
            layer.batchDraw();
        }
    }

    // The capture drawn through the crop window; null empties the layer.
    drawPicture(picture: CanvasImageSource | null, crop: Box, offset: Point = { x: 0, y: 0 }): void {
        this.picture?.destroy();
        this.picture = null;
        if (picture) {
            this.picture = new Konva.Image({
                image: picture, ...offset, width: crop.w, height: crop.h, crop: { x: crop.x, y: crop.y, width: crop.w, height: crop.h },
            });
            this.background.add(this.picture);
        }
        this.background.batchDraw();
    }

    // A presentation canvas in place of the plain picture.
    drawBackdrop(backdrop: Konva.Group): void {
        this.picture?.destroy();
        this.picture = backdrop;
        this.background.add(backdrop);
        this.background.batchDraw();
    }

    // The layers a camera moves: everything of the picture, none of the editing chrome.
    cameraLayers(): Konva.Layer[] {
        return [this.background, this.annotations, this.effects];
    }

    // Every annotation node, bottom first.
    nodes(): Konva.Node[] {
        return this.annotations.getChildren((node) => typeof node.getAttr('t') === 'string');
    }

    records(): AnnotationRecord[] {
        return this.nodes().map(serialiseAnnotationNode).filter((record): record is AnnotationRecord => record !== null);
    }

    clear(): void {
        this.select(null);
        for (const node of [...this.nodes(), ...this.overlay.getChildren((child) => typeof child.getAttr('t') === 'string')])
            node.destroy();
        this.annotations.batchDraw();
        this.overlay.batchDraw();
    }

    build(records: readonly AnnotationRecord[], context: BuildContext): Konva.Node[] {
        const built: Konva.Node[] = [];
        for (const record of records) {
            const node = buildAnnotationNode(record, context);
            if (!node)
                continue;
            this.add(node);
            built.push(node);
        }
        return built;
    }

    // A new annotation goes on top of the others, under the chrome.
    add(node: Konva.Node): void {
        this.annotations.add(node as Konva.Shape);
        this.raiseChrome();
    }

    raiseChrome(): void {
        this.guide?.group.moveToTop();
    }

    // Lifts a node above the others for the length of a drag; `drop` puts it back in its place.
    lift(node: Konva.Node): () => void {
        const index = node.zIndex();
        node.moveTo(this.overlay);
        node.zIndex(0);
        this.annotations.batchDraw();
        return () => {
            if (node.getLayer() !== this.overlay)
                return;
            node.moveTo(this.annotations);
            node.zIndex(Math.min(index, this.annotations.children.length - 1));
            this.raiseChrome();
            this.annotations.batchDraw();
            this.overlay.batchDraw();
        };
    }

    // The annotation under a pressed shape: its nearest ancestor with a kind.
    annotationOf(target: Konva.Node | null): Konva.Node | null {
        for (let node = target; node && node !== this.annotations && node !== this.overlay; node = node.getParent()) {
            if (typeof node.getAttr('t') === 'string')
                return node;
        }
        return null;
    }

    openGuide(canvas: Size, prefix = ''): CropGuide {
        this.closeGuide();
        this.guide = new CropGuide({ background: this.palette.background, contrast: this.palette.contrast, accent: this.palette.accent }, canvas, prefix);
        this.annotations.add(this.guide.group);
        this.guide.setScale(this.fit);
        this.raiseChrome();
        this.annotations.batchDraw();
        return this.guide;
    }

    get openedGuide(): CropGuide | null {
        return this.guide;
    }

    closeGuide(): void {
        this.guide?.destroy();
        this.guide = null;
        this.annotations.batchDraw();
    }

    // A point on the page for a point in canvas space, as the text area and picker need it.
    pagePoint(point: Point): Point {
        const box = this.stage.container().getBoundingClientRect();
        const offset = this.annotations.position();
        return { x: box.left + (offset.x + point.x) * this.fit, y: box.top + (offset.y + point.y) * this.fit };
    }

    pointer(): Point | null {
        return this.annotations.getRelativePointerPosition();
    }

    destroy(): void {
        this.stage.destroy();
    }
}
