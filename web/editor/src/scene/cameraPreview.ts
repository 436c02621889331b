import type Konva from 'konva';
import type { CameraMotion, Size } from '../model/annotationDocument';
import { cameraState, motionDuration } from '../model/cameraMotion';

interface Resting {
    layer: Konva.Layer;
    x: number;
    y: number;
}

// Plays a camera motion on the stage: the picture, annotation and effect layers move together so
// that the camera's centre shows at the middle of the export rectangle, zoomed and turned. One
// run lasts one duration; anything that changes the stage resets it at once.
export class CameraPreview {
    private frame = 0;
    private resting: Resting[] = [];

    constructor(private readonly layers: () => Konva.Layer[]) {}

    get playing(): boolean {
        return this.resting.length > 0;
    }

    // `motion` has its targets in the export rectangle `frame`, whose top left is the stage's.
    play(motion: CameraMotion, frame: Size, clock: () => number = () => performance.now()): void {
        this.reset();
        const duration = motionDuration(motion) * 1000;
        if (!(duration > 0))
            return;
        this.resting = this.layers().map((layer) => ({ layer, x: layer.x(), y: layer.y() }));
        const start = clock();
        const step = () => {
            const elapsed = clock() - start;
            if (elapsed >= duration) {
                this.reset();
                return;
            }
            this.show(motion, frame, elapsed / 1000);
            this.frame = requestAnimationFrame(step);
        };
        step();
    }

    // Holds the view the motion shows at that second until the next reset; returns its zoom.
    hold(motion: CameraMotion, frame: Size, seconds: number): number {
        this.reset();
        this.resting = this.layers().map((layer) => ({ layer, x: layer.x(), y: layer.y() }));
        return this.show(motion, frame, seconds);
    }

    private show(motion: CameraMotion, frame: Size, seconds: number): number {
        const state = cameraState(motion, frame, seconds);
        for (const { layer, x, y } of this.resting) {
            // A point p of the layer sits at p + (x, y) in the frame; the camera maps a frame point
            // f to middle + zoom × rotation × (f − centre).
            layer.setAttrs({
                x: frame.w / 2,
                y: frame.h / 2,
                offsetX: state.cx + state.ox - x,
                offsetY: state.cy + state.oy - y,
                scaleX: state.zoom,
                scaleY: state.zoom,
                rotation: state.rotation,
            });
            layer.batchDraw();
        }
        return state.zoom;
    }

    reset(): void {
        cancelAnimationFrame(this.frame);
        this.frame = 0;
        for (const { layer, x, y } of this.resting) {
            layer.setAttrs({ x, y, offsetX: 0, offsetY: 0, scaleX: 1, scaleY: 1, rotation: 0 });
            layer.batchDraw();
        }
        this.resting = [];
    }
}
