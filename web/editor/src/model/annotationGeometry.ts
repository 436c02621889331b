// The shapes of annotations, in numbers only: the scene draws them with Konva, and the exports
// draw the same nodes, so every size rule lives here once.

export interface Point {
    x: number;
    y: number;
}

export interface Rectangle {
    x: number;
    y: number;
    width: number;
    height: number;
}

export const EMPTY_RECTANGLE: Rectangle = { x: 0, y: 0, width: 0, height: 0 };

export function boundingBox(points: readonly Point[]): Rectangle {
    if (points.length === 0)
        return { ...EMPTY_RECTANGLE };
    const xs = points.map((p) => p.x);
    const ys = points.map((p) => p.y);
    const x = Math.min(...xs);
    const y = Math.min(...ys);
    return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

// Tapered arrow --------------------------------------------------------------------------------

export interface ArrowOutline {
    // Empty for an arrow shorter than 0.01: it draws nothing.
    points: Point[];
    cornerRadius: number;
    box: Rectangle;
    headLength: number;
    headHalfWidth: number;
    shaftHalfWidth: number;
    tailHalfWidth: number;
}

export function arrowOutline(tail: Point, tip: Point, weightScale: number | undefined): ArrowOutline {
    const dx = tip.x - tail.x;
    const dy = tip.y - tail.y;
    const length = Math.hypot(dx, dy);
    const p = Math.max(0.25, weightScale ? weightScale : 1);
    const cornerRadius = Math.min(2.5, Math.max(0.75, 1.25 * p));
    if (!(length >= 0.01))
        return { points: [], cornerRadius, box: { ...EMPTY_RECTANGLE }, headLength: 0, headHalfWidth: 0, shaftHalfWidth: 0, tailHalfWidth: 0 };
    const u = { x: dx / length, y: dy / length };
    const nrm = { x: -u.y, y: u.x };
    const m = Math.min(9, 2.4 + 0.012 * length) * p;
    const h = Math.min(0.72 * length, Math.min(48, 13 + 0.1 * length));
    const g = Math.max(2.25 * m, Math.min(28, 7 + 0.045 * length) * p);
    const q = Math.max(0.45, 0.14 * m);
    const base = { x: tip.x - u.x * h, y: tip.y - u.y * h };
    const notch = { x: base.x - u.x * 0.15 * h, y: base.y - u.y * 0.15 * h };
    const at = (origin: Point, side: number): Point => ({ x: origin.x + nrm.x * side, y: origin.y + nrm.y * side });
    const points = [at(tail, q), at(base, m), at(notch, g), { ...tip }, at(notch, -g), at(base, -m), at(tail, -q)];
    return { points, cornerRadius, box: boundingBox(points), headLength: h, headHalfWidth: g, shaftHalfWidth: m, tailHalfWidth: q };
}

export interface RoundedCorner {
    from: Point;
    control: Point;
    to: Point;
}

// Each corner of a closed outline as a quadratic curve through the vertex, its radius limited
// to half of each adjacent edge; a path is these curves joined by straight lines.
export function roundedCorners(points: readonly Point[], radius: number): RoundedCorner[] {
    const count = points.length;
    return points.map((vertex, i) => {
        const before = points[(i + count - 1) % count];
        const after = points[(i + 1) % count];
        const toward = (other: Point): Point => {
            const length = Math.hypot(other.x - vertex.x, other.y - vertex.y);
            const r = Math.min(radius, length / 2);
            return length === 0 ? { ...vertex } : { x: vertex.x + (other.x - vertex.x) * r / length, y: vertex.y + (other.y - vertex.y) * r / length };
        };
        return { from: toward(before), control: { ...vertex }, to: toward(after) };
    });
}

// Silhouettes ----------------------------------------------------------------------------------

export const SILHOUETTE_KINDS = ['star', 'octagon', 'hexagon', 'burst', 'prohibited'] as const;

const polygonPoints: Record<string, { count: number; inner: number }> = {
    star: { count: 10, inner: 0.46 },
    burst: { count: 24, inner: 0.67 },
    hexagon: { count: 6, inner: 1 },
    octagon: { count: 8, inner: 1 },
};

// Flat [x0, y0, x1, y1, …] on the ellipse inscribed in w × h, from straight up clockwise; null
// for a kind that is not a polygon.
export function silhouettePoints(kind: string, w: number, h: number): number[] | null {
    const polygon = polygonPoints[kind];
    if (!polygon)
        return null;
    const rx = Math.max(1, w) / 2;
    const ry = Math.max(1, h) / 2;
    const flat: number[] = [];
    for (let i = 0; i < polygon.count; i += 1) {
        const angle = (2 * Math.PI * i) / polygon.count;
        const reach = i % 2 === 1 ? polygon.inner : 1;
        flat.push(rx + rx * reach * Math.sin(angle), ry - ry * reach * Math.cos(angle));
    }
    return flat;
}

export interface ProhibitedSign {
    centre: Point;
    radius: number;
    bar: [number, number, number, number];
}

export function prohibitedSign(w: number, h: number, strokeWidth: number): ProhibitedSign {
    const width = Math.max(1, w);
    const height = Math.max(1, h);
    return {
        centre: { x: width / 2, y: height / 2 },
        radius: Math.max(0, Math.min(width, height) / 2 - strokeWidth / 2),
        bar: [strokeWidth, height - strokeWidth, width - strokeWidth, strokeWidth],
    };
}

// Text treatments ------------------------------------------------------------------------------

export const TEXT_TREATMENTS = ['plain', 'heldSign', 'kaboom', 'stop', 'yield', 'noEntry'] as const;
export const SIGN_TREATMENTS: readonly string[] = ['stop', 'yield', 'noEntry'];

export const PLAIN_TEXT_MIN_WIDTH = 20;
export const TREATMENT_MIN_WIDTH = 56;

export function treatmentWidth(w: number): number {
    return Math.max(TREATMENT_MIN_WIDTH, w);
}

export function treatmentTextWidth(width: number): number {
    return Math.max(24, width - 24);
}

export interface StickFigure {
    head: { x: number; y: number; radius: number };
    lines: [number, number, number, number][];
}

export interface TreatmentLayout {
    width: number;
    // The sign, board or burst.
    panelHeight: number;
    // With the stick figure below a held sign.
    totalHeight: number;
    textX: number;
    textY: number;
    figure: StickFigure | null;
}

// Sizes of a treatment around text of the given drawn height.
export function treatmentLayout(variant: string, w: number, fontSize: number, textHeight: number): TreatmentLayout {
    const width = treatmentWidth(w);
    let panelHeight: number;
    let figure: StickFigure | null = null;
    if (variant === 'kaboom') {
        panelHeight = Math.max(58, textHeight + 30);
    } else if (variant === 'heldSign') {
        panelHeight = Math.max(52, textHeight + 24);
        const a = Math.max(32, 1.4 * fontSize);
        const H = panelHeight;
        const mid = width / 2;
        figure = {
            head: { x: mid, y: H + 0.18 * a, radius: 0.16 * a },
            lines: [
                [mid, H + 0.34 * a, mid, H + 0.78 * a],
                [mid, H + 0.45 * a, 0.28 * width, H - 4],
                [mid, H + 0.45 * a, 0.72 * width, H - 4],
                [mid, H + 0.78 * a, 0.36 * width, H + a],
                [mid, H + 0.78 * a, 0.64 * width, H + a],
            ],
        };
        return { width, panelHeight, totalHeight: H + a, textX: 12, textY: (H - textHeight) / 2, figure };
    } else {
        panelHeight = Math.max(58, textHeight + 28);
    }
    return { width, panelHeight, totalHeight: panelHeight, textX: 12, textY: (panelHeight - textHeight) / 2, figure };
}

export interface NoEntryBar {
    x: number;
    y: number;
    width: number;
    height: number;
}

export function noEntryBar(width: number, height: number): NoEntryBar {
    return { x: 0.16 * width, y: 0.42 * height, width: 0.68 * width, height: Math.max(5, 0.16 * height) };
}

// Sizes chosen with the size control (1 … 24) -------------------------------------------------

export const SIZE_MIN = 1;
export const SIZE_MAX = 24;

export const arrowWeightForSize = (s: number): number => s / 4;
export const emojiFontSizeForSize = (s: number): number => (96 * s) / 4;
export const textFontSizeForSize = (s: number): number => Math.max(8, 4.5 * s);
export const stickerLongSideForSize = (s: number): number => (180 * s) / 4;
export const numberRadiusForSize = (s: number): number => Math.max(13, (28 * s) / 4);
export const highlightWidthForSize = (s: number): number => 5 * s;
export const numberLabelFontSize = (radius: number): number => 1.15 * radius;

// Redaction --------------------------------------------------------------------------------------

export const OBSCURE_STYLES = ['pixelate', 'blur', 'solid', 'mosaic', 'glass', 'glitch', 'emoji'] as const;

export type RedactionFilter =
    | { filter: 'Pixelate'; pixelSize: number }
    | { filter: 'Blur'; blurRadius: number }
    | { filter: 'Noise'; noise: number }
    | { filter: 'Brighten'; brightness: number }
    | { filter: 'RGBA'; red: number; green: number; blue: number; alpha: number };

// The filters a style draws the covered pixels through; empty for `solid` and `emoji`, which
// draw none of them.
export function redactionFilters(style: string, w: number, h: number): RedactionFilter[] {
    const m = Math.max(1, Math.min(w, h));
    switch (style) {
    case 'solid':
    case 'emoji':
        return [];
    case 'mosaic':
        return [{ filter: 'Pixelate', pixelSize: Math.round(Math.max(18, m / 3)) }];
    case 'blur':
        return [{ filter: 'Blur', blurRadius: Math.max(20, m / 3) }];
    case 'glass':
        return [{ filter: 'Blur', blurRadius: 14 }, { filter: 'Noise', noise: 0.22 }, { filter: 'Brighten', brightness: 0.06 }];
    case 'glitch':
        return [{ filter: 'Pixelate', pixelSize: 6 }, { filter: 'RGBA', red: 255, green: 40, blue: 180, alpha: 0.35 }];
    default:
        return [{ filter: 'Pixelate', pixelSize: Math.round(Math.max(12, m / 5)) }];
    }
}

export const EMOJI_TILE_GLYPHS = ['🙈', '🤐', '🫥', '🥸', '🫣', '🙊'] as const;

export interface EmojiTile {
    x: number;
    y: number;
    text: string;
}

export interface EmojiTiling {
    tileSize: number;
    fontSize: number;
    tiles: EmojiTile[];
}

// Tiles from the top left in rows, the glyphs continuing across rows; the group clips the last
// row and column.
export function emojiTiling(w: number, h: number): EmojiTiling {
    const tileSize = Math.max(16, 0.8 * Math.min(w, h));
    const tiles: EmojiTile[] = [];
    for (let y = 0; y < h; y += tileSize) {
        for (let x = 0; x < w; x += tileSize)
            tiles.push({ x, y, text: EMOJI_TILE_GLYPHS[tiles.length % EMOJI_TILE_GLYPHS.length] });
    }
    return { tileSize, fontSize: 0.9 * tileSize, tiles };
}

// Colours ------------------------------------------------------------------------------------------

// Case and the three-digit hexadecimal form do not make a colour different.
export function normaliseColour(colour: string): string {
    const text = colour.trim().toLowerCase();
    const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(text);
    return short ? `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}` : text;
}

export function sameColour(a: unknown, b: unknown): boolean {
    return typeof a === 'string' && typeof b === 'string' && normaliseColour(a) === normaliseColour(b);
}
