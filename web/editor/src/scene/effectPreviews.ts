import Konva from 'konva';
import type { Box, Size } from '../model/annotationDocument';
import { copyCount, type CopyState, effectCopy, glowColour } from '../model/effectPreview';

interface Copy {
    source: Konva.Node;
    name: string;
    index: number;
    box: Box;
    group: Konva.Group;
}

function eachShape(node: Konva.Node, visit: (shape: Konva.Shape) => void): void {
    if (node instanceof Konva.Shape)
        visit(node);
    else if (node instanceof Konva.Container)
        (node.getChildren() as Konva.Node[]).forEach((child) => eachShape(child, visit));
}

function paint(node: Konva.Node, colour: string): void {
    eachShape(node, (shape) => {
        if (shape.fill())
            shape.fill(colour);
        if (shape.stroke())
            shape.stroke(colour);
    });
}

function glow(node: Konva.Node, colour: string): void {
    eachShape(node, (shape) => shape.setAttrs({ shadowColor: colour, shadowForStrokeEnabled: true, shadowOffset: { x: 0, y: 0 } }));
}

function glowStrength(node: Konva.Node, copy: CopyState): void {
    eachShape(node, (shape) => shape.setAttrs({ shadowBlur: copy.shadowBlur, shadowOpacity: copy.shadowOpacity }));
}

function firstShapeColours(node: Konva.Node): { fill?: unknown; stroke?: unknown } {
    let found: { fill?: unknown; stroke?: unknown } = {};
    eachShape(node, (shape) => {
        if (found.fill === undefined && found.stroke === undefined)
            found = { fill: shape.fill() || undefined, stroke: shape.stroke() || undefined };
    });
    return found;
}

// The live previews of annotation effects on the effect layer: throwaway copies of each animated
// annotation, all moved by one animation. Rebuilt after every commit and canvas rebuild.
export class EffectPreviews {
    private copies: Copy[] = [];
    private animation: Konva.Animation | null = null;
    private started = 0;
    // Annotations dimmed while a copy bounces in their place, with their own opacity.
    private readonly dimmed = new Map<Konva.Node, number>();

    constructor(private readonly layer: Konva.Layer, private readonly clock: () => number = () => performance.now()) {}

    rebuild(nodes: readonly Konva.Node[], canvas: Size): void {
        this.clear();
        for (const source of nodes) {
            const name = source.getAttr('effect');
            const count = typeof name === 'string' ? copyCount(name) : 0;
            if (count === 0)
                continue;
            // The annotation and effect layers sit at the same place, so boxes carry over.
            const rect = source.getClientRect({ relativeTo: source.getLayer() ?? undefined, skipShadow: true });
            const box = { x: rect.x, y: rect.y, w: Math.max(1, rect.width), h: Math.max(1, rect.height) };
            const colour = glowColour({ c: source.getAttr('c'), ...firstShapeColours(source) });
            for (let index = 0; index < count; ++index) {
                const group = new Konva.Group({ listening: false, offset: { x: box.x + box.w / 2, y: box.y + box.h / 2 } });
                const clone = source.clone({ draggable: false, listening: false }) as Konva.Node;
                clone.visible(true);
                if (name === 'bounceGlow' || name === 'spiralGrow')
                    glow(clone, colour);
                group.add(clone as Konva.Shape);
                this.layer.add(group);
                this.copies.push({ source, name: name as string, index, box, group });
            }
            if (name === 'screenBounce') {
                this.dimmed.set(source, source.opacity());
                source.opacity(0.01);
            }
        }
        if (this.copies.length === 0) {
            this.layer.batchDraw();
            return;
        }
        this.started = this.clock();
        const size = { ...canvas };
        this.place(size);
        this.animation = new Konva.Animation(() => this.place(size), this.layer);
        this.animation.start();
    }

    clear(): void {
        this.animation?.stop();
        this.animation = null;
        for (const [node, opacity] of this.dimmed)
            node.opacity(opacity);
        this.dimmed.clear();
        for (const copy of this.copies)
            copy.group.destroy();
        this.copies = [];
        this.layer.batchDraw();
    }

    get copyCount(): number {
        return this.copies.length;
    }

    private place(canvas: Size): void {
        const t = this.clock();
        for (const copy of this.copies) {
            const state = effectCopy(copy.name, copy.index, { box: copy.box, canvas, t, started: this.started });
            const { group, box } = copy;
            group.visible(state.visible && copy.source.isVisible());
            if (!group.visible())
                continue;
            group.setAttrs({
                x: box.x + box.w / 2 + state.dx,
                y: box.y + box.h / 2 + state.dy,
                scaleX: state.scale,
                scaleY: state.scale,
                rotation: state.rotation,
                opacity: state.opacity,
            });
            const clone: Konva.Node = group.getChildren()[0];
            if (state.colour && clone.getAttr('paintedWith') !== state.colour) {
                paint(clone, state.colour);
                clone.setAttr('paintedWith', state.colour);
            }
            if (state.shadowBlur !== undefined)
                glowStrength(clone, state);
        }
    }
}
