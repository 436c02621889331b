// The colour picker's numbers: its wheel of hues and saturations at one brightness, the
// conversions between that and hexadecimal colours, and where the picker opens.

export interface Hsv {
    // Degrees, 0 to below 360, counted clockwise on screen from the right.
    h: number;
    s: number;
    v: number;
}

const hex2 = (value: number): string => Math.round(Math.min(255, Math.max(0, value))).toString(16).padStart(2, '0');

export function hsvToRgb({ h, s, v }: Hsv): [number, number, number] {
    const sector = (((h % 360) + 360) % 360) / 60;
    const chroma = v * s;
    const x = chroma * (1 - Math.abs((sector % 2) - 1));
    const m = v - chroma;
    const [r, g, b] = [[chroma, x, 0], [x, chroma, 0], [0, chroma, x], [0, x, chroma], [x, 0, chroma], [chroma, 0, x]][Math.floor(sector) % 6];
    return [(r + m) * 255, (g + m) * 255, (b + m) * 255];
}

export function hsvToHex(hsv: Hsv): string {
    return `#${hsvToRgb(hsv).map(hex2).join('')}`;
}

// Null for anything but "#" and six hexadecimal digits.
export function hexToHsv(hex: string): Hsv | null {
    const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
    if (!match)
        return null;
    const [r, g, b] = match.slice(1).map((digits) => parseInt(digits, 16) / 255);
    const max = Math.max(r, g, b);
    const chroma = max - Math.min(r, g, b);
    let h = 0;
    if (chroma > 0) {
        if (max === r)
            h = 60 * (((g - b) / chroma + 6) % 6);
        else if (max === g)
            h = 60 * ((b - r) / chroma + 2);
        else
            h = 60 * ((r - g) / chroma + 4);
    }
    return { h, s: max === 0 ? 0 : chroma / max, v: max };
}

export function wheelRadius(width: number, height: number): number {
    return Math.min(width, height) / 2 - 2;
}

// The hue and saturation at a point of the wheel; outside the radius the saturation stays full.
export function wheelColourAt(x: number, y: number, width: number, height: number): { h: number; s: number } {
    const dx = x - width / 2;
    const dy = y - height / 2;
    const radius = wheelRadius(width, height);
    const h = ((Math.atan2(dy, dx) * 180) / Math.PI + 360) % 360;
    return { h, s: radius > 0 ? Math.min(1, Math.hypot(dx, dy) / radius) : 0 };
}

export function wheelMarker({ h, s }: Hsv, width: number, height: number): { x: number; y: number } {
    const radius = wheelRadius(width, height) * s;
    const angle = (h * Math.PI) / 180;
    return { x: width / 2 + radius * Math.cos(angle), y: height / 2 + radius * Math.sin(angle) };
}

// RGBA pixels of the wheel at the brightness: every pixel within the radius and one more is
// coloured, its alpha falling to 0 over that last pixel.
export function paintWheel(pixels: Uint8ClampedArray, width: number, height: number, v: number): void {
    const radius = wheelRadius(width, height);
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
            const at = (y * width + x) * 4;
            const centreX = x + 0.5;
            const centreY = y + 0.5;
            const distance = Math.hypot(centreX - width / 2, centreY - height / 2);
            const alpha = Math.min(1, Math.max(0, radius + 1 - distance));
            if (alpha === 0) {
                pixels[at + 3] = 0;
                continue;
            }
            const { h, s } = wheelColourAt(centreX, centreY, width, height);
            const [r, g, b] = hsvToRgb({ h, s, v });
            pixels[at] = r;
            pixels[at + 1] = g;
            pixels[at + 2] = b;
            pixels[at + 3] = alpha * 255;
        }
    }
}

export interface Rect {
    x: number;
    y: number;
    width: number;
    height: number;
}

const PICKER_GAP = 9;
const VIEWPORT_MARGIN = 12;

// Below the button when the picker fits above the viewport's bottom margin, else above it (not
// above the top margin); its left at the button's, kept inside the side margins.
export function pickerPosition(button: Rect, picker: { width: number; height: number }, viewport: { width: number; height: number }): { x: number; y: number } {
    const below = button.y + button.height + PICKER_GAP;
    const y = below + picker.height <= viewport.height - VIEWPORT_MARGIN
        ? below
        : Math.max(VIEWPORT_MARGIN, button.y - PICKER_GAP - picker.height);
    const x = Math.max(VIEWPORT_MARGIN, Math.min(button.x, viewport.width - picker.width - VIEWPORT_MARGIN));
    return { x, y };
}
