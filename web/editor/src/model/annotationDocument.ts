// The per-capture annotation document: its stored text, its snapshots and its undo history.
// Pure: the scene serialises nodes into loose records and this module writes them in their
// one stable form, so two snapshots are equal exactly when their JSON texts are.

export type AnnotationRecord = { t: string } & Record<string, unknown>;
export type Snapshot = AnnotationRecord[];

export interface StickerAsset {
    png: string;
    width: number;
    height: number;
    description: string;
}

export interface AnnotationDocument {
    history: Snapshot[];
    cursor: number;
    assets: Record<string, StickerAsset>;
}

export const DOCUMENT_VERSION = 6;
export const HISTORY_LIMIT = 60;
export const DEFAULT_FONT_FAMILY = 'Helvetica';

export function emptyDocument(): AnnotationDocument {
    return { history: [[]], cursor: 0, assets: {} };
}

function isObject(value: unknown): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function clamp(value: number, low: number, high: number): number {
    return Math.min(high, Math.max(low, value));
}

// A stored text the page cannot read opens as the empty document; the version is not read.
export function normaliseDocument(text: string | null): AnnotationDocument {
    let parsed: unknown;
    try {
        parsed = text === null ? null : JSON.parse(text);
    } catch {
        return emptyDocument();
    }
    if (!isObject(parsed) || !Array.isArray(parsed.history))
        return emptyDocument();
    const history = parsed.history.filter((snapshot): snapshot is Snapshot => Array.isArray(snapshot));
    if (history.length === 0)
        return emptyDocument();
    const stored = typeof parsed.cursor === 'number' && Number.isFinite(parsed.cursor) ? Math.trunc(parsed.cursor) : 0;
    const assets = isObject(parsed.assets) ? parsed.assets as Record<string, StickerAsset> : {};
    return { history, cursor: clamp(stored, 0, history.length - 1), assets };
}

// Every commit compares the new snapshot with the current one and persists the whole history,
// so the text of each stored snapshot is kept: with hundreds of annotations and a long history,
// writing them all again would cost more than a frame. Stored snapshots are never changed.
const snapshotTexts = new WeakMap<Snapshot, string>();

export function snapshotText(snapshot: Snapshot): string {
    let text = snapshotTexts.get(snapshot);
    if (text === undefined) {
        text = JSON.stringify(snapshot);
        snapshotTexts.set(snapshot, text);
    }
    return text;
}

// The same text as JSON.stringify of {v, history, cursor, assets}.
export function documentText(document: AnnotationDocument): string {
    const history = document.history.map(snapshotText).join(',');
    return `{"v":${DOCUMENT_VERSION},"history":[${history}],"cursor":${JSON.stringify(document.cursor)},"assets":${JSON.stringify(document.assets)}}`;
}

export function currentSnapshot(document: AnnotationDocument): Snapshot {
    return document.history[document.cursor] ?? [];
}

function stickerAssetIds(history: Snapshot[]): Set<string> {
    const ids = new Set<string>();
    for (const snapshot of history) {
        for (const record of snapshot) {
            if (isObject(record) && record.t === 'sticker' && typeof record.a === 'string')
                ids.add(record.a);
        }
    }
    return ids;
}

// Returns the document after the change, or null when the snapshot equals the current one and
// nothing is to be committed.
export function commitSnapshot(document: AnnotationDocument, snapshot: Snapshot): AnnotationDocument | null {
    if (snapshotText(snapshot) === snapshotText(currentSnapshot(document)))
        return null;
    const history = [...document.history.slice(0, document.cursor + 1), snapshot].slice(-HISTORY_LIMIT);
    const named = stickerAssetIds(history);
    const assets = Object.fromEntries(Object.entries(document.assets).filter(([id]) => named.has(id)));
    return { history, cursor: history.length - 1, assets };
}

export function canUndo(document: AnnotationDocument): boolean {
    return document.cursor > 0;
}

export function canRedo(document: AnnotationDocument): boolean {
    return document.cursor < document.history.length - 1;
}

export function undo(document: AnnotationDocument): AnnotationDocument | null {
    return canUndo(document) ? { ...document, cursor: document.cursor - 1 } : null;
}

export function redo(document: AnnotationDocument): AnnotationDocument | null {
    return canRedo(document) ? { ...document, cursor: document.cursor + 1 } : null;
}

// Writing records --------------------------------------------------------------------------

export const round1 = (value: number): number => Math.round(value * 10) / 10;
export const round3 = (value: number): number => Math.round(value * 1000) / 1000;

type Member = [name: string, write: (value: unknown) => unknown];

const asIs = (value: unknown): unknown => value;
const tenth = (value: unknown): unknown => (typeof value === 'number' ? round1(value) : value);
const thousandth = (value: unknown): unknown => (typeof value === 'number' ? round3(value) : value);
const tenthList = (value: unknown): unknown => (Array.isArray(value) ? value.map(tenth) : value);

export const DESCRIPTION_LIMIT = 1000;

// Line breaks as line feeds, trimmed, at most 1000 characters; empty means absent.
export function normaliseDescription(value: unknown): string | undefined {
    if (typeof value !== 'string')
        return undefined;
    const text = Array.from(value.replace(/\r\n?/g, '\n').trim()).slice(0, DESCRIPTION_LIMIT).join('');
    return text === '' ? undefined : text;
}

const place: Member[] = [['x', tenth], ['y', tenth]];
const lineMembers: Member[] = [...place, ['pts', tenthList], ['c', asIs], ['sw', asIs], ['sx', thousandth], ['sy', thousandth]];

const annotationMembers: Record<string, Member[]> = {
    arrow: [['p', tenthList], ['c', asIs], ['k', asIs]],
    rect: [...place, ['w', tenth], ['h', tenth], ['c', asIs], ['sw', asIs], ['r', tenth]],
    ellipse: [...place, ['rx', tenth], ['ry', tenth], ['c', asIs], ['sw', asIs], ['r', tenth]],
    line: lineMembers,
    pen: lineMembers,
    highlight: lineMembers,
    number: [...place, ['n', asIs], ['c', asIs], ['rad', tenth], ['d', normaliseDescription]],
    shape: [...place, ['kind', asIs], ['w', tenth], ['h', tenth], ['c', asIs], ['sw', asIs], ['r', tenth]],
    text: [...place, ['s', asIs], ['w', tenth], ['h', tenth], ['c', asIs], ['fs', tenth], ['f', asIs], ['v', asIs], ['r', tenth]],
    emoji: [...place, ['s', asIs], ['fs', tenth], ['sx', thousandth], ['sy', thousandth], ['r', tenth]],
    sticker: [...place, ['a', asIs], ['w', tenth], ['h', tenth], ['r', tenth]],
    obscure: [...place, ['w', tenth], ['h', tenth], ['style', asIs], ['cx', tenth], ['cy', tenth]],
};

export const annotationKinds: readonly string[] = Object.keys(annotationMembers);

export function isAnnotationKind(kind: unknown): boolean {
    return typeof kind === 'string' && Object.prototype.hasOwnProperty.call(annotationMembers, kind);
}

function writeMembers(target: Record<string, unknown>, source: Record<string, unknown>, members: Member[]): void {
    for (const [name, write] of members) {
        const value = write(source[name]);
        if (value !== undefined)
            target[name] = value;
    }
}

// The record in its stored form: the common members, then `t`, then the kind's members in
// order, rounded; absent members stay absent. Null for a kind the page does not know.
export function writeAnnotationRecord(loose: Record<string, unknown>): AnnotationRecord | null {
    const kind = loose.t;
    if (typeof kind !== 'string' || !isAnnotationKind(kind))
        return null;
    const record: Record<string, unknown> = {};
    if (typeof loose.fx === 'string' && loose.fx !== '')
        record.fx = loose.fx;
    if (typeof loose.t0 === 'number') {
        record.t0 = loose.t0;
        if (typeof loose.t1 === 'number')
            record.t1 = loose.t1;
    }
    record.t = kind;
    writeMembers(record, loose, annotationMembers[kind]);
    return record as AnnotationRecord;
}

// Control records ---------------------------------------------------------------------------

export interface Box {
    x: number;
    y: number;
    w: number;
    h: number;
}

export interface Size {
    w: number;
    h: number;
}

export interface CrashZoom {
    crops: Box[];
    speed: number;
    crash: number;
    shake: number;
}

export interface KenBurns {
    target: Box | null;
    speed: number;
    acceleration: number;
}

export type CameraMotion = { t: 'crashZoom'; value: CrashZoom } | { t: 'kenBurns'; value: KenBurns };

function finite(value: unknown): number | undefined {
    return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

// x and y kept inside the area; a missing (or, for a crop, zero) size reaches the far edge.
function clampBox(source: unknown, area: Size, zeroMeansRest: boolean): Box {
    const input = isObject(source) ? source : {};
    const x = clamp(finite(input.x) ?? 0, 0, area.w - 1);
    const y = clamp(finite(input.y) ?? 0, 0, area.h - 1);
    const rawW = finite(input.w);
    const rawH = finite(input.h);
    const w = rawW === undefined || (zeroMeansRest && rawW === 0) ? area.w - x : clamp(rawW, 1, area.w - x);
    const h = rawH === undefined || (zeroMeansRest && rawH === 0) ? area.h - y : clamp(rawH, 1, area.h - y);
    return { x, y, w, h };
}

export function normaliseCrop(record: unknown, image: Size): Box {
    const box = clampBox(record, image, true);
    return { x: round1(box.x), y: round1(box.y), w: round1(box.w), h: round1(box.h) };
}

// A camera target inside the canvas, or null when it is too small to frame.
export function normaliseTarget(source: unknown, canvas: Size): Box | null {
    const box = clampBox(source, canvas, false);
    return box.w >= Math.min(24, canvas.w) && box.h >= Math.min(24, canvas.h) ? box : null;
}

function clampedOr(value: unknown, low: number, high: number, fallback: number): number {
    const number = finite(value);
    return number === undefined ? fallback : clamp(number, low, high);
}

export function normaliseCrashZoom(record: unknown, canvas: Size): CrashZoom {
    const input = isObject(record) ? record : {};
    const crops = (Array.isArray(input.crops) ? input.crops.slice(0, 4) : [])
        .map((crop) => normaliseTarget(crop, canvas))
        .filter((crop): crop is Box => crop !== null);
    return {
        crops,
        speed: clampedOr(input.speed, 0.5, 2.5, 1.35),
        crash: clampedOr(input.crash, 0, 1, 0.78),
        shake: clampedOr(input.shake, 0, 1, 0.52),
    };
}

export function normaliseKenBurns(record: unknown, canvas: Size): KenBurns {
    const input = isObject(record) ? record : {};
    return {
        target: normaliseTarget(input.target, canvas),
        speed: clampedOr(input.speed, 0.5, 2.5, 1),
        acceleration: clampedOr(input.acceleration, 0, 1, 0.5),
    };
}

export interface ControlRecords {
    crop: Box;
    motion: CameraMotion | null;
    canvas: AnnotationRecord | null;
}

function recordsOf(snapshot: Snapshot, kind: string): AnnotationRecord[] {
    return snapshot.filter((record) => isObject(record) && record.t === kind);
}

// What a still shows besides its annotations. The crop is read against the whole image and
// camera targets against the cropped canvas.
export function readControlRecords(snapshot: Snapshot, image: Size): ControlRecords {
    const cropRecord = recordsOf(snapshot, 'crop')[0];
    const crop = cropRecord ? normaliseCrop(cropRecord, image) : { x: 0, y: 0, w: image.w, h: image.h };
    const canvasSize = { w: crop.w, h: crop.h };
    let motion: CameraMotion | null = null;
    for (const record of recordsOf(snapshot, 'kenBurns')) {
        const value = normaliseKenBurns(record, canvasSize);
        if (value.target) {
            motion = { t: 'kenBurns', value };
            break;
        }
    }
    if (!motion) {
        for (const record of recordsOf(snapshot, 'crashZoom')) {
            const value = normaliseCrashZoom(record, canvasSize);
            if (value.crops.length > 0) {
                motion = { t: 'crashZoom', value };
                break;
            }
        }
    }
    return { crop, motion, canvas: recordsOf(snapshot, 'canvas')[0] ?? null };
}

export interface SnapshotParts {
    annotations: AnnotationRecord[];
    // Present for a loaded still image only; recordings carry annotations alone.
    still?: {
        image: Size;
        crop: Box;
        motion: CameraMotion | null;
        canvas: AnnotationRecord | null;
    };
}

function motionRecord(motion: CameraMotion | null): AnnotationRecord | null {
    if (motion?.t === 'kenBurns' && motion.value.target) {
        const { target, speed, acceleration } = motion.value;
        return { t: 'kenBurns', target: { ...target }, speed, acceleration };
    }
    if (motion?.t === 'crashZoom' && motion.value.crops.length > 0) {
        const { crops, speed, crash, shake } = motion.value;
        return { t: 'crashZoom', crops: crops.map((crop) => ({ ...crop })), speed, crash, shake };
    }
    return null;
}

// The snapshot a commit stores: presentation canvas, crop and camera motion first, then the
// annotations bottom first.
export function buildSnapshot(parts: SnapshotParts): Snapshot {
    const controls: AnnotationRecord[] = [];
    const still = parts.still;
    if (still) {
        const { crop, image } = still;
        if (still.canvas)
            controls.push(structuredClone(still.canvas));
        if (crop.x !== 0 || crop.y !== 0 || crop.w !== image.w || crop.h !== image.h)
            controls.push({ t: 'crop', x: round1(crop.x), y: round1(crop.y), w: round1(crop.w), h: round1(crop.h) });
        const motion = motionRecord(still.motion);
        if (motion)
            controls.push(motion);
    }
    return [...controls, ...parts.annotations];
}
