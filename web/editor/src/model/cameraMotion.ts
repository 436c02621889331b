// The camera of a still's animation: where it looks at each moment of a crash zoom or a Ken Burns
// move, how long each lasts, and the values the export hands to the media engine. The engine
// renders from the same model, so the preview shows what the GIF will show; both are checked
// against one table of cases.

import { type Box, clamp, type CameraMotion, type CrashZoom, type KenBurns, type Size } from './annotationDocument';

export const MAX_ZOOM = 12;

// Where the camera looks, in the frame's pixels: the centre it shows at the middle of the frame,
// the zoom, the rotation in degrees (clockwise as seen) and the shake's shift of the centre.
export interface CameraState {
    cx: number;
    cy: number;
    zoom: number;
    rotation: number;
    ox: number;
    oy: number;
}

function atRest(frame: Size): CameraState {
    return { cx: frame.w / 2, cy: frame.h / 2, zoom: 1, rotation: 0, ox: 0, oy: 0 };
}

function tempo(speed: number, fallback: number): number {
    return Number.isFinite(speed) ? clamp(speed, 0.5, 2.5) : fallback;
}

export function targetZoom(target: Box, frame: Size): number {
    return Math.min(MAX_ZOOM, Math.max(frame.w / target.w, frame.h / target.h));
}

function framed(target: Box, frame: Size): CameraState {
    return { cx: target.x + target.w / 2, cy: target.y + target.h / 2, zoom: targetZoom(target, frame), rotation: 0, ox: 0, oy: 0 };
}

interface CrashTiming {
    leadIn: number;
    move: number;
    hold: number;
}

function crashTiming(speed: number): CrashTiming {
    const sp = tempo(speed, 1);
    return { leadIn: 0.28 / sp, move: 0.42 / sp, hold: 0.24 / sp };
}

export function crashZoomDuration(motion: CrashZoom): number {
    if (motion.crops.length === 0)
        return 0;
    return (0.28 + 0.66 * Math.min(4, motion.crops.length)) / tempo(motion.speed, 1);
}

export function kenBurnsDuration(motion: KenBurns): number {
    return 6 / tempo(motion.speed, 1);
}

// The view at second t of the crash zoom. The boundaries are compared as the engine compares
// them: at the very end of a move the camera already holds the target.
export function crashZoomState(motion: CrashZoom, frame: Size, t: number): CameraState {
    const { leadIn, move, hold } = crashTiming(motion.speed);
    const crash = Number.isFinite(motion.crash) ? clamp(motion.crash, 0, 1) : 0;
    const shake = Number.isFinite(motion.shake) ? clamp(motion.shake, 0, 1) : 0;
    const rest = atRest(frame);
    if (t < leadIn)
        return rest;
    let previous = rest;
    const targets = motion.crops.slice(0, 4);
    for (let j = 0; j < targets.length; ++j) {
        const target = framed(targets[j], frame);
        const start = leadIn + j * (move + hold);
        if (t >= start + move) {
            if (t < start + move + hold)
                return target;
            previous = target;
            continue;
        }
        const p = clamp((t - start) / move, 0, 1);
        const bump = Math.sin(Math.PI * p);
        const e = 1 - (1 - p) ** 5 + crash * p * p * bump * 0.09;
        const zoom = Math.exp(Math.log(previous.zoom) + e * (Math.log(target.zoom) - Math.log(previous.zoom)));
        const m = shake * (1 - p) * Math.sin(j + 5 * Math.PI * p);
        return {
            cx: previous.cx + (target.cx - previous.cx) * e,
            cy: previous.cy + (target.cy - previous.cy) * e,
            zoom: zoom * (1 + bump * (0.035 * crash + 0.065 * shake)),
            rotation: shake * bump * 2.4 * (j % 2 === 0 ? 1 : -1) + m * 0.75,
            ox: m * 0.006 * frame.w,
            oy: shake * (1 - p) * Math.cos(j + 6 * Math.PI * p) * 0.004 * frame.h,
        };
    }
    return previous;
}

export function kenBurnsState(motion: KenBurns, frame: Size, t: number): CameraState {
    if (!motion.target)
        return atRest(frame);
    const acceleration = Number.isFinite(motion.acceleration) ? clamp(motion.acceleration, 0, 1) : 0.5;
    const a = clamp(t / kenBurnsDuration(motion), 0, 1) ** (1 + 2 * acceleration);
    const target = framed(motion.target, frame);
    return {
        cx: frame.w / 2 + a * (target.cx - frame.w / 2),
        cy: frame.h / 2 + a * (target.cy - frame.h / 2),
        zoom: Math.exp(a * Math.log(target.zoom)),
        rotation: 0,
        ox: 0,
        oy: 0,
    };
}

export function cameraState(motion: CameraMotion, frame: Size, t: number): CameraState {
    return motion.t === 'crashZoom' ? crashZoomState(motion.value, frame, t) : kenBurnsState(motion.value, frame, t);
}

export function motionDuration(motion: CameraMotion | null): number {
    if (!motion)
        return 0;
    return motion.t === 'crashZoom' ? crashZoomDuration(motion.value) : motion.value.target ? kenBurnsDuration(motion.value) : 0;
}

// The motion with its targets moved from canvas space into the export rectangle.
export function motionInFrame(motion: CameraMotion, offset: { x: number; y: number }): CameraMotion {
    const move = (box: Box): Box => ({ ...box, x: box.x + offset.x, y: box.y + offset.y });
    if (motion.t === 'crashZoom')
        return { t: 'crashZoom', value: { ...motion.value, crops: motion.value.crops.map(move) } };
    return { t: 'kenBurns', value: { ...motion.value, target: motion.value.target && move(motion.value.target) } };
}

// Export rectangle --------------------------------------------------------------------------------

// The rectangle an export renders (the presentation canvas, else the cropped capture) and where
// the capture's canvas sits inside it.
export interface ExportRectangle {
    w: number;
    h: number;
    px: number;
    py: number;
}

export interface FractionTarget {
    x: number;
    y: number;
    w: number;
    h: number;
}

export type CameraExportValues =
    | { crashZoom: { crops: FractionTarget[]; speed: number; crash: number; shake: number } }
    | { kenBurns: { target: FractionTarget; speed: number; acceleration: number } }
    | Record<string, never>;

function fractions(box: Box, rectangle: ExportRectangle): FractionTarget {
    return { x: (rectangle.px + box.x) / rectangle.w, y: (rectangle.py + box.y) / rectangle.h, w: box.w / rectangle.w, h: box.h / rectangle.h };
}

// The motion as the export request carries it; an absent motion is left out.
export function cameraExportValues(motion: CameraMotion | null, rectangle: ExportRectangle): CameraExportValues {
    if (motion?.t === 'crashZoom' && motion.value.crops.length > 0) {
        const { crops, speed, crash, shake } = motion.value;
        return { crashZoom: { crops: crops.map((crop) => fractions(crop, rectangle)), speed, crash, shake } };
    }
    if (motion?.t === 'kenBurns' && motion.value.target) {
        const { target, speed, acceleration } = motion.value;
        return { kenBurns: { target: fractions(target, rectangle), speed, acceleration } };
    }
    return {};
}

// Framing -----------------------------------------------------------------------------------------

export const CRASH_ZOOM_LIMIT = 4;
export const CRASH_ZOOM_FULL = 'Crash zoom already has four targets.';
export const CRASH_ZOOM_TOO_SMALL = 'Frame a larger zoom destination.';
export const KEN_BURNS_TOO_SMALL = 'Frame a larger Ken Burns destination.';
export const NO_ZOOM_TARGETS = 'Add at least one zoom target first.';
export const NO_CRASH_ZOOM = 'This screenshot has no crash zoom.';
export const CRASH_ZOOM_REMOVED = 'Crash zoom removed.';
export const NO_KEN_BURNS_TARGET = 'Set a Ken Burns target first.';
export const NO_KEN_BURNS = 'This screenshot has no Ken Burns effect.';
export const KEN_BURNS_REMOVED = 'Ken Burns removed.';
export const KEN_BURNS_SET = 'Ken Burns target set. Crash zoom is off for this screenshot.';

export function zoomTargetAdded(count: number): string {
    return count >= CRASH_ZOOM_LIMIT
        ? `Zoom target ${count} added. Sequence complete.`
        : `Zoom target ${count} added. Frame the next destination or press Escape.`;
}

export const zoomGuidePrefix = (next: number): string => `ZOOM ${next} · `;
export const KEN_BURNS_GUIDE_PREFIX = 'KEN BURNS · ';

// A box of the share of `around` centred on it, each side at least min(24, canvas side), inside
// the canvas.
function shareOf(around: Box, share: number, canvas: Size): Box {
    const w = Math.min(canvas.w, Math.max(around.w * share, Math.min(24, canvas.w)));
    const h = Math.min(canvas.h, Math.max(around.h * share, Math.min(24, canvas.h)));
    const x = clamp(around.x + (around.w - w) / 2, 0, canvas.w - w);
    const y = clamp(around.y + (around.h - h) / 2, 0, canvas.h - h);
    return { x, y, w, h };
}

const whole = (canvas: Size): Box => ({ x: 0, y: 0, w: canvas.w, h: canvas.h });

// The first guide of the crash-zoom tool: around the last target when there is one.
export function crashZoomGuide(crops: readonly Box[], canvas: Size): Box {
    const last = crops[crops.length - 1];
    return last ? shareOf(last, 0.68, canvas) : shareOf(whole(canvas), 0.58, canvas);
}

export function kenBurnsGuide(target: Box | null, canvas: Size): Box {
    return target ? { ...target } : shareOf(whole(canvas), 0.68, canvas);
}

// Below a millionth of a pixel a coordinate is taken as whole: a guide computed as a share of the
// canvas lands a hair off whole numbers, and rounding that outward would add a pixel.
const NOISE = 1e-6;

// The framed box rounded outward to whole pixels inside the canvas, or null when it is too small
// to be a target.
export function roundTarget(box: Box, canvas: Size): Box | null {
    const x = Math.max(0, Math.floor(box.x + NOISE));
    const y = Math.max(0, Math.floor(box.y + NOISE));
    const w = Math.min(canvas.w - x, Math.ceil(box.w - NOISE));
    const h = Math.min(canvas.h - y, Math.ceil(box.h - NOISE));
    if (w < Math.min(24, canvas.w) || h < Math.min(24, canvas.h))
        return null;
    return { x, y, w, h };
}

// Sliders -----------------------------------------------------------------------------------------

// A slider that reads as 0 or not a number gives the fallback.
export function sliderValue(text: string, fallback: number): number {
    const value = Number(text);
    return Number.isFinite(value) && value !== 0 ? value : fallback;
}

export const speedLabel = (speed: number): string => `${speed.toFixed(2)}×`;
export const percentLabel = (value: number): string => `${Math.round(value * 100)}%`;
