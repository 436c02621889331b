import Konva from 'konva';
import type { Box } from '../model/annotationDocument';
import {
    BROWSER_BAR, emojiTiling, frameRadius, gradientLine, type PresentationCanvas, type PresentationGeometry,
} from '../model/presentation';
import { EMOJI_FONT_FAMILY } from './annotationNodes';

const BORDER = 'rgba(255,255,255,0.16)';
const DOTS = ['#ff655d', '#ffbd45', '#2fcf63'];

function backgroundFill(canvas: PresentationCanvas, geometry: PresentationGeometry): Konva.Node[] {
    const size = geometry.canvas;
    const whole = { x: 0, y: 0, width: size.w, height: size.h };
    const { background } = canvas;
    if (background.kind === 'solid')
        return [new Konva.Rect({ ...whole, fill: background.color })];
    if (background.kind === 'linear-gradient') {
        const { start, end } = gradientLine(background.angle, size);
        const last = background.colors.length - 1;
        const stops = background.colors.flatMap((colour, i) => [i / last, colour]);
        return [new Konva.Rect({ ...whole, fillLinearGradientStartPoint: start, fillLinearGradientEndPoint: end, fillLinearGradientColorStops: stops })];
    }
    const nodes: Konva.Node[] = [new Konva.Rect({ ...whole, fill: background.color })];
    const { cell, fontSize, start } = emojiTiling(background, size);
    const tiles = new Konva.Group({ opacity: 0.34 });
    let row = 0;
    for (let y = start; y < size.h; y += cell, ++row) {
        let column = 0;
        for (let x = start; x < size.w; x += cell, ++column) {
            tiles.add(new Konva.Text({
                text: background.emoji, fontFamily: EMOJI_FONT_FAMILY, fontSize, x: x + cell / 2, y: y + cell / 2,
                offsetX: fontSize / 2, offsetY: fontSize / 2, rotation: (row + column) % 2 === 0 ? -10 : 10,
            }));
        }
    }
    nodes.push(tiles);
    return nodes;
}

function chromeNodes(canvas: PresentationCanvas, frame: Box, radius: number): Konva.Node[] {
    if (canvas.chrome === 'browser') {
        return [
            new Konva.Rect({ x: frame.x, y: frame.y, width: frame.w, height: BROWSER_BAR, fill: '#292e38', cornerRadius: [radius, radius, 0, 0] }),
            ...DOTS.map((fill, k) => new Konva.Circle({ x: frame.x + 18 + 18 * k, y: frame.y + 22, radius: 5, fill })),
            new Konva.Rect({
                x: frame.x + 78, y: frame.y + 12, width: Math.max(48, frame.w - 96), height: 20, fill: '#171a20', cornerRadius: 4, opacity: 0.78,
            }),
        ];
    }
    if (canvas.chrome === 'device')
        return [new Konva.Rect({ x: frame.x + frame.w / 2 - 28, y: frame.y + 6 - 3, width: 56, height: 6, fill: '#08090b', cornerRadius: 3 })];
    return [];
}

// The presentation canvas as the picture layer shows it: the background, the frame with its
// chrome and shadow, the capture through the crop inside rounded corners, and a faint border.
export function presentationBackdrop(
    canvas: PresentationCanvas, geometry: PresentationGeometry, picture: CanvasImageSource | null, crop: Box,
): Konva.Group {
    const group = new Konva.Group({ listening: false });
    group.add(...(backgroundFill(canvas, geometry) as Konva.Shape[]));
    const { frame, capture } = geometry;
    const radius = frameRadius(canvas, frame);
    const { shadow } = canvas;
    group.add(new Konva.Rect({
        x: frame.x, y: frame.y, width: frame.w, height: frame.h, cornerRadius: radius, fill: canvas.chrome === 'none' ? '#111318' : '#20242c',
        ...(shadow.enabled ? {
            shadowColor: shadow.color, shadowBlur: shadow.blur, shadowOffsetX: shadow.offsetX, shadowOffsetY: shadow.offsetY, shadowOpacity: shadow.opacity,
        } : {}),
    }));
    group.add(...(chromeNodes(canvas, frame, radius) as Konva.Shape[]));
    if (picture) {
        const corner = Math.min(canvas.radius, capture.w / 2, capture.h / 2);
        const top = canvas.chrome === 'browser' ? 0 : corner;
        const clip = new Konva.Group({
            clipFunc: (context) => {
                context.beginPath();
                context.roundRect(capture.x, capture.y, capture.w, capture.h, [top, top, corner, corner]);
                context.closePath();
            },
        });
        clip.add(new Konva.Image({
            image: picture, x: capture.x, y: capture.y, width: capture.w, height: capture.h, crop: { x: crop.x, y: crop.y, width: crop.w, height: crop.h },
        }));
        group.add(clip);
    }
    const borderRadius = canvas.chrome === 'none' ? Math.min(canvas.radius, capture.w / 2, capture.h / 2) : radius;
    group.add(new Konva.Rect({ x: frame.x, y: frame.y, width: frame.w, height: frame.h, cornerRadius: borderRadius, stroke: BORDER, strokeWidth: 1 }));
    return group;
}
