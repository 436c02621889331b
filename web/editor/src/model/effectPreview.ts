// The animated effects an annotation can carry: their names, how long a still with them animates,
// and where each preview copy of an annotation stands at a moment. Pure: the scene turns each
// copy's state into a Konva clone.

import { type Box, clamp, type Size } from './annotationDocument';
import { EFFECTS } from './commandTable';

export const REMOVE_EFFECT = 'remove';

// The effect's command label, which its toasts name it by.
function effectLabel(name: string): string {
    return EFFECTS.find((effect) => effect.name === name)?.label ?? name;
}

export const isEffectName = (name: string): boolean => name !== REMOVE_EFFECT && EFFECTS.some((effect) => effect.name === name);

// A redaction hides what is under it; animating it would show it.
export const isEffectableKind = (kind: string): boolean => kind !== 'obscure';

export const EFFECT_REFUSED = 'Locked annotations can only be selected or deleted.';
export const EFFECT_REMOVED = 'Effect removed.';
export const REMOVE_ARMED = 'Click an annotation to remove its effect.';

export function armedToast(name: string): string {
    return name === REMOVE_EFFECT ? REMOVE_ARMED : `${effectLabel(name)} armed — click an annotation.`;
}

export function appliedToast(name: string, isVideo: boolean): string {
    if (name === REMOVE_EFFECT)
        return EFFECT_REMOVED;
    const label = effectLabel(name);
    return isVideo ? `${label} added to this annotation.` : `${label} added — this screenshot will save as a GIF.`;
}

// Seconds a still with these effects animates for; 0 without any.
export function effectsDuration(names: Iterable<string>): number {
    const present = new Set([...names].filter(isEffectName));
    if (present.size === 0)
        return 0;
    if (present.has('screenBounce'))
        return 12;
    if (present.has('screenFill'))
        return 3.6;
    if (present.has('cornerExpand'))
        return 2.6;
    if (present.has('confettiBurst'))
        return 2.2;
    return 2.3;
}

// Copies -------------------------------------------------------------------------------------------

// One preview copy: shown or not, moved by (dx, dy), then scaled and rotated about the moved centre
// of the annotation's box.
export interface CopyState {
    visible: boolean;
    dx: number;
    dy: number;
    scale: number;
    rotation: number;
    opacity: number;
    // The copy's own colour (confetti), replacing the annotation's.
    colour?: string;
    // A glow in the annotation's colour.
    shadowBlur?: number;
    shadowOpacity?: number;
}

export interface EffectFrame {
    // The annotation's box in canvas space.
    box: Box;
    canvas: Size;
    // The animation clock and its value when the preview was built, in milliseconds.
    t: number;
    started: number;
}

export const GLOW_FALLBACK = '#ffd60a';
export const CONFETTI_COLOURS = ['#ff3b30', '#ffcc00', '#34c759', '#0a84ff', '#bf5af2', '#ff375f'] as const;

const hidden: CopyState = { visible: false, dx: 0, dy: 0, scale: 1, rotation: 0, opacity: 0 };
const centreOf = (box: Box) => ({ x: box.x + box.w / 2, y: box.y + box.h / 2 });

// How many copies an effect shows; 0 for a name without a preview.
export function copyCount(name: string): number {
    switch (name) {
        case 'confettiBurst':
        case 'screenFill':
            return 24;
        case 'spiralGrow':
            return 5;
        case 'bounceGlow':
        case 'screenBounce':
        case 'cornerExpand':
            return 1;
        default:
            return 0;
    }
}

function bounceGlow({ t }: EffectFrame): CopyState {
    const n = (2 * Math.PI * t) / 1150;
    const r = Math.abs(Math.sin(n));
    const i = 0.5 + 0.5 * Math.sin(n - Math.PI / 3);
    return { visible: true, dx: 0, dy: -2 - 7 * r, scale: 1, rotation: 0, opacity: 0.18 + 0.32 * i, shadowBlur: 12 + 16 * i, shadowOpacity: 0.55 + 0.35 * i };
}

// A triangle wave over 0 … span, starting at `start` and crossing the span twice per period.
function bounce(start: number, span: number, seconds: number, period: number): number {
    if (span <= 0)
        return 0;
    const travelled = ((start + (2 * span * seconds) / period) % (2 * span) + 2 * span) % (2 * span);
    return span - Math.abs(travelled - span);
}

function screenBounce({ box, canvas, t, started }: EffectFrame): CopyState {
    const spanX = Math.max(0, canvas.w - box.w);
    const spanY = Math.max(0, canvas.h - box.h);
    const seconds = (t - started) / 1000;
    const x = bounce(clamp(box.x, 0, spanX), spanX, seconds, 6);
    const y = bounce(clamp(box.y, 0, spanY), spanY, seconds, 3);
    return { visible: true, dx: x - box.x, dy: y - box.y, scale: 1, rotation: 0, opacity: 1 };
}

function confettiBurst({ canvas, t, started }: EffectFrame, k: number): CopyState {
    const r = ((t - started - 55 * k) % 2200) / 1550;
    if (!(r >= 0 && r <= 1))
        return hidden;
    const theta = (2 * Math.PI * k) / 24 + ((17 * k) % 11) * 0.035;
    const reach = Math.max(canvas.w, canvas.h) * (0.22 + (k % 5) * 0.045);
    const sigma = 0.18 + (k % 4) * 0.08;
    const spin = k % 2 === 1 ? 540 : -540;
    const a = 1 - (1 - r) ** 3;
    const wobble = 12 * Math.sin(7 * Math.PI * a + k);
    const across = theta + Math.PI / 2;
    return {
        visible: true,
        dx: Math.cos(theta) * reach * a + Math.cos(across) * wobble,
        dy: Math.sin(theta) * reach * a + Math.sin(across) * wobble + 46 * a * a,
        rotation: ((47 * k) % 360) + a * spin,
        scale: sigma * (0.35 + 0.9 * Math.sin(Math.PI * Math.min(1, r))),
        opacity: (1 - r) ** 0.7,
        colour: CONFETTI_COLOURS[k % CONFETTI_COLOURS.length],
    };
}

export function cornerExpandScale(box: Box, canvas: Size): number {
    const { x: cx, y: cy } = centreOf(box);
    return Math.max((2 * Math.max(cx, canvas.w - cx)) / box.w, (2 * Math.max(cy, canvas.h - cy)) / box.h);
}

function cornerExpand({ box, canvas, t, started }: EffectFrame): CopyState {
    const q = clamp(((t - started) % 2600) / 1750, 0, 1);
    const a = 1 - (1 - q) ** 4;
    const target = cornerExpandScale(box, canvas);
    return { visible: true, dx: 0, dy: 0, scale: 1 + (target - 1) * a, rotation: 0, opacity: 1 - Math.max(0, (q - 0.72) / 0.28) };
}

// Where copy k of a screen fill is centred.
export function screenFillPlace(k: number, canvas: Size): { x: number; y: number } {
    const column = (5 * k) % 6;
    const row = Math.floor(k / 6);
    return {
        x: ((column + 0.5) * canvas.w) / 6 + ((37 * k) % 17) - 8,
        y: ((row + 0.5) * canvas.h) / 4 + ((29 * k) % 15) - 7,
    };
}

function screenFill({ box, canvas, t, started }: EffectFrame, k: number): CopyState {
    const delay = (0.78 * k) / 24;
    const q = clamp(((t - started) % 3600) / 2800, 0, 1);
    if (q < delay)
        return hidden;
    const base = Math.min(1.1, Math.max(0.32, 0.78 * Math.min(canvas.w / 6 / box.w, canvas.h / 4 / box.h)));
    const a = clamp((q - delay) / 0.12, 0, 1);
    const place = screenFillPlace(k, canvas);
    const centre = centreOf(box);
    return {
        visible: true,
        dx: place.x - centre.x,
        dy: place.y - centre.y,
        scale: base * (1 + 0.44 * Math.sin(Math.PI * a)),
        rotation: (((41 * k) % 15) - 7) * a,
        opacity: Math.min(1, 1.7 * a) * (1 - Math.max(0, (q - 0.9) / 0.1)),
    };
}

function spiralGrow({ t }: EffectFrame, k: number): CopyState {
    const a = t % 2300;
    if (a < 150 * k)
        return hidden;
    const c = clamp((a - 150 * k) / 1450, 0, 1);
    const radius = c * (64 + 34 * k);
    const angle = 2.56 * Math.PI * c + 0.92 * k;
    return {
        visible: true,
        dx: radius * Math.cos(angle),
        dy: radius * Math.sin(angle),
        scale: 0.42 + c * (0.78 + 0.13 * k),
        rotation: 0,
        opacity: 0.72 - 0.24 * c,
        shadowBlur: 8 + 14 * c,
        shadowOpacity: 0.7 - 0.25 * c,
    };
}

// The state of copy k of the effect's preview; hidden for a name without one.
export function effectCopy(name: string, k: number, frame: EffectFrame): CopyState {
    switch (name) {
        case 'bounceGlow':
            return bounceGlow(frame);
        case 'screenBounce':
            return screenBounce(frame);
        case 'confettiBurst':
            return confettiBurst(frame, k);
        case 'cornerExpand':
            return cornerExpand(frame);
        case 'screenFill':
            return screenFill(frame, k);
        case 'spiralGrow':
            return spiralGrow(frame, k);
        default:
            return hidden;
    }
}

// The glow of an annotation: its colour, its fill or its stroke.
export function glowColour(attrs: { c?: unknown; fill?: unknown; stroke?: unknown }): string {
    for (const value of [attrs.c, attrs.fill, attrs.stroke]) {
        if (typeof value === 'string' && value !== '')
            return value;
    }
    return GLOW_FALLBACK;
}

// The seconds a still animates: its effects, its crash zoom or its Ken Burns move, whichever is
// longest.
export function stillAnimationDuration(effectNames: Iterable<string>, motionSeconds: number): number {
    return Math.max(effectsDuration(effectNames), motionSeconds);
}
