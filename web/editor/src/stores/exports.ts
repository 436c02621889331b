import type Konva from 'konva';
import { action, makeObservable, observable } from 'mobx';
import type { Box } from '../model/annotationDocument';
import { cameraExportValues } from '../model/cameraMotion';
import {
    type AgentMetadataAnchor, agentAnchors, base64ByteCount, compressionLevel, DEFAULT_COMPRESSION_LEVEL, defaultSharePolicy, ESTIMATE_TEXTS,
    estimateAnswerText, estimateWithoutHost, exportSize, presentationExportRectangle, type RecordingLayers,
    recordingExportCommand, shareCallouts, type SharePolicy, stillCommand, stillExportCommand, type StillAnimation, stillExportRectangle,
    type UploadExtras,
} from '../model/exportPayload';
import { sameSegment, type Segment } from '../model/segments';
import { annotationBox, basePicture, clipLayers, effectLayers, type ExportView, stillPicture } from '../scene/exportRender';
import type { NativeCommand } from '../protocol/messages';
import type { EditorState } from './editorState';
import { hasNativeHost, onNativeEvent, postNativeCommand, rootElement } from './runtime';

export const DEMO_EXPORT_TOAST = 'Interactive demo — save and upload stay on your computer.';
export const UPLOAD_RUNNING = 'An upload is already running. You can keep browsing.';
export const UPLOAD_NEEDS_LOGIN = 'Log in to Velmox Cloud to upload this capture.';
export const UPLOAD_NOT_STARTED = 'Upload could not start. Reopen Velmox and try again.';
export const UPLOAD_REJECTED_LOG = 'Velmox upload command was rejected';
export const CHANGED = {
    save: 'Save cancelled because the capture changed.',
    copy: 'Copy cancelled because the capture changed.',
    upload: 'Upload cancelled because the capture changed.',
};
export const ESTIMATE_DELAY_MS = 240;

// What an upload needs of the cloud account.
export interface UploadAccount {
    readonly connected: boolean;
    readonly defaultLinkExpirySeconds: number | null;
    beginAuth(kind: 'login'): void;
}

// What an upload asks for beyond the picture: the alt text of a Markdown image, the policy of a
// protected link, or guidance for agents (which always uploads the still as PNG).
export interface UploadRequest {
    markdownText?: string;
    sharePolicy?: SharePolicy;
    agentMetadata?: { markdown: string; anchors: AgentMetadataAnchor[] };
}

export interface StillRendering {
    png: string;
    rectangle: Box;
    anchors: AgentMetadataAnchor[];
}

function rangeOf(node: Konva.Node): Partial<Segment> {
    const t0 = node.getAttr('t0');
    const t1 = node.getAttr('t1');
    return typeof t0 === 'number' && typeof t1 === 'number' ? { t0, t1 } : {};
}

const isRanged = (node: Konva.Node) => rangeOf(node).t0 !== undefined;

// The rectangle every picture of a still or recording covers, in canvas space.
function exportRectangle(view: ExportView): Box {
    if (view.isVideo)
        return { x: 0, y: 0, ...view.crop };
    if (view.presentation)
        return presentationExportRectangle(view.presentation.canvas, view.presentation.offset);
    return stillExportRectangle(view.crop, view.scene.nodes().map((node) => annotationBox(view.scene, node)));
}

function numberMarkers(view: ExportView) {
    return view.scene.nodes().filter((node) => node.getAttr('t') === 'number').map((node) => ({
        n: node.getAttr('n'), description: node.getAttr('description'), x: node.x(), y: node.y(), radius: Number(node.getAttr('rad')),
    }));
}

function anchorsOf(view: ExportView, rectangle: Box): AgentMetadataAnchor[] {
    const sources = view.scene.nodes().filter((node) => node.getAttr('t') === 'arrow' || node.getAttr('t') === 'number')
        .map((node) => ({ kind: node.getAttr('t') as 'arrow' | 'number', n: node.getAttr('n'), box: annotationBox(view.scene, node) }));
    return agentAnchors(sources, rectangle);
}

// The page's saves, copies, uploads and exports of the shown capture, the size estimate of its
// PNG, and the progress the host reports for them.
export class Exports {
    estimateText = '';
    private readonly levels = new Map<string, number>();
    private estimateTimer: ReturnType<typeof setTimeout> | undefined;
    private estimateFrame = 0;
    private estimateRequest = 0;
    private estimateFor: { requestId: number; id: string; bytes: number } | null = null;

    constructor(
        private readonly editor: EditorState,
        private readonly account: () => UploadAccount,
        private readonly isDemo: () => boolean,
    ) {
        makeObservable<Exports, 'levels' | 'estimateArrived' | 'setEstimate'>(this, {
            estimateText: observable, levels: observable, setCompressionLevel: action, setEstimate: action, estimateArrived: action,
        });
    }

    // Listens to the host and the canvas until the returned function is called.
    start(): () => void {
        const root = rootElement();
        const changed = () => this.scheduleEstimate();
        root.addEventListener('velmox:document-changed', changed);
        const stops = [
            onNativeEvent('saved', (message: string) => this.toast(message)),
            onNativeEvent('captureTitle', (id: string, title: string | null, displayName: string) => this.titleArrived(id, title, displayName)),
            onNativeEvent('compressionEstimate', (requestId: number, png: number, estimate: number, error: string | null) =>
                this.estimateArrived(requestId, png, estimate, error)),
            () => root.removeEventListener('velmox:document-changed', changed),
            () => clearTimeout(this.estimateTimer),
            () => cancelAnimationFrame(this.estimateFrame),
        ];
        return () => stops.forEach((stop) => stop());
    }

    private toast(text: string): void {
        this.editor.showToast(text);
    }

    compressionLevel(id: string): number {
        return this.levels.get(id) ?? DEFAULT_COMPRESSION_LEVEL;
    }

    setCompressionLevel(id: string, value: unknown): void {
        this.levels.set(id, compressionLevel(value));
        this.scheduleEstimate();
    }

    // Rendering ---------------------------------------------------------------------------------------------

    // Draws the shown capture once its stickers are decoded; null when the user moved on
    // meanwhile. What the user exports is drawn without a selection; the estimate, which follows
    // every edit, keeps it (the selection chrome is never drawn).
    private async render<T>(draw: (view: ExportView) => T, selection: 'clear' | 'keep' = 'clear'): Promise<T | null> {
        const view = this.editor.exportView();
        if (!view)
            return null;
        await view.settled();
        if (!view.current())
            return null;
        const restore = view.prepare(selection);
        try {
            return draw(view);
        } finally {
            restore();
        }
    }

    // The still as PNG, the rectangle it covers and its anchors.
    renderStill(selection: 'clear' | 'keep' = 'clear'): Promise<StillRendering | null> {
        return this.render((view) => {
            const rectangle = exportRectangle(view);
            return { png: stillPicture(view.scene, rectangle), rectangle, anchors: anchorsOf(view, rectangle) };
        }, selection);
    }

    private renderAnimation(): Promise<StillAnimation | null> {
        return this.render((view) => {
            const rectangle = exportRectangle(view);
            const duration = this.editor.stillAnimation()?.duration ?? 0;
            const camera = cameraExportValues(view.motion, { w: rectangle.w, h: rectangle.h, px: -rectangle.x, py: -rectangle.y });
            return {
                png: basePicture(view.scene, rectangle),
                effects: effectLayers(view.scene, rectangle, () => ({ t0: 0, t1: duration })),
                duration,
                camera,
                size: exportSize(rectangle),
            };
        });
    }

    private renderRecording(): Promise<RecordingLayers | null> {
        return this.render((view) => {
            const { duration, trim, cuts, format, loop, filters, ranges, cursor } = this.editor.timeline.recordingExport();
            const frame = exportRectangle(view);
            const timed = ranges.map((range) => ({ ...range, shows: (node: Konva.Node) => sameSegment(rangeOf(node) as Segment, range) }));
            // Annotations drawn without a range show throughout the preview, so they are exported
            // over the whole recording as well.
            if (view.scene.nodes().some((node) => !isRanged(node)))
                timed.unshift({ t0: 0, t1: duration, shows: (node: Konva.Node) => !isRanged(node) });
            return {
                format, trim, cuts, loop, filters, cursor,
                clips: clipLayers(view.scene, frame, timed),
                effects: effectLayers(view.scene, frame, (node) => {
                    const range = rangeOf(node);
                    return range.t0 === undefined ? { t0: 0, t1: duration } : { t0: range.t0, t1: range.t1! };
                }),
            };
        });
    }

    private get animated(): boolean {
        return (this.editor.stillAnimation()?.duration ?? 0) > 0;
    }

    // Save, copy, upload --------------------------------------------------------------------------------------

    async save(mode: 'save' | 'done'): Promise<void> {
        if (this.isDemo())
            return this.toast(DEMO_EXPORT_TOAST);
        const view = this.editor.exportView();
        if (!view)
            return;
        view.persist();
        const built = await this.saveCommand(view, mode);
        if (!built)
            return this.toast(CHANGED.save);
        if (built.toast)
            this.toast(built.toast);
        postNativeCommand(built.command);
    }

    // A recording and an animated still become export jobs; a plain still is saved as it is.
    private async saveCommand(view: ExportView, mode: 'save' | 'done'): Promise<{ command: NativeCommand; toast: string | null } | null> {
        if (view.isVideo) {
            const layers = await this.renderRecording();
            return layers && { command: recordingExportCommand(view.id, mode, layers), toast: 'Composing…' };
        }
        if (this.animated) {
            const animation = await this.renderAnimation();
            return animation && { command: stillExportCommand(view.id, mode, animation), toast: 'Building animated GIF…' };
        }
        const still = await this.renderStill();
        return still && { command: stillCommand(mode, view.id, still.png, this.compressionLevel(view.id), exportSize(still.rectangle)), toast: null };
    }

    async copy(): Promise<void> {
        const view = this.editor.exportView();
        if (!view)
            return;
        if (view.isVideo)
            return this.toast('Copy image is available for images.');
        view.persist();
        const still = await this.renderStill();
        if (!still)
            return this.toast(CHANGED.copy);
        this.toast('Copying image…');
        postNativeCommand({ a: 'copyImage', png: still.png });
    }

    async upload(request: UploadRequest = {}): Promise<void> {
        if (this.isDemo())
            return this.toast(DEMO_EXPORT_TOAST);
        if (this.editor.uploading)
            return this.toast(UPLOAD_RUNNING);
        const view = this.editor.exportView();
        if (!view)
            return;
        view.persist();
        const account = this.account();
        if (!account.connected) {
            this.toast(UPLOAD_NEEDS_LOGIN);
            account.beginAuth('login');
            return;
        }
        const policy: SharePolicy = { ...(request.sharePolicy ?? defaultSharePolicy(account.defaultLinkExpirySeconds)) };
        if (request.agentMetadata)
            policy.agentMetadata = request.agentMetadata;
        this.progress('Preparing upload…');
        const built = await this.uploadCommand(view, request, policy);
        if (!built)
            return this.uploadFailed(CHANGED.upload);
        this.progress(built.message, built.toast);
        this.postUpload(built.command);
    }

    // A recording and an animated still are uploaded by export jobs, unless agents are to read
    // the still; a plain still goes with its numbered steps as callouts.
    private async uploadCommand(view: ExportView, request: UploadRequest, policy: SharePolicy):
        Promise<{ command: NativeCommand; message: string; toast: string } | null> {
        const extras: UploadExtras = { markdownText: request.markdownText, sharePolicy: policy };
        if (view.isVideo) {
            const layers = await this.renderRecording();
            return layers && {
                command: recordingExportCommand(view.id, 'upload', layers, extras), message: 'Composing recording for upload…', toast: 'Composing, then uploading…',
            };
        }
        if (this.animated && !request.agentMetadata) {
            const animation = await this.renderAnimation();
            return animation && {
                command: stillExportCommand(view.id, 'upload', animation, extras), message: 'Building animated upload…', toast: 'Building animated GIF, then uploading…',
            };
        }
        const still = await this.render((shown) => {
            const rectangle = exportRectangle(shown);
            return { rectangle, png: stillPicture(shown.scene, rectangle), callouts: shareCallouts(numberMarkers(shown), rectangle) };
        });
        if (!still)
            return null;
        if (still.callouts.length > 0)
            policy.callouts = still.callouts;
        const command = stillCommand('upload', view.id, still.png, this.compressionLevel(view.id), exportSize(still.rectangle), extras);
        return { command, message: 'Uploading and copying link…', toast: 'Uploading and copying link…' };
    }

    private progress(message: string, toast = message): void {
        this.editor.setUploadProgress('uploading', message);
        this.toast(toast);
    }

    private uploadFailed(message: string): void {
        this.editor.setUploadProgress('error', message);
        this.toast(message);
    }

    private postUpload(command: NativeCommand): void {
        let cause: unknown = 'no native host';
        try {
            if (postNativeCommand(command))
                return;
        } catch (error) {
            cause = error;
        }
        console.error(UPLOAD_REJECTED_LOG, cause);
        this.uploadFailed(UPLOAD_NOT_STARTED);
    }

    // Display name -------------------------------------------------------------------------------------------

    // An empty title restores the automatic name. Without the host the change lasts for this session.
    setTitle(title: string): void {
        const entry = this.editor.library[this.editor.currentCapture];
        if (!entry)
            return;
        if (hasNativeHost()) {
            postNativeCommand({ a: 'setTitle', id: entry.id, title });
            return;
        }
        this.titleArrived(entry.id, title === '' ? null : title, title === '' ? entry.displayName : title);
        this.toast(title === '' ? 'Automatic display name restored.' : 'Display name saved for this session.');
    }

    private titleArrived(id: string, title: string | null, displayName: string): void {
        const entry = this.editor.library.find((item) => item.id === id);
        if (!entry)
            return;
        if (title === null)
            delete entry.title;
        else
            entry.title = title;
        entry.displayName = displayName;
        this.editor.setLibrary(this.editor.library.slice());
    }

    // Size estimate -----------------------------------------------------------------------------------------

    // A new commit or capture restarts the wait. The wait starts with the frame that shows the
    // change: rendering the estimate holds the page for a moment, which must not delay the
    // picture it estimates from reaching the screen.
    scheduleEstimate(): void {
        clearTimeout(this.estimateTimer);
        cancelAnimationFrame(this.estimateFrame);
        this.estimateFrame = requestAnimationFrame(() => {
            this.estimateTimer = setTimeout(() => void this.estimate(), ESTIMATE_DELAY_MS);
        });
    }

    private async estimate(): Promise<void> {
        const view = this.editor.exportView();
        if (!view)
            return;
        if (view.isVideo)
            return this.setEstimate(ESTIMATE_TEXTS.recording);
        if (this.animated)
            return this.setEstimate(ESTIMATE_TEXTS.animated);
        this.setEstimate(ESTIMATE_TEXTS.estimating);
        const still = await this.renderStill('keep');
        if (!still || !view.current())
            return;
        const bytes = base64ByteCount(still.png);
        if (!hasNativeHost())
            return this.setEstimate(estimateWithoutHost(bytes));
        const requestId = ++this.estimateRequest;
        this.estimateFor = { requestId, id: view.id, bytes };
        postNativeCommand({ a: 'compressionEstimate', requestId, png: still.png, level: this.compressionLevel(view.id) });
    }

    private setEstimate(text: string): void {
        this.estimateText = text;
    }

    // Only the answer to the latest request counts, and only while its capture is shown.
    private estimateArrived(requestId: number, png: number, estimate: number, error: string | null): void {
        const asked = this.estimateFor;
        if (!asked || asked.requestId !== requestId || this.editor.exportView()?.id !== asked.id)
            return;
        this.estimateText = estimateAnswerText(asked.bytes, png, estimate, error);
    }
}
