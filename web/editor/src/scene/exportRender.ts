import type Konva from 'konva';
import type { Box, CameraMotion, Size } from '../model/annotationDocument';
import type { Point } from '../model/annotationGeometry';
import { type ClipLayer, effectRegion, type EffectLayer, exportSize } from '../model/exportPayload';
import type { AnnotationStage } from './annotationStage';

// The shown capture as the exports render it, handed out by the canvas.
export interface ExportView {
    id: string;
    isVideo: boolean;
    scene: AnnotationStage;
    // The still's cropped size (a recording's frame), or its presentation canvas and the capture's
    // place on it.
    crop: Size;
    presentation: { canvas: Size; offset: Point } | null;
    motion: CameraMotion | null;
    // False once another capture is shown.
    current(): boolean;
    // Waits for every sticker picture still decoding.
    settled(): Promise<void>;
    persist(): void;
    // Hides the crop guide and stops the effect previews (which dim the annotation they bounce),
    // clearing the selection when asked; the returned function brings the guide and previews back.
    prepare(selection: 'clear' | 'keep'): () => void;
}

export const PNG_PREFIX = 'data:image/png;base64,';

// Every annotation's box in canvas space, strokes and shadows included.
export function annotationBox(scene: AnnotationStage, node: Konva.Node): Box {
    const rect = node.getClientRect({ relativeTo: scene.annotations });
    return { x: rect.x, y: rect.y, w: rect.width, h: rect.height };
}

// Shows and hides nodes for one rendering and puts every one back as it was.
function withVisibility<T>(changes: readonly (readonly [Konva.Node, boolean])[], render: () => T): T {
    const before = changes.map(([node]) => [node, node.visible()] as const);
    for (const [node, visible] of changes)
        node.visible(visible);
    try {
        return render();
    } finally {
        for (const [node, visible] of before.reverse())
            node.visible(visible);
    }
}

// The stage over the rectangle (canvas space) at the capture's own resolution, whatever the fit
// scale; base64 without the data-URL prefix.
export function renderRectangle(scene: AnnotationStage, rectangle: Box): string {
    const fit = scene.scale;
    const offset = scene.annotations.position();
    const size = exportSize(rectangle);
    // Half a pixel more keeps the bitmap's floored size at exactly the export size, whatever the
    // rounding of the fit scale.
    const url = scene.stage.toDataURL({
        x: (offset.x + rectangle.x) * fit,
        y: (offset.y + rectangle.y) * fit,
        width: (size.w + 0.5) * fit,
        height: (size.h + 0.5) * fit,
        pixelRatio: 1 / fit,
        mimeType: 'image/png',
    });
    return url.startsWith(PNG_PREFIX) ? url.slice(PNG_PREFIX.length) : '';
}

function layerVisibility(scene: AnnotationStage, shown: { background: boolean; effects: boolean }): [Konva.Node, boolean][] {
    const changes: [Konva.Node, boolean][] = [[scene.background, shown.background], [scene.effects, shown.effects], [scene.overlay, false]];
    const cursor = scene.cursorIfMade();
    if (cursor)
        changes.push([cursor, false]);
    return changes;
}

const hasEffect = (node: Konva.Node) => typeof node.getAttr('effect') === 'string' && node.getAttr('effect') !== '';

// The still as saved: the picture and its annotations without the effect previews.
export function stillPicture(scene: AnnotationStage, rectangle: Box): string {
    return withVisibility(layerVisibility(scene, { background: true, effects: false }), () => renderRectangle(scene, rectangle));
}

// The still an animation starts from: the annotations with an effect are left to their layers.
export function basePicture(scene: AnnotationStage, rectangle: Box): string {
    const animated = scene.nodes().filter(hasEffect).map((node) => [node, false] as const);
    return withVisibility([...layerVisibility(scene, { background: true, effects: false }), ...animated], () => renderRectangle(scene, rectangle));
}

// One layer per annotation with an effect, in stacking order: the annotation alone over the
// whole rectangle, and the region its effect plays in.
export function effectLayers(scene: AnnotationStage, rectangle: Box, times: (node: Konva.Node) => { t0: number; t1: number }): EffectLayer[] {
    const nodes = scene.nodes();
    const layers: EffectLayer[] = [];
    for (const node of nodes.filter(hasEffect)) {
        const effect = String(node.getAttr('effect'));
        const alone = nodes.map((other) => [other, other === node] as const);
        const png = withVisibility([...layerVisibility(scene, { background: false, effects: false }), ...alone], () => renderRectangle(scene, rectangle));
        layers.push({ ...times(node), png, effect, ...effectRegion(annotationBox(scene, node), effect, rectangle) });
    }
    return layers;
}

// One picture of the whole frame per time range, showing the annotations of that range that have
// no effect.
export function clipLayers(scene: AnnotationStage, frame: Box, ranges: readonly { t0: number; t1: number; shows: (node: Konva.Node) => boolean }[]): ClipLayer[] {
    const nodes = scene.nodes();
    return ranges.map(({ t0, t1, shows }) => {
        const chosen = nodes.map((node) => [node, shows(node) && !hasEffect(node)] as const);
        const png = withVisibility([...layerVisibility(scene, { background: false, effects: false }), ...chosen], () => renderRectangle(scene, frame));
        return { t0, t1, png };
    });
}
