import type Konva from 'konva';
import { runInAction } from 'mobx';
import {
    type AnnotationRecord, type Box, buildSnapshot, type CameraMotion, currentSnapshot, normaliseDescription, readControlRecords,
    type Size, type StickerAsset,
} from '../model/annotationDocument';
import {
    emojiFontSizeForSize, numberRadiusForSize, type Point, stickerLongSideForSize,
} from '../model/annotationGeometry';
import type { EditorLibraryEntry } from '../model/bootstrap';
import {
    cameraExportValues, type CameraExportValues, CRASH_ZOOM_FULL, CRASH_ZOOM_LIMIT, CRASH_ZOOM_REMOVED, CRASH_ZOOM_TOO_SMALL,
    crashZoomGuide, type ExportRectangle, KEN_BURNS_GUIDE_PREFIX, KEN_BURNS_REMOVED, KEN_BURNS_SET, KEN_BURNS_TOO_SMALL, kenBurnsGuide,
    motionDuration, motionInFrame, NO_CRASH_ZOOM, NO_KEN_BURNS, NO_KEN_BURNS_TARGET, NO_ZOOM_TARGETS, roundTarget, sliderValue,
    zoomGuidePrefix, zoomTargetAdded,
} from '../model/cameraMotion';
import {
    appliedToast, armedToast, EFFECT_REFUSED, isEffectableKind, REMOVE_EFFECT, stillAnimationDuration,
} from '../model/effectPreview';
import {
    APPLY_NEEDS_CANVAS, canvasRecord, customColourOf, editCanvas, normaliseCanvas, type PresentationCanvas, type PresentationEdit,
    type PresentationGeometry, presentationGeometry,
} from '../model/presentation';
import {
    checkCropBox, COLOURED_KINDS, croppedToast, CROP_ALREADY_ORIGINAL, cutTarget, EFFECT_TOOL, EMPTY_LIBRARY_HINT, fitScale,
    framingRefusals, isFramingTool, isMovableKind, nextNumber, PICK_CASCADE, placeInside, restoredToast, SHAPES_NEED_EXPERIMENTAL,
    shiftRecord, textBoxPlacement, toolCursor, toolHint,
} from '../model/tools';
import { buildAnnotationNode, type BuildContext, serialiseAnnotationNode } from '../scene/annotationNodes';
import { AnnotationStage } from '../scene/annotationStage';
import { CameraPreview } from '../scene/cameraPreview';
import { EffectPreviews } from '../scene/effectPreviews';
import type { ExportView } from '../scene/exportRender';
import { presentationBackdrop } from '../scene/presentationBackdrop';
import { PictureLoader } from '../scene/pictureLoader';
import { DRAWING_TOOLS, type DrawingStyle, ProvisionalShape } from '../scene/provisionalShape';
import { openTextEditingArea } from '../scene/textEditingArea';
import { CAMERA_ZERO_READS, type CameraSlider } from './cameraMotion';
import { CapturePictures, decodePicture } from './capturePictures';
import { DocumentCache } from './documentCache';
import type { EditorState } from './editorState';
import { applyCanvasToAll } from './presentation';
import { dispatchPageEvent, elementsBySelector, onNativeEvent, postNativeCommand } from './runtime';

export interface CanvasElements {
    root: HTMLElement;
    stageWrap: HTMLElement;
    stage: HTMLDivElement | null;
    video: HTMLVideoElement;
}

export const NOT_MOUNTED = 'The React annotation canvas is not mounted';
export const EFFECT_NEEDS_ANNOTATION = 'Choose an annotation — effects do not apply to the screenshot itself.';
export const PICKER_OPENED = 'Choose an emoji or sticker in the system picker.';
export const PICK_CAPTURE_CHANGED = 'The emoji or sticker was not inserted because the capture changed.';
export const STICKER_CAPTURE_CHANGED = 'The sticker was not inserted because the capture changed.';
export const STICKER_UNDECODABLE = 'Could not decode the selected sticker.';

const CONTROL_KINDS = new Set(['crop', 'canvas', 'crashZoom', 'kenBurns']);

type PickedValue =
    | { kind: 'emoji'; text: string }
    | { kind: 'sticker'; id: string; description: string; png: string; width: number; height: number };

function messageOf(error: unknown): string {
    return error instanceof Error ? error.message : String(error);
}

function moveMotion(motion: CameraMotion | null, move: (target: Box) => Box | null): CameraMotion | null {
    if (motion?.t === 'kenBurns') {
        const target = motion.value.target && move(motion.value.target);
        return target ? { t: 'kenBurns', value: { ...motion.value, target } } : null;
    }
    if (motion?.t === 'crashZoom') {
        const crops = motion.value.crops.map(move).filter((crop): crop is Box => crop !== null);
        return crops.length > 0 ? { t: 'crashZoom', value: { ...motion.value, crops } } : null;
    }
    return null;
}

// The canvas of the editor: shows one capture at a time with its annotations, turns pointer
// input into annotations with the active tool, and commits the capture's document after every
// change.
export class AnnotationCanvas {
    readonly cache: DocumentCache;
    readonly pictures = new CapturePictures();
    private readonly loader = new PictureLoader();
    private scene!: AnnotationStage;
    private generation = 0;
    private shownId: string | null = null;
    // True once the shown capture's picture and document are on screen. Until then nothing is
    // committed or persisted for it, so a failed capture never takes another one's annotations.
    private shown = false;
    private picture: CanvasImageSource | null = null;
    private image: Size = { w: 1, h: 1 };
    private crop: Box = { x: 0, y: 0, w: 1, h: 1 };
    private motion: CameraMotion | null = null;
    private presentation: PresentationCanvas | null = null;
    private effectPreviews!: EffectPreviews;
    private cameraPreview!: CameraPreview;
    private provisional: ProvisionalShape | null = null;
    private pickPoint: { id: string; point: Point } | null = null;
    private editing = false;
    private refitFrame = 0;
    private readonly detachers: (() => void)[] = [];

    constructor(private readonly state: EditorState, private readonly elements: CanvasElements) {
        this.cache = new DocumentCache(() => this.state.library);
    }

    // Fails with the start's message when the canvas cannot start; the hint already says it. A
    // first capture that cannot be shown only ends its own showing: the editor still becomes
    // ready, so that the user can move to another capture or choose one in the gallery.
    async start(): Promise<void> {
        const fail = (error: unknown) => this.state.setHint(`Editor failed: ${messageOf(error)}`, true);
        try {
            this.mount();
            this.useTool('arrow');
        } catch (error) {
            fail(error);
            throw error;
        }
        const { record } = this.state;
        if (this.state.library.length === 0)
            this.state.setHint(EMPTY_LIBRARY_HINT, true);
        else if (!record.gallery)
            await this.show(record.startIndex).catch(fail);
        else
            this.refreshState();
        this.state.setReady(true);
    }

    stop(): void {
        cancelAnimationFrame(this.refitFrame);
        this.cameraPreview?.reset();
        this.effectPreviews?.clear();
        for (const detach of this.detachers.splice(0))
            detach();
        this.scene?.destroy();
    }

    private mount(): void {
        const { stage, stageWrap } = this.elements;
        if (!stage)
            throw new Error(NOT_MOUNTED);
        let drop: (() => void) | null = null;
        this.scene = new AnnotationStage(stage, this.elements.root, {
            endpointGrabbed: () => {
                const arrow = this.scene.selected;
                drop = arrow && this.scene.lift(arrow);
            },
            endpointMoved: () => this.scene.overlay.batchDraw(),
            endpointReleased: () => {
                drop?.();
                drop = null;
                this.commit();
            },
        });
        this.effectPreviews = new EffectPreviews(this.scene.effects);
        this.cameraPreview = new CameraPreview(() => this.scene.cameraLayers());
        const konvaStage = this.scene.stage;
        konvaStage.on('mousedown touchstart', (event) => this.press(event.target));
        konvaStage.on('mousemove touchmove', () => this.movePointer());
        const release = () => this.release();
        window.addEventListener('mouseup', release);
        window.addEventListener('touchend', release);
        // The canvas makes its own drags. WebKit may start a native drag-and-drop from it
        // instead, and then the page never hears the button go up: the shape being drawn would
        // stay on the pointer.
        const refuseNativeDrag = (event: DragEvent) => event.preventDefault();
        stageWrap.addEventListener('dragstart', refuseNativeDrag);
        const observer = new ResizeObserver(() => this.scheduleFit());
        observer.observe(stageWrap);
        this.detachers.push(
            () => window.removeEventListener('mouseup', release),
            () => window.removeEventListener('touchend', release),
            () => stageWrap.removeEventListener('dragstart', refuseNativeDrag),
            () => observer.disconnect(),
            this.cache.attach(),
            this.pictures.attach(),
            this.cache.onArrival((id) => this.documentArrived(id)),
            onNativeEvent('picked', (index: number, value: PickedValue) => void this.picked(index, value)),
            onNativeEvent('library', (entries: unknown[]) => this.replaceLibrary(entries)),
            onNativeEvent('captureDeleted', (id: string, error: string | null) => this.captureDeleted(id, error)),
            onNativeEvent('thumbnail', (id: string, url: string | null, error: string | null) => this.thumbnail(id, url, error)),
            this.state.timeline.attach({
                video: this.elements.video,
                annotationNodes: () => this.scene.nodes(),
                drawAnnotations: () => this.scene.annotations.batchDraw(),
                cursorLayer: () => this.scene.cursor(),
                commit: () => this.commit(),
            }),
        );
    }

    // Showing a capture --------------------------------------------------------------------------

    // Shows the capture and puts a failure in the hint instead of failing.
    async showAndReport(index: number): Promise<void> {
        try {
            await this.show(index);
        } catch (error) {
            this.state.setHint(messageOf(error), true);
        }
    }

    async show(index: number): Promise<void> {
        const entry = this.state.library[index];
        if (!Number.isInteger(index) || !entry)
            return;
        this.scene.closeGuide();
        this.cameraPreview.reset();
        const generation = ++this.generation;
        if (this.shown && this.shownId !== null)
            this.cache.persist(this.shownId);
        this.shown = false;
        this.shownId = entry.id;
        this.cancelDrawing();
        this.scene.clear();
        runInAction(() => this.state.updateChrome({
            currentCapture: index, capturedAt: entry.when, isVideo: entry.kind === 'video', canUndo: false, canRedo: false, canDelete: false,
        }));
        const isVideo = entry.kind === 'video';
        // The picture is read while the document is asked for; neither needs the other.
        const documentRead = this.cache.load(index);
        const pictureRead = isVideo ? null : this.pictures.request(entry);
        pictureRead?.catch(() => {});
        await documentRead;
        if (generation !== this.generation)
            return;
        this.image = { w: Math.max(1, entry.w), h: Math.max(1, entry.h) };
        if (isVideo && isFramingTool(this.state.activeTool))
            this.useTool('select');
        this.elements.root.classList.toggle('video', isVideo);
        this.picture = null;
        this.readControls(isVideo);
        this.fit();
        this.drawBackground();
        const { video } = this.elements;
        if (isVideo) {
            video.hidden = false;
            this.state.timeline.load(entry);
        } else {
            this.state.timeline.unload();
            video.hidden = true;
            video.removeAttribute('src');
            let picture: CanvasImageSource;
            try {
                picture = await (pictureRead ?? this.pictures.request(entry));
            } catch (error) {
                // A later showing has taken over; its outcome is the one to report.
                if (generation !== this.generation)
                    return;
                this.failShowing();
                throw error;
            }
            if (generation !== this.generation)
                return;
            this.picture = picture;
            const size = pictureSize(picture);
            if (size && (size.w !== this.image.w || size.h !== this.image.h)) {
                this.image = size;
                this.readControls(false);
                this.fit();
            }
            this.drawBackground();
        }
        this.shown = true;
        if (this.state.hintShown)
            this.state.setHint(toolHint(this.state.activeTool));
        this.buildLayer();
        this.refreshState();
        dispatchPageEvent('velmox:document-changed', { id: entry.id });
    }

    private failShowing(): void {
        this.shown = false;
        this.scene.clear();
        this.scene.drawPicture(null, this.crop);
        this.refreshState();
    }

    private readControls(isVideo: boolean): void {
        const document = this.shownId === null ? undefined : this.cache.byId(this.shownId);
        if (isVideo || !document) {
            this.crop = { x: 0, y: 0, ...this.image };
            this.motion = null;
            this.presentation = null;
        } else {
            const controls = readControlRecords(currentSnapshot(document), this.image);
            this.crop = controls.crop;
            this.motion = controls.motion;
            this.presentation = controls.canvas && normaliseCanvas(controls.canvas);
        }
        this.state.camera.mirror(this.motion);
    }

    private get geometry(): PresentationGeometry | null {
        return this.presentation && !this.state.isVideo ? presentationGeometry(this.presentation, this.canvasSize) : null;
    }

    // The picture plain, or on its presentation canvas.
    private drawBackground(): void {
        const geometry = this.geometry;
        if (geometry && this.presentation)
            this.scene.drawBackdrop(presentationBackdrop(this.presentation, geometry, this.picture, this.crop));
        else
            this.scene.drawPicture(this.picture, this.crop);
    }

    private get canvasSize(): Size {
        return { w: this.crop.w, h: this.crop.h };
    }

    private scheduleFit(): void {
        cancelAnimationFrame(this.refitFrame);
        this.refitFrame = requestAnimationFrame(() => this.fit());
    }

    private fit(): void {
        const wrap = this.elements.stageWrap;
        const style = getComputedStyle(wrap);
        const available = {
            w: wrap.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
            h: wrap.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom),
        };
        const geometry = this.geometry;
        const canvas = geometry?.canvas ?? this.canvasSize;
        this.cameraPreview.reset();
        this.scene.resize(canvas, fitScale(available, canvas), geometry ? { x: geometry.capture.x, y: geometry.capture.y } : { x: 0, y: 0 });
        // A new size must not drop the view the next zoom target is framed on.
        if (this.state.activeTool === 'zoom')
            this.holdSequenceEnd();
    }

    private buildContext(): BuildContext {
        const document = this.shownId === null ? undefined : this.cache.byId(this.shownId);
        return { picture: this.picture, assets: document?.assets ?? {}, loader: this.loader, palette: this.scene.palette };
    }

    // The annotation layer anew from the current snapshot.
    private buildLayer(): void {
        const document = this.shownId === null ? undefined : this.cache.byId(this.shownId);
        this.scene.clear();
        if (!document)
            return;
        const records = currentSnapshot(document).filter((record) => !CONTROL_KINDS.has(record?.t));
        this.placeRecords(records);
        this.openToolGuide();
    }

    private placeRecords(records: readonly AnnotationRecord[]): void {
        this.cameraPreview.reset();
        this.effectPreviews.clear();
        this.scene.clear();
        for (const node of this.scene.build(records, this.buildContext()))
            this.wire(node);
        this.scene.raiseChrome();
        this.rebuildEffects();
        this.scene.stage.batchDraw();
    }

    private rebuildEffects(): void {
        this.effectPreviews.rebuild(this.scene.nodes(), this.canvasSize);
    }

    private documentArrived(id: string): void {
        if (id === this.shownId && this.shown)
            void this.showAndReport(this.state.currentCapture);
    }

    // Nodes ----------------------------------------------------------------------------------------

    private wire(node: Konva.Node): void {
        const kind = node.getAttr('t') as string;
        node.draggable(this.state.activeTool === 'select' && isMovableKind(kind));
        let drop: (() => void) | null = null;
        node.on('dragstart', () => {
            drop = this.scene.lift(node);
        });
        node.on('dragmove', () => this.scene.refreshSelection());
        node.on('dragend', () => {
            drop?.();
            drop = null;
            if (kind === 'arrow') {
                const [x1, y1, x2, y2] = node.getAttr('points') as number[];
                node.setAttr('points', [x1 + node.x(), y1 + node.y(), x2 + node.x(), y2 + node.y()]);
                node.position({ x: 0, y: 0 });
            }
            this.scene.refreshSelection();
            this.commit();
        });
        node.on('transformend', () => {
            const replaced = this.normaliseTransformed(node);
            this.select(replaced);
            this.commit();
        });
        node.on('dblclick dbltap', () => {
            if (kind === 'text')
                this.editText(node, false);
        });
    }

    // The transformed node in the form its kind keeps: some kinds fold the transform into their
    // own sizes, the rest keep scale and rotation on the node.
    private normaliseTransformed(node: Konva.Node): Konva.Node {
        const kind = node.getAttr('t') as string;
        const sx = Math.abs(node.scaleX());
        const sy = Math.abs(node.scaleY());
        if (kind === 'sticker') {
            node.setAttrs({ width: Math.max(8, node.width() * sx), height: Math.max(8, node.height() * sy), scaleX: 1, scaleY: 1 });
            return node;
        }
        if (!['arrow', 'shape', 'text', 'number'].includes(kind))
            return node;
        const record = serialiseAnnotationNode(node);
        if (!record)
            return node;
        if (kind === 'arrow') {
            const [x1, y1, x2, y2] = node.getAttr('points') as number[];
            const transform = node.getTransform();
            const tail = transform.point({ x: x1, y: y1 });
            const tip = transform.point({ x: x2, y: y2 });
            record.p = [tail.x, tail.y, tip.x, tip.y];
        } else if (kind === 'number') {
            record.rad = Number(node.getAttr('rad')) * Math.max(sx, sy);
        }
        return this.replaceNode(node, record);
    }

    private replaceNode(node: Konva.Node, record: AnnotationRecord): Konva.Node {
        const replacement = buildAnnotationNode(record, this.buildContext());
        if (!replacement)
            return node;
        const index = node.zIndex();
        node.destroy();
        this.scene.annotations.add(replacement as Konva.Shape);
        replacement.zIndex(index);
        this.wire(replacement);
        this.scene.raiseChrome();
        return replacement;
    }

    private select(node: Konva.Node | null): void {
        this.scene.select(node);
        this.scene.overlay.batchDraw();
        this.refreshState();
    }

    // Tools ------------------------------------------------------------------------------------------

    chooseTool(tool: string): void {
        if (tool !== 'select' && tool === this.state.activeTool) {
            this.useTool('select');
            return;
        }
        if (tool === 'shape' && !this.state.experimentalToolsEnabled) {
            this.state.showToast(SHAPES_NEED_EXPERIMENTAL);
            return;
        }
        this.useTool(tool);
    }

    useTool(requested: string): void {
        let tool = requested;
        if (isFramingTool(tool) && this.state.isVideo) {
            this.state.showToast(framingRefusals[tool]);
            tool = 'select';
        }
        if (tool === 'zoom' && this.crashCrops().length >= CRASH_ZOOM_LIMIT) {
            this.state.showToast(CRASH_ZOOM_FULL);
            tool = 'select';
        }
        this.cameraPreview.reset();
        if (tool !== EFFECT_TOOL)
            this.state.camera.setArmedEffect('');
        if (isFramingTool(this.state.activeTool) && tool !== this.state.activeTool)
            this.scene.closeGuide();
        this.state.setActiveTool(tool);
        for (const node of this.scene.nodes())
            node.draggable(tool === 'select' && isMovableKind(node.getAttr('t')));
        for (const button of elementsBySelector<HTMLElement>('[data-tool]')) {
            const active = button.dataset.tool === tool;
            button.classList.toggle('active', active);
            button.setAttribute('aria-pressed', String(active));
        }
        if (tool !== 'select')
            this.select(null);
        if (isFramingTool(tool))
            this.openToolGuide();
        this.scene.stage.container().style.cursor = toolCursor(tool);
        this.state.setHint(toolHint(tool));
    }

    deselect(): void {
        if (isFramingTool(this.state.activeTool))
            this.useTool('select');
        else
            this.select(null);
    }

    deleteSelected(): void {
        const node = this.scene.selected;
        if (!node)
            return;
        node.destroy();
        this.select(null);
        this.commit();
    }

    // Pointer --------------------------------------------------------------------------------------

    private drawingStyle(): DrawingStyle {
        return {
            colour: this.state.annotationColour, size: this.state.annotationSize, silhouette: this.state.shapeSilhouette,
            contrast: this.scene.palette.contrast,
        };
    }

    private press(target: Konva.Node): void {
        const point = this.scene.pointer();
        if (!point || this.editing || !this.shown || this.provisional)
            return;
        const tool = this.state.activeTool;
        const annotation = this.scene.annotationOf(target);
        if (tool === EFFECT_TOOL) {
            if (!annotation)
                this.state.showToast(EFFECT_NEEDS_ANNOTATION);
            else
                this.applyEffect(annotation);
            return;
        }
        if (tool === 'select') {
            this.select(annotation);
            return;
        }
        if (tool === 'emoji') {
            this.openPicker(point);
            return;
        }
        if (tool === 'number') {
            this.dropNumber(point);
            return;
        }
        if (!DRAWING_TOOLS.includes(tool))
            return;
        // Drawn with the chrome, so that each pointer move redraws the new shape alone.
        this.provisional = new ProvisionalShape(tool, point, this.drawingStyle());
        this.scene.overlay.add(this.provisional.node);
        this.provisional.node.zIndex(0);
        this.scene.overlay.batchDraw();
    }

    private movePointer(): void {
        const point = this.scene.pointer();
        if (!this.provisional || !point)
            return;
        this.provisional.move(point);
        this.scene.overlay.batchDraw();
    }

    private release(): void {
        const drawing = this.provisional;
        if (!drawing)
            return;
        this.provisional = null;
        drawing.node.destroy();
        const box = drawing.box();
        const style = this.drawingStyle();
        if (drawing.tool === 'text') {
            const placement = textBoxPlacement(box, drawing.press);
            const node = this.addAnnotation({
                t: 'text', x: placement.x, y: placement.y, s: '', w: placement.width, c: style.colour,
                fs: Math.max(16, 4.5 * style.size), f: this.state.textFontFamily, v: this.state.textTreatment, r: 0,
            }, false);
            if (node)
                this.editText(node, true);
            return;
        }
        if (drawing.tiny)
            return;
        const record = drawing.tool === 'obscure'
            ? { t: 'obscure', x: box.x, y: box.y, w: box.width, h: box.height, style: this.state.obscureStyle, cx: this.crop.x + box.x, cy: this.crop.y + box.y }
            : drawing.record(style);
        if (record)
            this.addAnnotation(record, true);
    }

    private cancelDrawing(): void {
        this.provisional?.node.destroy();
        this.provisional = null;
    }

    // Adds a finished annotation on top and commits it unless told not to.
    private addAnnotation(record: AnnotationRecord, commit: boolean): Konva.Node | null {
        const range = this.state.timeline.rangeForNewAnnotation();
        const node = buildAnnotationNode(range ? { ...record, t0: range.t0, t1: range.t1 } : record, this.buildContext());
        if (!node)
            return null;
        this.scene.add(node);
        this.wire(node);
        if (COLOURED_KINDS.includes(record.t) && record.t !== 'text')
            this.colourUsed();
        this.scene.annotations.batchDraw();
        if (commit)
            this.commit();
        return node;
    }

    // Hands the colour's use to whoever remembers colours.
    private colourUsed(): void {
        dispatchPageEvent('velmox:annotation-colour-used', { colour: this.state.annotationColour });
    }

    private dropNumber(point: Point): void {
        const numbers = this.scene.nodes().filter((node) => node.getAttr('t') === 'number').map((node) => node.getAttr('n'));
        this.addAnnotation({
            t: 'number', x: point.x, y: point.y, n: nextNumber(numbers), c: this.state.annotationColour,
            rad: numberRadiusForSize(this.state.annotationSize),
        }, true);
    }

    // Text -------------------------------------------------------------------------------------------

    private editText(node: Konva.Node, isNew: boolean): void {
        if (this.editing)
            return;
        this.editing = true;
        this.select(null);
        node.hide();
        this.scene.annotations.batchDraw();
        const corner = this.scene.pagePoint(node.position());
        openTextEditingArea(node, { left: corner.x, top: corner.y, scale: this.scene.scale }, this.scene.palette, isNew, {
            finish: (text) => {
                this.editing = false;
                if (!node.getLayer())
                    return;
                if (text === '') {
                    node.destroy();
                } else {
                    const record = serialiseAnnotationNode(node);
                    if (record) {
                        record.s = text;
                        this.replaceNode(node, record).show();
                    }
                    if (isNew)
                        this.colourUsed();
                }
                this.scene.annotations.batchDraw();
                this.commit();
            },
            closeEditor: () => postNativeCommand({ a: 'cancel' }),
        });
    }

    // Emoji and stickers ----------------------------------------------------------------------------

    private openPicker(point: Point): void {
        if (this.shownId === null)
            return;
        this.pickPoint = { id: this.shownId, point };
        const onPage = this.scene.pagePoint(point);
        postNativeCommand({ a: 'picker', i: this.state.currentCapture, x: onPage.x, y: onPage.y, w: 2, h: 2 });
        this.state.showToast(PICKER_OPENED);
    }

    private async picked(index: number, value: PickedValue): Promise<void> {
        if (index !== this.state.currentCapture || !this.cache.has(index) || !this.shown) {
            this.state.showToast(PICK_CAPTURE_CHANGED);
            return;
        }
        const id = this.shownId!;
        const canvas = this.canvasSize;
        let centre: Point = { x: canvas.w / 2, y: canvas.h / 2 };
        if (this.pickPoint?.id === id) {
            centre = this.pickPoint.point;
            this.pickPoint = { id, point: { x: centre.x + PICK_CASCADE, y: centre.y + PICK_CASCADE } };
        }
        if (value.kind === 'emoji') {
            const node = this.addAnnotation({
                t: 'emoji', x: 0, y: 0, s: value.text, fs: emojiFontSizeForSize(this.state.annotationSize), sx: 1, sy: 1, r: 0,
            }, false);
            if (!node)
                return;
            node.position(placeInside(centre, { w: node.width(), h: node.height() }, canvas));
            this.commit();
            return;
        }
        if (value.kind !== 'sticker' || !value.png)
            return;
        let picture: HTMLImageElement;
        try {
            picture = await decodePicture(`data:image/png;base64,${value.png}`);
        } catch {
            this.state.showToast(STICKER_UNDECODABLE);
            return;
        }
        if (this.shownId !== id || !this.shown) {
            this.state.showToast(STICKER_CAPTURE_CHANGED);
            return;
        }
        const assetId = `sticker:${value.id || `${Date.now()}-${Math.floor(Math.random() * 1e9)}`}`;
        const asset: StickerAsset = {
            png: value.png, width: value.width, height: value.height, description: value.description || 'Sticker',
        };
        this.cache.addAsset(id, assetId, asset);
        const natural = { w: value.width || picture.naturalWidth, h: value.height || picture.naturalHeight };
        const factor = stickerLongSideForSize(this.state.annotationSize) / Math.max(1, natural.w, natural.h);
        const size = { w: natural.w * factor, h: natural.h * factor };
        const at = placeInside(centre, size, canvas);
        if (this.addAnnotation({ t: 'sticker', x: at.x, y: at.y, a: assetId, w: size.w, h: size.h, r: 0 }, false))
            this.commit();
    }

    // Appearance ----------------------------------------------------------------------------------------

    // What a colour or size chosen around the canvas applies to: the selected annotation, or the
    // topmost when nothing is selected. Returns whether the change took; nothing is committed.
    restyleTarget(change: (node: Konva.Node) => boolean): boolean {
        const node = this.shown && !this.editing ? this.scene.selected ?? this.scene.nodes().at(-1) ?? null : null;
        if (!node || !change(node))
            return false;
        this.scene.refreshSelection();
        this.scene.annotations.batchDraw();
        this.scene.overlay.batchDraw();
        return true;
    }

    // An unchanged description commits nothing.
    describeSelectedNumber(text: string): void {
        const node = this.scene.selected;
        if (!node || node.getAttr('t') !== 'number')
            return;
        const description = normaliseDescription(text) ?? '';
        if (description === String(node.getAttr('description') ?? ''))
            return;
        node.setAttr('description', description);
        this.commit();
    }

    setSelectedTextFont(family: string): void {
        const node = this.scene.selected;
        const record = node?.getAttr('t') === 'text' ? serialiseAnnotationNode(node) : null;
        if (!node || !record || record.f === family)
            return;
        record.f = family;
        this.select(this.replaceNode(node, record));
        this.commit();
    }

    // After the space around the stage changed in a way its own size does not show.
    refit(): void {
        this.scheduleFit();
    }

    // Crop --------------------------------------------------------------------------------------------

    applyCrop(): void {
        const guide = this.scene.openedGuide;
        if (!guide || this.state.activeTool !== 'crop' || this.state.isVideo || !this.shown)
            return;
        const check = checkCropBox(guide.current, this.canvasSize);
        if (!check.ok) {
            this.state.showToast(check.toast);
        } else {
            const { box } = check;
            this.motion = moveMotion(this.motion, (target) => cutTarget(target, box));
            const records = this.scene.records().map((record) => shiftRecord(record, -box.x, -box.y));
            this.crop = { x: this.crop.x + box.x, y: this.crop.y + box.y, w: box.w, h: box.h };
            this.redrawCropped(records);
            this.state.showToast(croppedToast(box.w, box.h));
        }
        this.useTool('select');
    }

    resetCrop(): void {
        if (this.state.isVideo || !this.shown)
            return;
        if (this.state.activeTool === 'crop')
            this.useTool('select');
        const { x, y } = this.crop;
        if (x === 0 && y === 0 && this.crop.w === this.image.w && this.crop.h === this.image.h) {
            this.state.showToast(CROP_ALREADY_ORIGINAL);
            return;
        }
        this.motion = moveMotion(this.motion, (target) => ({ ...target, x: target.x + x, y: target.y + y }));
        const records = this.scene.records().map((record) => shiftRecord(record, x, y));
        this.crop = { x: 0, y: 0, ...this.image };
        this.redrawCropped(records);
        this.state.showToast(restoredToast(this.image.w, this.image.h));
    }

    private redrawCropped(records: AnnotationRecord[]): void {
        this.fit();
        this.drawBackground();
        this.placeRecords(records);
        this.commit();
    }

    // Effects ---------------------------------------------------------------------------------------------

    // The effect select's choice: an empty one goes back to `select`, anything else waits for a
    // click on an annotation.
    armEffect(name: string): void {
        if (name === '') {
            this.useTool('select');
            return;
        }
        this.useTool(EFFECT_TOOL);
        this.state.camera.setArmedEffect(name);
        this.state.showToast(armedToast(name));
    }

    private applyEffect(node: Konva.Node): void {
        const name = this.state.camera.armedEffect;
        if (!isEffectableKind(String(node.getAttr('t')))) {
            this.state.showToast(EFFECT_REFUSED);
            return;
        }
        node.setAttr('effect', name === REMOVE_EFFECT ? undefined : name);
        this.commit();
        this.useTool('select');
        this.select(node);
        this.state.showToast(appliedToast(name, this.state.isVideo));
    }

    // Camera motion ---------------------------------------------------------------------------------------

    private crashCrops(): Box[] {
        return this.motion?.t === 'crashZoom' ? this.motion.value.crops : [];
    }

    // The next zoom target is framed from where the sequence ends: on the last target.
    private holdSequenceEnd(): void {
        const guide = this.scene.openedGuide;
        if (!guide || !this.motion)
            return;
        const rectangle = this.exportRectangle();
        const moved = motionInFrame(this.motion, { x: rectangle.px, y: rectangle.py });
        const zoom = this.cameraPreview.hold(moved, { w: rectangle.w, h: rectangle.h }, motionDuration(this.motion));
        guide.setScale(this.scene.scale * zoom);
    }

    // The framing guide of the active framing tool, over the canvas.
    private openToolGuide(): void {
        const tool = this.state.activeTool;
        if (!this.shown || this.state.isVideo)
            return;
        const canvas = this.canvasSize;
        if (tool === 'crop') {
            this.scene.openGuide(canvas);
        } else if (tool === 'zoom') {
            const crops = this.crashCrops();
            this.scene.openGuide(canvas, zoomGuidePrefix(crops.length + 1)).setBox(crashZoomGuide(crops, canvas));
            this.holdSequenceEnd();
        } else if (tool === 'kenBurns') {
            const target = this.motion?.t === 'kenBurns' ? this.motion.value.target : null;
            this.scene.openGuide(canvas, KEN_BURNS_GUIDE_PREFIX).setBox(kenBurnsGuide(target, canvas));
        }
    }

    // `zoom:` and `kenBurns:` confirm, preview and remove.
    cameraCommand(action: string): void {
        if (!this.shown)
            return;
        switch (action) {
        case 'zoom:confirm':
            this.confirmZoomTarget();
            return;
        case 'kenBurns:confirm':
            this.confirmKenBurnsTarget();
            return;
        case 'zoom:preview':
        case 'kenBurns:preview': {
            const crash = action === 'zoom:preview';
            const present = crash ? this.crashCrops().length > 0 : this.motion?.t === 'kenBurns';
            if (!present) {
                this.state.showToast(crash ? NO_ZOOM_TARGETS : NO_KEN_BURNS_TARGET);
                return;
            }
            this.useTool('select');
            this.select(null);
            this.playMotion();
            return;
        }
        case 'zoom:remove':
        case 'kenBurns:remove': {
            const kind = action === 'zoom:remove' ? 'crashZoom' : 'kenBurns';
            if (this.motion?.t !== kind) {
                this.state.showToast(kind === 'crashZoom' ? NO_CRASH_ZOOM : NO_KEN_BURNS);
                return;
            }
            if (this.state.activeTool === (kind === 'crashZoom' ? 'zoom' : 'kenBurns'))
                this.useTool('select');
            this.motion = null;
            this.commit();
            this.state.showToast(kind === 'crashZoom' ? CRASH_ZOOM_REMOVED : KEN_BURNS_REMOVED);
        }
        }
    }

    // The target framed with the tool's guide, or null: without a guide, or too small to be one
    // (which the toast says, framing going on).
    private framedTarget(tool: string, tooSmall: string): Box | null {
        const guide = this.scene.openedGuide;
        if (!guide || this.state.activeTool !== tool || this.state.isVideo)
            return null;
        const target = roundTarget(guide.current, this.canvasSize);
        if (!target)
            this.state.showToast(tooSmall);
        return target;
    }

    private confirmZoomTarget(): void {
        const target = this.framedTarget('zoom', CRASH_ZOOM_TOO_SMALL);
        if (!target)
            return;
        const crops = [...this.crashCrops(), target];
        this.motion = { t: 'crashZoom', value: { crops, ...this.state.camera.crashZoomParameters() } };
        this.commit();
        this.state.showToast(zoomTargetAdded(crops.length));
        if (crops.length >= CRASH_ZOOM_LIMIT) {
            this.useTool('select');
            this.playMotion();
            return;
        }
        this.scene.closeGuide();
        this.openToolGuide();
    }

    private confirmKenBurnsTarget(): void {
        const target = this.framedTarget('kenBurns', KEN_BURNS_TOO_SMALL);
        if (!target)
            return;
        this.motion = { t: 'kenBurns', value: { target, ...this.state.camera.kenBurnsParameters() } };
        this.commit();
        this.useTool('select');
        this.state.showToast(KEN_BURNS_SET);
        this.playMotion();
    }

    private playMotion(): void {
        if (!this.motion)
            return;
        const rectangle = this.exportRectangle();
        this.cameraPreview.play(motionInFrame(this.motion, { x: rectangle.px, y: rectangle.py }), { w: rectangle.w, h: rectangle.h });
    }

    // A slider moved (or, with `released`, let go): its label and the shown motion follow; letting
    // go commits.
    moveCameraSlider(slider: CameraSlider, text: string, released: boolean): void {
        const value = sliderValue(text, CAMERA_ZERO_READS[slider]);
        this.state.camera.set(slider, value);
        if (slider.startsWith('crashZoom') && this.motion?.t === 'crashZoom')
            this.motion = { t: 'crashZoom', value: { ...this.motion.value, ...this.state.camera.crashZoomParameters() } };
        else if (slider.startsWith('kenBurns') && this.motion?.t === 'kenBurns')
            this.motion = { t: 'kenBurns', value: { ...this.motion.value, ...this.state.camera.kenBurnsParameters() } };
        if (released)
            this.commit();
    }

    // The rectangle an export of the shown still renders, and the canvas's place in it.
    exportRectangle(): ExportRectangle {
        const geometry = this.geometry;
        if (geometry)
            return { w: geometry.canvas.w, h: geometry.canvas.h, px: geometry.capture.x, py: geometry.capture.y };
        return { w: this.crop.w, h: this.crop.h, px: 0, py: 0 };
    }

    // What an export of the shown still animates: its length in seconds (0 for a still picture)
    // and the camera motion in the export rectangle's fractions.
    animationExport(): { duration: number; camera: CameraExportValues } {
        const effects = this.scene.nodes().map((node) => String(node.getAttr('effect') ?? ''));
        return { duration: stillAnimationDuration(effects, motionDuration(this.motion)), camera: cameraExportValues(this.motion, this.exportRectangle()) };
    }

    // The shown capture for the exports; null while none is on the stage.
    exportView(): ExportView | null {
        const id = this.shownId;
        if (!this.shown || id === null)
            return null;
        const generation = this.generation;
        const geometry = this.geometry;
        return {
            id,
            isVideo: this.state.isVideo,
            scene: this.scene,
            crop: this.canvasSize,
            presentation: geometry && { canvas: geometry.canvas, offset: { x: geometry.capture.x, y: geometry.capture.y } },
            motion: this.motion,
            current: () => generation === this.generation && this.shown,
            settled: () => this.loader.settled(),
            persist: () => void this.cache.persist(id),
            prepare: (selection) => {
                if (selection === 'clear')
                    this.select(null);
                const guide = this.scene.openedGuide?.group;
                guide?.visible(false);
                this.effectPreviews.clear();
                return () => {
                    guide?.visible(true);
                    if (generation === this.generation)
                        this.rebuildEffects();
                };
            },
        };
    }

    // Presentation canvas ---------------------------------------------------------------------------------

    editPresentation(edit: PresentationEdit): void {
        if (!this.shown || this.state.isVideo)
            return;
        const outcome = editCanvas(this.presentation, edit);
        if (!outcome)
            return;
        this.presentation = outcome.canvas;
        this.fit();
        this.drawBackground();
        if (outcome.commit)
            this.commit();
        else
            this.refreshState();
        if (outcome.toast)
            this.state.showToast(outcome.toast);
    }

    async applyPresentationToAll(): Promise<void> {
        const canvas = this.shown && !this.state.isVideo ? this.presentation : null;
        if (!canvas) {
            this.state.showToast(APPLY_NEEDS_CANVAS);
            return;
        }
        this.state.showToast(await applyCanvasToAll(this.cache, this.state.library, canvas));
    }

    // Document ------------------------------------------------------------------------------------------

    commit(): boolean {
        if (!this.shown || this.shownId === null)
            return false;
        const canvas = this.presentation && canvasRecord(this.presentation);
        const snapshot = buildSnapshot({
            annotations: this.scene.records(),
            still: this.state.isVideo ? undefined : { image: this.image, crop: this.crop, motion: this.motion, canvas },
        });
        const committed = this.cache.commit(this.shownId, snapshot);
        this.rebuildEffects();
        this.refreshState();
        if (committed)
            dispatchPageEvent('velmox:document-changed', { id: this.shownId });
        return committed;
    }

    undo(): void {
        this.moveInHistory((id) => this.cache.undo(id));
    }

    redo(): void {
        this.moveInHistory((id) => this.cache.redo(id));
    }

    private moveInHistory(step: (id: string) => unknown): void {
        if (!this.shown || this.shownId === null || this.editing || !step(this.shownId))
            return;
        this.scene.closeGuide();
        this.readControls(this.state.isVideo);
        this.fit();
        this.drawBackground();
        this.buildLayer();
        this.refreshState();
    }

    private refreshState(): void {
        const document = this.shownId === null ? undefined : this.cache.byId(this.shownId);
        const selected = this.scene.selected;
        const kind = selected?.getAttr('t');
        const shown = this.shown && document !== undefined;
        runInAction(() => this.state.updateChrome({
            canUndo: shown && document.cursor > 0,
            canRedo: shown && document.cursor < document.history.length - 1,
            canDelete: selected !== null,
            selectedNumber: kind === 'number' ? Number(selected!.getAttr('n')) : null,
            selectedNumberDescription: kind === 'number' ? String(selected!.getAttr('description') ?? '') : '',
            selectedTextFontFamily: kind === 'text' ? String(selected!.getAttr('ff') ?? '') : null,
            crashZoomCount: this.motion?.t === 'crashZoom' ? this.motion.value.crops.length : 0,
            hasKenBurns: this.motion?.t === 'kenBurns',
        }));
        const canvas = shown && !this.state.isVideo ? this.presentation : null;
        this.state.presentation.mirror(canvas);
        this.elements.root.style.setProperty('--presentation-custom-colour', customColourOf(canvas));
        this.state.timeline.annotationsChanged();
    }

    // Library ---------------------------------------------------------------------------------------------

    private replaceLibrary(list: unknown[]): void {
        const entries = list.filter((item): item is EditorLibraryEntry =>
            typeof item === 'object' && item !== null && typeof (item as { id?: unknown }).id === 'string');
        this.takeLibrary(entries);
    }

    private takeLibrary(entries: EditorLibraryEntry[]): void {
        const ids = entries.map((entry) => entry.id);
        this.state.setLibrary(entries);
        this.cache.retain(ids);
        this.pictures.retain(ids);
        const index = this.shownId === null ? -1 : ids.indexOf(this.shownId);
        if (index >= 0) {
            runInAction(() => this.state.updateChrome({ currentCapture: index }));
            return;
        }
        runInAction(() => this.state.updateChrome({ canUndo: false, canRedo: false, canDelete: false }));
        if (this.shownId === null && this.state.record.gallery)
            return;
        if (entries.length === 0) {
            ++this.generation;
            this.state.timeline.unload();
            this.shown = false;
            this.shownId = null;
            this.scene.clear();
            this.scene.drawPicture(null, this.crop);
            runInAction(() => this.state.updateChrome({ currentCapture: 0, capturedAt: '' }));
            this.state.setHint(EMPTY_LIBRARY_HINT, true);
            return;
        }
        // The capture left is gone, so there is nothing of it to persist.
        this.shown = false;
        void this.showAndReport(Math.min(Math.max(0, this.state.currentCapture), entries.length - 1));
    }

    private captureDeleted(id: string, error: string | null): void {
        if (error)
            this.state.showToast(error);
        else
            this.takeLibrary(this.state.library.filter((entry) => entry.id !== id));
        dispatchPageEvent('velmox:capture-deleted', { id, error });
    }

    private thumbnail(id: string, url: string | null, error: string | null): void {
        if (url) {
            const entry = this.state.library.find((item) => item.id === id);
            if (entry)
                entry.thumbnail = url;
        }
        dispatchPageEvent('velmox:thumbnail', { id, url, error });
    }
}

function pictureSize(picture: CanvasImageSource): Size | null {
    if (picture instanceof HTMLImageElement)
        return { w: picture.naturalWidth, h: picture.naturalHeight };
    if (picture instanceof HTMLCanvasElement)
        return { w: picture.width, h: picture.height };
    return null;
}
