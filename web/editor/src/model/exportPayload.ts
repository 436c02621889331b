// What leaves the editor when a capture is saved, copied, uploaded or exported: the rectangle the
// pictures cover, the share policy's callouts and anchors, the texts of the PNG size estimate,
// and the command records themselves. Pure: the scene renders, the exports store posts.
import { type Box, clamp, normaliseDescription, type Size } from './annotationDocument';

// Export rectangle -------------------------------------------------------------------------------------

function finiteBox(box: Box): boolean {
    return [box.x, box.y, box.w, box.h].every(Number.isFinite);
}

// A plain still: the crop, grown on both sides alike until every annotation fits, so the
// picture stays centred.
export function stillExportRectangle(crop: Size, boxes: readonly Box[]): Box {
    let left = 0;
    let top = 0;
    let right = crop.w;
    let bottom = crop.h;
    for (const box of boxes.filter(finiteBox)) {
        left = Math.min(left, box.x);
        top = Math.min(top, box.y);
        right = Math.max(right, box.x + box.w);
        bottom = Math.max(bottom, box.y + box.h);
    }
    const px = Math.max(0, -Math.floor(left), Math.ceil(right) - crop.w);
    const py = Math.max(0, -Math.floor(top), Math.ceil(bottom) - crop.h);
    return { x: 0 - px, y: 0 - py, w: crop.w + 2 * px, h: crop.h + 2 * py };
}

// A still on a presentation canvas: the whole canvas, the capture sitting at `offset` inside it.
export function presentationExportRectangle(canvas: Size, offset: { x: number; y: number }): Box {
    return { x: -offset.x, y: -offset.y, w: canvas.w, h: canvas.h };
}

export function exportSize(rectangle: Box): Size {
    return { w: Math.max(1, Math.round(rectangle.w)), h: Math.max(1, Math.round(rectangle.h)) };
}

// The region an effect layer animates, in whole pixels of the export rectangle: the annotation's
// box with room for the motion, except for a bounce of the whole picture.
export function effectRegion(box: Box, effect: string, rectangle: Box): Box {
    const margin = effect === 'screenBounce' ? 0 : clamp(0.12 * Math.max(box.w, box.h), 18, 42);
    const size = exportSize(rectangle);
    const x0 = clamp(Math.floor(box.x - margin - rectangle.x), 0, size.w);
    const y0 = clamp(Math.floor(box.y - margin - rectangle.y), 0, size.h);
    const x1 = clamp(Math.ceil(box.x + box.w + margin - rectangle.x), 0, size.w);
    const y1 = clamp(Math.ceil(box.y + box.h + margin - rectangle.y), 0, size.h);
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// Callouts and anchors -------------------------------------------------------------------------------

export const SHARE_LIST_LIMIT = 50;

export interface ShareCallout {
    number: number;
    text: string;
    x: number;
    y: number;
    radius: number;
}

export interface NumberMarker {
    n: unknown;
    description: unknown;
    x: number;
    y: number;
    radius: number;
}

function hasArea(rectangle: Box): boolean {
    return rectangle.w > 0 && rectangle.h > 0;
}

// The numbered steps a shared link explains, from the markers in stacking order.
export function shareCallouts(markers: readonly NumberMarker[], rectangle: Box): ShareCallout[] {
    if (!hasArea(rectangle))
        return [];
    const callouts: ShareCallout[] = [];
    for (const marker of markers) {
        const n = marker.n;
        const text = normaliseDescription(marker.description);
        if (typeof n !== 'number' || !Number.isInteger(n) || n < 1 || n > 999 || text === undefined)
            continue;
        if (![marker.x, marker.y, marker.radius].every(Number.isFinite) || marker.radius <= 0)
            continue;
        callouts.push({
            number: n,
            text,
            x: clamp((marker.x - rectangle.x) / rectangle.w, 0, 1),
            y: clamp((marker.y - rectangle.y) / rectangle.h, 0, 1),
            radius: clamp(marker.radius / rectangle.w, 0.0001, 0.5),
        });
    }
    // Array sort is stable, so equal numbers keep their stacking order.
    return callouts.sort((a, b) => a.number - b.number).slice(0, SHARE_LIST_LIMIT);
}

export type AnchorKind = 'arrow' | 'number';

export interface AnchorSource {
    kind: AnchorKind;
    // The marker's number; unused for arrows.
    n?: unknown;
    box: Box;
}

export interface AgentMetadataAnchor {
    id: string;
    kind: AnchorKind;
    label: string;
    x: number;
    y: number;
    width: number;
    height: number;
}

const sixDecimals = (value: number) => Math.round(value * 1e6) / 1e6;

function fractionSpan(start: number, length: number, origin: number, extent: number): [number, number] {
    const from = sixDecimals(clamp((start - origin) / extent, 0, 1));
    const to = sixDecimals(clamp((start + length - origin) / extent, 0, 1));
    return [from, sixDecimals(to - from)];
}

// The places of arrows and number markers that agents can refer to, in stacking order.
export function agentAnchors(sources: readonly AnchorSource[], rectangle: Box): AgentMetadataAnchor[] {
    if (!hasArea(rectangle))
        return [];
    const anchors: AgentMetadataAnchor[] = [];
    const taken = new Set<string>();
    let arrows = 0;
    for (const { kind, n, box } of sources) {
        if (!finiteBox(box) || box.w <= 0 || box.h <= 0)
            continue;
        const number = typeof n === 'number' && Number.isFinite(n) ? Math.max(1, Math.trunc(n)) : 1;
        const label = kind === 'arrow' ? `Arrow ${++arrows}` : `Number ${number}`;
        const [x, width] = fractionSpan(box.x, box.w, rectangle.x, rectangle.w);
        const [y, height] = fractionSpan(box.y, box.h, rectangle.y, rectangle.h);
        if (width <= 0 || height <= 0)
            continue;
        const base = label.toLowerCase().replace(/\s+/g, '-');
        let id = base;
        for (let suffix = 2; taken.has(id); ++suffix)
            id = `${base}-${suffix}`;
        taken.add(id);
        anchors.push({ id, kind, label, x, y, width, height });
        if (anchors.length === SHARE_LIST_LIMIT)
            break;
    }
    return anchors;
}

// Share policy ------------------------------------------------------------------------------------------

export interface SharePolicy {
    allowDownload: false;
    expiresAt?: number;
    passphraseSalt?: string;
    passphraseVerifier?: string;
    callouts?: ShareCallout[];
    agentMetadata?: { markdown: string; anchors: AgentMetadataAnchor[] };
}

export const nowInSeconds = (now: number = Date.now()) => Math.floor(now / 1000);

// The policy of an upload that asked for none: the user's default link expiry, if any.
export function defaultSharePolicy(expirySeconds: number | null | undefined, now: number = Date.now()): SharePolicy {
    const policy: SharePolicy = { allowDownload: false };
    if (typeof expirySeconds === 'number' && expirySeconds > 0)
        policy.expiresAt = nowInSeconds(now) + expirySeconds;
    return policy;
}

// Texts typed for an upload -------------------------------------------------------------------------------

export const ALT_TEXT_LIMIT = 1000;
export const AGENT_MARKDOWN_LIMIT = 4000;
export const DISPLAY_NAME_LIMIT = 200;

export const prepareAltText = (text: string) => text.trim().slice(0, ALT_TEXT_LIMIT);
export const prepareAgentMarkdown = (text: string) => text.trim().slice(0, AGENT_MARKDOWN_LIMIT);
export const prepareDisplayName = (text: string) => text.trim().replace(/\s+/g, ' ').slice(0, DISPLAY_NAME_LIMIT);

export interface TextEdit {
    text: string;
    cursor: number;
}

// The Markdown reference to an anchor put in place of the selection, spaced from its neighbours.
export function insertAnchorLink(text: string, start: number, end: number, anchor: { id: string; label: string }): TextEdit {
    const before = text.slice(0, start);
    const after = text.slice(end);
    const link = `[${anchor.label}](velmox://annotation/${anchor.id})`;
    const lead = before === '' || /\s$/.test(before) ? '' : ' ';
    const trail = after === '' || /^\s/.test(after) ? '' : ' ';
    const upToLink = `${before}${lead}${link}`;
    return { text: `${upToLink}${trail}${after}`.slice(0, AGENT_MARKDOWN_LIMIT), cursor: Math.min(upToLink.length, AGENT_MARKDOWN_LIMIT) };
}

// PNG size estimate --------------------------------------------------------------------------------------

export const DEFAULT_COMPRESSION_LEVEL = 3;
export const COMPRESSION_EFFORTS = [
    { label: 'Fast', level: 1 },
    { label: 'Balanced', level: 3 },
    { label: 'Smallest', level: 5 },
    { label: 'Maximum', level: 6 },
] as const;

export function compressionLevel(value: unknown): number {
    const level = Math.round(Number(value));
    return Number.isFinite(level) && level !== 0 ? clamp(level, 0, 6) : DEFAULT_COMPRESSION_LEVEL;
}

export function byteSizeText(bytes: number | null | undefined): string {
    if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0)
        return '—';
    if (bytes < 1024)
        return `${Math.round(bytes)} B`;
    if (bytes < 1024 * 1024) {
        const kb = bytes / 1024;
        return `${kb < 10 ? kb.toFixed(1) : Math.round(kb)} KB`;
    }
    return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

// The bytes a base64 text decodes to.
export function base64ByteCount(text: string): number {
    const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
    return Math.floor((text.length * 3) / 4) - padding;
}

export const ESTIMATE_TEXTS = {
    recording: 'PNG compression is available for still images.',
    animated: 'Animated captures export as GIF instead of PNG.',
    estimating: 'Estimating optimized PNG size…',
};

export const estimateWithoutHost = (pngBytes: number) => `${byteSizeText(pngBytes)} PNG · native estimate unavailable`;

// The line for the host's answer; `pageBytes` stands in when the host counted nothing.
export function estimateAnswerText(pageBytes: number, hostBytes: number, estimate: number, error: string | null): string {
    const png = hostBytes > 0 ? hostBytes : pageBytes;
    if (error !== null)
        return `${byteSizeText(png)} PNG · estimate unavailable`;
    const saving = png - estimate;
    if (saving > 0)
        return `${byteSizeText(png)} → ~${byteSizeText(estimate)} · ${Math.round((saving / png) * 100)}% smaller`;
    return `${byteSizeText(png)} · already optimized`;
}

// Command records ---------------------------------------------------------------------------------------

export type ExportMode = 'save' | 'done' | 'upload';

export interface EffectLayer {
    t0: number;
    t1: number;
    png: string;
    effect: string;
    x: number;
    y: number;
    w: number;
    h: number;
}

export interface ClipLayer {
    t0: number;
    t1: number;
    png: string;
}

// What an upload adds to its picture: the alt text of a Markdown image and the share policy.
export interface UploadExtras {
    markdownText?: string;
    sharePolicy?: SharePolicy;
}

// The upload script is always empty: the page never chooses one.
function uploadMembers(extras: UploadExtras): Record<string, unknown> {
    return {
        script: '',
        ...(extras.markdownText !== undefined ? { markdownText: extras.markdownText } : {}),
        ...(extras.sharePolicy !== undefined ? { sharePolicy: extras.sharePolicy } : {}),
    };
}

export function stillCommand(
    a: 'save' | 'done' | 'upload', id: string, png: string, level: number, size: Size, extras: UploadExtras = {},
): Record<string, unknown> & { a: string } {
    return { a, id, png, compression: { level }, ...(a === 'upload' ? uploadMembers(extras) : {}), width: size.w, height: size.h };
}

export const STILL_GIF_FPS = 20;
export const STILL_GIF_WIDTH_LIMIT = 1200;

export interface StillAnimation {
    png: string;
    effects: EffectLayer[];
    duration: number;
    camera: { crashZoom?: unknown; kenBurns?: unknown };
    size: Size;
}

export function stillExportCommand(id: string, mode: ExportMode, animation: StillAnimation, extras: UploadExtras = {}): Record<string, unknown> & { a: string } {
    const { png, effects, duration, camera, size } = animation;
    return {
        a: 'sexport', id, mode, ...(mode === 'upload' ? uploadMembers(extras) : {}), png, effects, duration,
        ...(camera.crashZoom !== undefined ? { crashZoom: camera.crashZoom } : {}),
        ...(camera.kenBurns !== undefined ? { kenBurns: camera.kenBurns } : {}),
        width: size.w, height: size.h, gif: { fps: STILL_GIF_FPS, width: Math.min(size.w, STILL_GIF_WIDTH_LIMIT) },
    };
}

export const RECORDING_GIF = { fps: 15, width: 800 } as const;

export interface RecordingLayers {
    format: string;
    trim: { start: number; end: number };
    cuts: { start: number; end: number }[];
    loop: string;
    filters: Record<string, number | boolean>;
    cursor: unknown;
    clips: ClipLayer[];
    effects: EffectLayer[];
}

export function recordingExportCommand(id: string, mode: ExportMode, layers: RecordingLayers, extras: UploadExtras = {}): Record<string, unknown> & { a: string } {
    const { format, trim, cuts, loop, filters, cursor, clips, effects } = layers;
    return {
        a: 'vexport', id, mode, ...uploadMembers(extras), format, trim, cuts, loop, filters,
        gif: { ...RECORDING_GIF }, ...(cursor ? { cursor } : {}), clips, effects,
    };
}
