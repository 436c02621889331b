import { action, computed, makeObservable, observable } from 'mobx';
import { clamp } from '../model/annotationDocument';
import { SIZE_MAX, SIZE_MIN } from '../model/annotationGeometry';
import type { EditorBootstrap, EditorLibraryEntry } from '../model/bootstrap';
import { DEFAULT_TOOL, INITIAL_HINT } from '../model/tools';
import type { AnnotationCanvas } from './annotationCanvas';
import { TimelineState } from './timeline';

export type UploadState = 'idle' | 'uploading' | 'complete' | 'error';
export type ExportState = 'idle' | 'queued' | 'running' | 'failed' | 'cancelled' | 'completed';

export const TOAST_MS = 4000;
const SIZE_KEY = 'velmox.annotationSize.v1';
const COLOUR_KEY = 'velmox.lastAnnotationColour.v1';
const FALLBACK_COLOUR = '#ff453a';

export interface ChromeMembers {
    currentCapture: number;
    captureCount: number;
    capturedAt: string;
    isVideo: boolean;
    canUndo: boolean;
    canRedo: boolean;
    canDelete: boolean;
    selectedNumber: number | null;
    selectedNumberDescription: string;
    selectedTextFontFamily: string | null;
    textFontFamily: string;
    crashZoomCount: number;
    hasKenBurns: boolean;
}

function storedSize(storage: Storage | null): number {
    const value = Number(storage?.getItem(SIZE_KEY));
    return Number.isInteger(value) && value >= SIZE_MIN && value <= SIZE_MAX ? value : 4;
}

function storedColour(storage: Storage | null, fallback: string): string {
    const value = storage?.getItem(COLOUR_KEY)?.trim() ?? '';
    const hex = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value);
    if (!hex)
        return fallback;
    const digits = hex[1].length === 3 ? [...hex[1]].map((d) => d + d).join('') : hex[1];
    return `#${digits.toLowerCase()}`;
}

function pageStorage(): Storage | null {
    try {
        return globalThis.localStorage ?? null;
    } catch {
        return null;
    }
}

// The editor's observable state, read by every control, and the operations of the canvas that
// commands and buttons call. The canvas does the work once it has started; before that the
// operations do nothing.
export class EditorState {
    activeTool = DEFAULT_TOOL;
    ready = false;
    currentCapture: number;
    captureCount: number;
    capturedAt: string;
    isVideo = false;
    canUndo = false;
    canRedo = false;
    canDelete = false;
    selectedNumber: number | null = null;
    selectedNumberDescription = '';
    textFontFamily = 'Helvetica';
    selectedTextFontFamily: string | null = null;
    crashZoomCount = 0;
    hasKenBurns = false;
    uploadState: UploadState = 'idle';
    uploadMessage = '';
    exportState: ExportState = 'idle';
    exportMessage = '';
    activeExportId: string | null = null;
    experimentalToolsEnabled = false;

    // What the canvas reads when it creates an annotation.
    library: EditorLibraryEntry[];
    hint = INITIAL_HINT;
    // The hint line stays out of sight while a capture is on the canvas; it comes forward when
    // there is nothing to edit and it says why.
    hintShown = false;
    toast = '';
    annotationSize: number;
    annotationColour: string;
    shapeSilhouette = 'star';
    textTreatment = 'plain';
    obscureStyle = 'pixelate';
    // The shown recording's timeline and the export options kept across captures.
    readonly timeline = new TimelineState((text) => this.showToast(text));

    private canvas: AnnotationCanvas | null = null;
    private toastTimer: ReturnType<typeof setTimeout> | null = null;

    constructor(readonly record: EditorBootstrap, defaultColour = FALLBACK_COLOUR) {
        this.library = record.library;
        this.currentCapture = record.startIndex;
        this.captureCount = record.library.length;
        this.capturedAt = record.library[record.startIndex]?.when ?? '';
        const storage = pageStorage();
        this.annotationSize = storedSize(storage);
        this.annotationColour = storedColour(storage, defaultColour);
        makeObservable<EditorState, 'canvas'>(this, {
            activeTool: observable,
            ready: observable,
            currentCapture: observable,
            captureCount: observable,
            capturedAt: observable,
            isVideo: observable,
            canUndo: observable,
            canRedo: observable,
            canDelete: observable,
            selectedNumber: observable,
            selectedNumberDescription: observable,
            textFontFamily: observable,
            selectedTextFontFamily: observable,
            crashZoomCount: observable,
            hasKenBurns: observable,
            uploadState: observable,
            uploadMessage: observable,
            exportState: observable,
            exportMessage: observable,
            activeExportId: observable,
            experimentalToolsEnabled: observable,
            library: observable.ref,
            hint: observable,
            hintShown: observable,
            toast: observable,
            annotationSize: observable,
            annotationColour: observable,
            shapeSilhouette: observable,
            textTreatment: observable,
            obscureStyle: observable,
            canvas: false,
            uploading: computed,
            exporting: computed,
            setExperimentalToolsEnabled: action,
            setActiveTool: action,
            setReady: action,
            setUploadProgress: action,
            clearUploadProgress: action,
            setExportProgress: action,
            clearExportProgress: action,
            updateChrome: action,
            setLibrary: action,
            setHint: action,
            showToast: action,
            hideToast: action,
            setAnnotationSize: action,
            setAnnotationColour: action,
            setCreationStyle: action,
        });
    }

    get uploading(): boolean {
        return this.uploadState === 'uploading';
    }

    get exporting(): boolean {
        return this.exportState === 'queued' || this.exportState === 'running';
    }

    // Members ---------------------------------------------------------------------------------

    setExperimentalToolsEnabled(enabled: boolean): void {
        this.experimentalToolsEnabled = enabled;
        if (!enabled && this.activeTool === 'shape')
            this.canvas ? this.canvas.useTool('arrow') : this.setActiveTool('arrow');
    }

    // Only the member: `chooseTool` is what a tool command does.
    setActiveTool(tool: string): void {
        this.activeTool = tool;
    }

    setReady(ready: boolean): void {
        this.ready = ready;
    }

    setUploadProgress(state: UploadState, message: string): void {
        this.uploadState = state;
        this.uploadMessage = message;
    }

    clearUploadProgress(): void {
        this.setUploadProgress('idle', '');
    }

    setExportProgress(state: ExportState, message: string, id: string | null = this.activeExportId): void {
        this.exportState = state;
        this.exportMessage = message;
        this.activeExportId = id;
    }

    clearExportProgress(): void {
        this.setExportProgress('idle', '', null);
    }

    updateChrome(members: Partial<ChromeMembers>): void {
        Object.assign(this, members);
    }

    setLibrary(entries: EditorLibraryEntry[]): void {
        this.library = entries;
        this.captureCount = entries.length;
        // Other modules read the library from the record.
        this.record.library = entries;
    }

    setHint(text: string, shown = false): void {
        this.hint = text;
        this.hintShown = shown;
    }

    showToast(text: string): void {
        this.toast = text;
        if (this.toastTimer)
            clearTimeout(this.toastTimer);
        this.toastTimer = setTimeout(() => this.hideToast(), TOAST_MS);
    }

    hideToast(): void {
        this.toast = '';
        this.toastTimer = null;
    }

    setAnnotationSize(size: number): void {
        this.annotationSize = Math.round(clamp(size, SIZE_MIN, SIZE_MAX));
    }

    setAnnotationColour(colour: string): void {
        this.annotationColour = colour;
    }

    setCreationStyle(style: Partial<Pick<EditorState, 'shapeSilhouette' | 'textTreatment' | 'obscureStyle' | 'textFontFamily'>>): void {
        Object.assign(this, style);
    }

    // The canvas -------------------------------------------------------------------------------

    attachCanvas(canvas: AnnotationCanvas | null): void {
        this.canvas = canvas;
    }

    // A tool command: choosing the active tool again goes back to `select`.
    chooseTool(tool: string): void {
        this.canvas?.chooseTool(tool);
    }

    deleteSelected(): void {
        this.canvas?.deleteSelected();
    }

    deselect(): void {
        this.canvas?.deselect();
    }

    applyCrop(): void {
        this.canvas?.applyCrop();
    }

    resetCrop(): void {
        this.canvas?.resetCrop();
    }

    undo(): void {
        this.canvas?.undo();
    }

    redo(): void {
        this.canvas?.redo();
    }

    showOlder(): Promise<void> {
        return this.showCapture(this.currentCapture + 1);
    }

    showNewer(): Promise<void> {
        return this.showCapture(this.currentCapture - 1);
    }

    // Resolves once the capture is shown, or its picture failed (the hint says why).
    showCapture(index: number): Promise<void> {
        return this.canvas?.showAndReport(index) ?? Promise.resolve();
    }

    openCapture(id: string): Promise<void> {
        const index = this.library.findIndex((entry) => entry.id === id);
        return index < 0 ? Promise.resolve() : this.showCapture(index);
    }
}
