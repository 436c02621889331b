// The presentation canvas around a still: its record, its presets, its normalisation and where the
// frame and the capture sit on it. The capture itself never changes; the canvas is one record of
// the annotation document.

import { type AnnotationRecord, clamp, type Size } from './annotationDocument';

export type PresetName = 'rainbow' | 'sunset' | 'emoji' | 'graphite' | 'solid';
export type Aspect = 'auto' | '1:1' | '4:3' | '16:9';
export type Chrome = 'none' | 'browser' | 'device';
export type ShadowLevel = 'none' | 'soft' | 'strong';

export type Background =
    | { kind: 'solid'; color: string }
    | { kind: 'linear-gradient'; angle: number; colors: string[] }
    | { kind: 'emoji-tile'; emoji: string; color: string; size: number; gap: number };

export interface CanvasShadow {
    enabled: boolean;
    color: string;
    blur: number;
    offsetX: number;
    offsetY: number;
    opacity: number;
}

export interface PresentationCanvas {
    t: 'canvas';
    preset: PresetName;
    background: Background;
    aspect: Aspect;
    chrome: Chrome;
    padding: number;
    radius: number;
    shadow: CanvasShadow;
}

export const PRESET_NAMES: readonly PresetName[] = ['rainbow', 'sunset', 'emoji', 'graphite', 'solid'];
export const ASPECTS: readonly Aspect[] = ['auto', '1:1', '4:3', '16:9'];
export const CHROMES: readonly Chrome[] = ['none', 'browser', 'device'];

export const PRESET_TITLES: Record<PresetName, string> = {
    rainbow: 'Rainbow', sunset: 'Sunset', emoji: 'Emoji party', graphite: 'Graphite', solid: 'Custom colour',
};
export const ASPECT_TITLES: Record<Aspect, string> = { auto: 'Auto', '1:1': 'Square · 1:1', '4:3': 'Classic · 4:3', '16:9': 'Wide · 16:9' };
export const CHROME_TITLES: Record<Chrome, string> = { none: 'None', browser: 'Browser', device: 'Device' };
export const SHADOW_TITLES: Record<ShadowLevel, string> = { none: 'None', soft: 'Soft', strong: 'Strong' };

export const CUSTOM_COLOUR = '#7cafc2';
const EMOJI_TILE_COLOUR = '#18212f';

function standardShadow(): CanvasShadow {
    return { enabled: true, color: '#10101a', blur: 28, offsetX: 0, offsetY: 14, opacity: 0.24 };
}

function preset(name: PresetName, background: Background, padding: number, extra: Partial<PresentationCanvas> = {}): PresentationCanvas {
    return { t: 'canvas', preset: name, background, aspect: 'auto', chrome: 'none', padding, radius: 18, shadow: standardShadow(), ...extra };
}

export function presetCanvas(name: PresetName): PresentationCanvas {
    switch (name) {
        case 'sunset':
            return preset(name, { kind: 'linear-gradient', angle: 120, colors: ['#ff7e5f', '#feb47b'] }, 64, { aspect: '16:9' });
        case 'emoji':
            return preset(name, { kind: 'emoji-tile', emoji: '🦎', color: EMOJI_TILE_COLOUR, size: 28, gap: 24 }, 72);
        case 'graphite':
            return preset(name, { kind: 'linear-gradient', angle: 135, colors: ['#101319', '#343b48', '#171a21'] }, 72, {
                chrome: 'browser', radius: 14, shadow: { ...standardShadow(), blur: 36, opacity: 0.34 },
            });
        case 'solid':
            return preset(name, { kind: 'solid', color: CUSTOM_COLOUR }, 72);
        case 'rainbow':
            return preset(name, { kind: 'linear-gradient', angle: 135, colors: ['#ff6b6b', '#ffd93d', '#6bcbef', '#9b5de5'] }, 64);
    }
}

// Normalising ----------------------------------------------------------------------------------------

function isObject(value: unknown): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function number(value: unknown, low: number, high: number, fallback: number): number {
    return typeof value === 'number' && Number.isFinite(value) ? clamp(value, low, high) : fallback;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
    return allowed.includes(value as T) ? value as T : fallback;
}

function normaliseBackground(value: unknown, fallback: Background): Background {
    if (!isObject(value))
        return fallback;
    if (value.kind === 'solid' && typeof value.color === 'string')
        return { kind: 'solid', color: value.color };
    if (value.kind === 'linear-gradient' && Array.isArray(value.colors)) {
        const colors = value.colors.filter((colour): colour is string => typeof colour === 'string').slice(0, 8);
        if (colors.length >= 2) {
            const angle = number(value.angle, 0, 360, fallback.kind === 'linear-gradient' ? fallback.angle : 135);
            return { kind: 'linear-gradient', angle, colors };
        }
        return fallback;
    }
    if (value.kind === 'emoji-tile' && typeof value.emoji === 'string') {
        const tile = fallback.kind === 'emoji-tile' ? fallback : { size: 28, gap: 24 };
        return {
            kind: 'emoji-tile',
            emoji: Array.from(value.emoji).slice(0, 8).join(''),
            color: typeof value.color === 'string' ? value.color : EMOJI_TILE_COLOUR,
            size: number(value.size, 8, 128, tile.size),
            gap: number(value.gap, 0, 128, tile.gap),
        };
    }
    return fallback;
}

function normaliseShadow(value: unknown, fallback: CanvasShadow): CanvasShadow {
    const input = isObject(value) ? value : {};
    return {
        enabled: input.enabled !== false,
        color: typeof input.color === 'string' ? input.color : fallback.color,
        blur: number(input.blur, 0, 500, fallback.blur),
        offsetX: number(input.offsetX, -500, 500, fallback.offsetX),
        offsetY: number(input.offsetY, -500, 500, fallback.offsetY),
        opacity: number(input.opacity, 0, 1, fallback.opacity),
    };
}

// A stored or edited canvas in its one form: what is missing or wrong takes the preset's value.
export function normaliseCanvas(record: unknown): PresentationCanvas {
    const input = isObject(record) ? record : {};
    const name = oneOf(input.preset, PRESET_NAMES, 'rainbow');
    const base = presetCanvas(name);
    return {
        t: 'canvas',
        preset: name,
        background: normaliseBackground(input.background, base.background),
        aspect: oneOf(input.aspect, ASPECTS, base.aspect),
        chrome: oneOf(input.chrome, CHROMES, base.chrome),
        padding: number(input.padding, 0, 2000, base.padding),
        radius: number(input.radius, 0, 1000, base.radius),
        shadow: normaliseShadow(input.shadow, base.shadow),
    };
}

export function canvasRecord(canvas: PresentationCanvas): AnnotationRecord {
    return structuredClone(canvas) as unknown as AnnotationRecord;
}

// Shadow levels ------------------------------------------------------------------------------------

export function shadowLevel(shadow: CanvasShadow): ShadowLevel {
    if (!shadow.enabled)
        return 'none';
    return shadow.blur >= 40 || shadow.opacity >= 0.36 ? 'strong' : 'soft';
}

export function shadowForLevel(level: ShadowLevel): CanvasShadow {
    if (level === 'none')
        return { ...standardShadow(), enabled: false };
    if (level === 'strong')
        return { ...standardShadow(), blur: 42, offsetY: 16, opacity: 0.4 };
    return standardShadow();
}

// Geometry -----------------------------------------------------------------------------------------

export interface Rect {
    x: number;
    y: number;
    w: number;
    h: number;
}

export interface PresentationGeometry {
    canvas: Size;
    frame: Rect;
    // Where the capture (the crop) sits on the canvas.
    capture: Rect;
}

export interface Insets {
    top: number;
    right: number;
    bottom: number;
    left: number;
}

export const BROWSER_BAR = 44;

export function chromeInsets(chrome: Chrome): Insets {
    if (chrome === 'browser')
        return { top: BROWSER_BAR, right: 0, bottom: 0, left: 0 };
    if (chrome === 'device')
        return { top: 18, right: 14, bottom: 18, left: 14 };
    return { top: 0, right: 0, bottom: 0, left: 0 };
}

const RATIOS: Record<Aspect, number | null> = { auto: null, '1:1': 1, '4:3': 4 / 3, '16:9': 16 / 9 };

export function presentationGeometry(canvas: PresentationCanvas, image: Size): PresentationGeometry {
    const w = Math.max(1, image.w);
    const h = Math.max(1, image.h);
    const insets = chromeInsets(canvas.chrome);
    const frame = { w: w + insets.left + insets.right, h: h + insets.top + insets.bottom };
    let width = frame.w + 2 * canvas.padding;
    let height = frame.h + 2 * canvas.padding;
    const ratio = RATIOS[canvas.aspect];
    if (ratio !== null) {
        if (width / height < ratio)
            width = height * ratio;
        else
            height = width / ratio;
    }
    const frameX = (width - frame.w) / 2;
    const frameY = (height - frame.h) / 2;
    return {
        canvas: { w: width, h: height },
        frame: { x: frameX, y: frameY, ...frame },
        capture: { x: frameX + insets.left, y: frameY + insets.top, w, h },
    };
}

// The frame body's corner radius.
export function frameRadius(canvas: PresentationCanvas, frame: Size): number {
    if (canvas.chrome === 'none')
        return canvas.radius;
    const grown = canvas.radius + (canvas.chrome === 'device' ? 14 : 7);
    return Math.min(Math.max(10, grown), frame.w / 2, frame.h / 2);
}

// The gradient's line across a canvas of that size, for an angle in degrees.
export function gradientLine(angle: number, size: Size): { start: { x: number; y: number }; end: { x: number; y: number } } {
    const a = (angle * Math.PI) / 180;
    const dx = Math.cos(a) / 2;
    const dy = Math.sin(a) / 2;
    return {
        start: { x: (0.5 - dx) * size.w, y: (0.5 - dy) * size.h },
        end: { x: (0.5 + dx) * size.w, y: (0.5 + dy) * size.h },
    };
}

// The emoji grid: cell size, glyph size and the first cell's corner.
export function emojiTiling(tile: { size: number; gap: number }, size: Size): { cell: number; fontSize: number; start: number } {
    const cell = Math.max(Math.max(12, tile.size + tile.gap), Math.sqrt((size.w * size.h) / 220));
    return { cell, fontSize: Math.min(tile.size, 0.72 * cell), start: -cell / 3 };
}

// Toasts -------------------------------------------------------------------------------------------

export const CANVAS_APPLIED = 'Rainbow presentation canvas applied.';
export const CANVAS_REMOVED = 'Presentation canvas removed. Original capture unchanged.';
export const ASPECT_UPDATED = 'Presentation aspect ratio updated.';
export const SHADOW_UPDATED = 'Presentation shadow updated.';
export const SPACING_UPDATED = 'Presentation spacing updated.';
export const APPLY_NEEDS_CANVAS = 'Turn on a presentation canvas before applying it to all images.';
export const EVERY_IMAGE_HAS_IT = 'Every image already has this presentation canvas.';

export const presetApplied = (name: PresetName): string => `${PRESET_TITLES[name]} preset applied.`;
export const chromeApplied = (chrome: Chrome): string => `${CHROME_TITLES[chrome]} frame applied.`;
export const customColourSet = (colour: string): string => `Custom canvas set to ${colour.toUpperCase()}.`;
export const appliedToImages = (count: number): string => `Presentation canvas applied to ${count} image${count === 1 ? '' : 's'}.`;

// A colour input's value, or the custom default when it cannot be read.
export function readableColour(value: string): string {
    return /^#[0-9a-f]{6}$/i.test(value) ? value.toLowerCase() : CUSTOM_COLOUR;
}

// A still's snapshot with this canvas in place of its own: the canvas first, then every other
// record as it was.
export function withCanvas(snapshot: readonly AnnotationRecord[], canvas: PresentationCanvas): AnnotationRecord[] {
    return [canvasRecord(canvas), ...snapshot.filter((record) => record?.t !== 'canvas')];
}

// Editing ------------------------------------------------------------------------------------------

export type PresentationEdit =
    | { kind: 'enabled'; on: boolean }
    | { kind: 'preset'; preset: PresetName }
    | { kind: 'colour'; value: string; final: boolean }
    | { kind: 'aspect'; aspect: Aspect }
    | { kind: 'chrome'; chrome: Chrome }
    | { kind: 'shadow'; level: ShadowLevel }
    | { kind: 'spacing'; padding?: number; radius?: number; final: boolean };

export interface EditOutcome {
    canvas: PresentationCanvas | null;
    commit: boolean;
    toast?: string;
}

// What an edit of the controls makes of the shown canvas. Edits other than switching it on need a
// canvas; each works on a copy and comes out normalised.
export function editCanvas(current: PresentationCanvas | null, edit: PresentationEdit): EditOutcome | null {
    if (edit.kind === 'enabled')
        return edit.on ? { canvas: presetCanvas('rainbow'), commit: true, toast: CANVAS_APPLIED } : { canvas: null, commit: true, toast: CANVAS_REMOVED };
    if (!current)
        return null;
    const copy = structuredClone(current);
    switch (edit.kind) {
        case 'preset':
            return { canvas: presetCanvas(edit.preset), commit: true, toast: presetApplied(edit.preset) };
        case 'colour': {
            const colour = readableColour(edit.value);
            const canvas = normaliseCanvas({ ...copy, preset: 'solid', background: { kind: 'solid', color: colour } });
            return { canvas, commit: edit.final, toast: edit.final ? customColourSet(colour) : undefined };
        }
        case 'aspect':
            return { canvas: normaliseCanvas({ ...copy, aspect: edit.aspect }), commit: true, toast: ASPECT_UPDATED };
        case 'chrome':
            return { canvas: normaliseCanvas({ ...copy, chrome: edit.chrome }), commit: true, toast: chromeApplied(edit.chrome) };
        case 'shadow':
            return { canvas: normaliseCanvas({ ...copy, shadow: shadowForLevel(edit.level) }), commit: true, toast: SHADOW_UPDATED };
        case 'spacing':
            return {
                canvas: normaliseCanvas({ ...copy, padding: edit.padding ?? copy.padding, radius: edit.radius ?? copy.radius }),
                commit: edit.final,
                toast: edit.final ? SPACING_UPDATED : undefined,
            };
    }
}

// The custom colour the controls show: the solid background's, else the default.
export function customColourOf(canvas: PresentationCanvas | null): string {
    return canvas?.background.kind === 'solid' ? canvas.background.color : CUSTOM_COLOUR;
}
