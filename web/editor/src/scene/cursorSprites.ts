import { type SpriteKind, spriteFrame } from '../model/videoTimeline';

// "#rrggbb" (or "#rgb") at an alpha, as a canvas colour; anything unreadable is the default yellow.
export function colourWithAlpha(colour: string, alpha: number): string {
    const hex = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim())?.[1] ?? 'ffcc00';
    const digits = hex.length === 3 ? [...hex].map((d) => d + d).join('') : hex;
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16));
    return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

function ring(context: CanvasRenderingContext2D, centre: number, radius: number, width: number, colour: string): void {
    context.beginPath();
    context.arc(centre, centre, radius, 0, Math.PI * 2);
    context.lineWidth = width;
    context.strokeStyle = colour;
    context.stroke();
}

function disc(context: CanvasRenderingContext2D, centre: number, radius: number, fill: string | CanvasGradient): void {
    context.beginPath();
    context.arc(centre, centre, radius, 0, Math.PI * 2);
    context.fillStyle = fill;
    context.fill();
}

// The picture the export lays over the pointer (or over each press, for the beacon), drawn on
// an off-screen canvas in the recording's pixels and sent as PNG in Base64 without a data-URL
// prefix.
export function cursorSpriteCanvas(kind: SpriteKind, size: number, colour: string): HTMLCanvasElement {
    const { n, side, centre, radius } = spriteFrame(size);
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    const context = canvas.getContext('2d')!;
    if (kind === 'spotlight') {
        const gradient = context.createRadialGradient(centre, centre, 0.55 * radius, centre, centre, radius);
        gradient.addColorStop(0, colourWithAlpha(colour, 0));
        gradient.addColorStop(0.7, colourWithAlpha(colour, 0x88 / 255));
        gradient.addColorStop(1, colourWithAlpha(colour, 0));
        disc(context, centre, radius, gradient);
    } else if (kind === 'beacon') {
        ring(context, centre, 0.7 * radius, Math.max(2, 0.09 * n), colourWithAlpha(colour, 0.95));
        ring(context, centre, radius, Math.max(2, 0.09 * n), colourWithAlpha(colour, 0.4));
    } else {
        disc(context, centre, radius, colourWithAlpha(colour, 0.35));
        ring(context, centre, 0.62 * radius, Math.max(2, 0.06 * n), colourWithAlpha(colour, 0.9));
    }
    return canvas;
}

export function cursorSprite(kind: SpriteKind, size: number, colour: string): string {
    return cursorSpriteCanvas(kind, size, colour).toDataURL('image/png').replace(/^data:image\/png;base64,/, '');
}
