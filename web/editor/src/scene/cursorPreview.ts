import Konva from 'konva';
import type { Position } from '../model/pointerTrack';
import { burstRing, type CursorFollow } from '../model/videoTimeline';

export interface CursorPreview {
    follow: CursorFollow;
    size: number;
    colour: string;
    // Where the pointer is now, if the track says.
    at: Position | null;
    // Presses of the last moments, with how long ago each was.
    presses: { at: Position; dt: number }[];
}

// Draws what the export will add for the pointer at the current time, in the recording's pixels;
// null empties the layer.
export function drawCursorPreview(layer: Konva.Layer, preview: CursorPreview | null): void {
    layer.destroyChildren();
    if (preview) {
        const radius = preview.size / 2;
        if (preview.follow !== 'off' && preview.at) {
            layer.add(new Konva.Circle({
                ...preview.at, radius, fill: preview.colour, stroke: preview.colour, strokeWidth: 2,
                opacity: preview.follow === 'spotlight' ? 0.22 : 0.35,
            }));
        }
        for (const press of preview.presses) {
            const burst = burstRing(preview.size, press.dt);
            layer.add(new Konva.Circle({ ...press.at, radius: burst.radius, stroke: preview.colour, strokeWidth: 3, opacity: burst.opacity }));
        }
    }
    layer.batchDraw();
}
