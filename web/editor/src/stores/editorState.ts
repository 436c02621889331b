import { action, computed, makeObservable, observable } from 'mobx';
import { clampedSize, SIZE_KEY, storedSize } from '../model/annotationSize';
import type { EditorBootstrap, EditorLibraryEntry } from '../model/bootstrap';
import { ColourMemory, normaliseHexColour, type RememberedColour, themeDefaults } from '../model/colourMemory';
import { steppedUiScale, storedUiScale, UI_SCALE_KEY, uiScaleToast } from '../model/interfaceScale';
import type { ExportState, UploadState } from '../model/statusLine';
import {
    contextMode, type CreationMode, type ShownControls, shownControls, type ToolContext, toolContext, toolMode,
} from '../model/toolControls';
import { DEFAULT_TOOL, INITIAL_HINT } from '../model/tools';
import type { PresentationEdit } from '../model/presentation';
import { setAnnotationColour, setAnnotationSize } from '../scene/annotationNodes';
import type { AnnotationCanvas } from './annotationCanvas';
import { type CameraSlider, CameraControls } from './cameraMotion';
import { Toasts } from './frame';
import { PresentationControls } from './presentation';
import { activeRuntime, hasNativeHost, postNativeCommand } from './runtime';
import { TimelineState } from './timeline';

export type { ExportState, UploadState } from '../model/statusLine';

export const PROGRESS_CLEAR_MS = 8000;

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

function pageStorage(): Storage | null {
    try {
        return globalThis.localStorage ?? null;
    } catch {
        return null;
    }
}

function store(key: string, value: string): void {
    try {
        pageStorage()?.setItem(key, value);
    } catch {
        // A full or refused storage keeps the value for this session only.
    }
}

// The theme's colours as the editor root shows them; none before the runtime is mounted.
function rootThemeColours(): string[] {
    try {
        const style = getComputedStyle(activeRuntime().root);
        return themeDefaults((name) => style.getPropertyValue(name));
    } catch {
        return [];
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

    // The sidebar's shown panel, and the context whose controls float over the canvas.
    mode: CreationMode = 'annotation';
    context: ToolContext = 'shapes';
    colourPickerOpen = false;
    remembered: readonly RememberedColour[];
    uiScale = 1;

    // What the canvas reads when it creates an annotation.
    library: EditorLibraryEntry[];
    hint = INITIAL_HINT;
    // The hint line stays out of sight while a capture is on the canvas; it comes forward when
    // there is nothing to edit and it says why.
    hintShown = false;
    annotationSize: number;
    annotationColour: string;
    shapeSilhouette = 'star';
    textTreatment = 'plain';
    obscureStyle = 'pixelate';
    // Whether the video bar's controls are in the page; they stay once made.
    videoBarMade = false;
    // The shown recording's timeline and the export options kept across captures.
    readonly timeline = new TimelineState((text) => this.showToast(text));

    // The effect select, the camera sliders and the presentation controls mirror these.
    readonly camera = new CameraControls();
    readonly presentation = new PresentationControls();

    private canvas: AnnotationCanvas | null = null;
    private uploadClear: ReturnType<typeof setTimeout> | undefined;
    private exportClear: ReturnType<typeof setTimeout> | undefined;
    private readonly colours: ColourMemory;
    // Whether the pick or the size drag under way has changed an annotation so far.
    private pickChanged = false;
    private sizeChanged = false;

    constructor(readonly record: EditorBootstrap, readonly toasts = new Toasts()) {
        this.library = record.library;
        this.currentCapture = record.startIndex;
        this.captureCount = record.library.length;
        this.capturedAt = record.library[record.startIndex]?.when ?? '';
        const storage = pageStorage();
        this.annotationSize = storedSize(storage?.getItem(SIZE_KEY) ?? null);
        this.colours = new ColourMemory(storage, rootThemeColours());
        this.annotationColour = this.colours.current;
        this.remembered = this.colours.list;
        this.uiScale = storedUiScale(storage?.getItem(UI_SCALE_KEY) ?? null);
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
            mode: observable,
            context: observable,
            colourPickerOpen: observable,
            remembered: observable.ref,
            uiScale: observable,
            library: observable.ref,
            hint: observable,
            hintShown: observable,
            annotationSize: observable,
            annotationColour: observable,
            shapeSilhouette: observable,
            textTreatment: observable,
            obscureStyle: observable,
            videoBarMade: observable,
            canvas: false,
            uploading: computed,
            exporting: computed,
            shown: computed,
            setExperimentalToolsEnabled: action,
            setActiveTool: action,
            setReady: action,
            setUploadProgress: action,
            clearUploadProgress: action,
            setExportProgress: action,
            clearExportProgress: action,
            updateChrome: action,
            chooseMode: action,
            setColourPickerOpen: action,
            setLibrary: action,
            setHint: action,
            setAnnotationSize: action,
            setAnnotationColour: action,
            setCreationStyle: action,
            pickColour: action,
            endColourPick: action,
            rememberColour: action,
            resizeLive: action,
            commitSize: action,
            changeUiScale: action,
            makeVideoBar: action,
        });
    }

    get uploading(): boolean {
        return this.uploadState === 'uploading';
    }

    get exporting(): boolean {
        return this.exportState === 'queued' || this.exportState === 'running';
    }

    // The colour, size, detail and effect controls of the active tool.
    get shown(): ShownControls {
        return shownControls(this.activeTool, this.context);
    }

    // Members ---------------------------------------------------------------------------------

    setExperimentalToolsEnabled(enabled: boolean): void {
        this.experimentalToolsEnabled = enabled;
        if (!enabled && this.activeTool === 'shape')
            this.canvas ? this.canvas.useTool('arrow') : this.setActiveTool('arrow');
    }

    // Only the member and the mode rules: `chooseTool` is what a tool command does.
    setActiveTool(tool: string): void {
        this.activeTool = tool;
        const context = toolContext(tool);
        if (context !== null)
            this.context = context;
        const mode = toolMode(tool);
        if (mode !== null && mode !== this.mode)
            this.mode = mode;
    }

    chooseMode(mode: CreationMode): void {
        this.mode = mode;
        if (mode === 'image')
            this.context = 'image';
        else if (contextMode(this.context) === 'image')
            this.context = 'shapes';
    }

    setReady(ready: boolean): void {
        this.ready = ready;
    }

    // A finished or failed upload leaves the status bar after a while.
    setUploadProgress(state: UploadState, message: string): void {
        this.uploadState = state;
        this.uploadMessage = message;
        clearTimeout(this.uploadClear);
        if (state !== 'uploading' && state !== 'idle')
            this.uploadClear = setTimeout(() => this.clearUploadProgress(), PROGRESS_CLEAR_MS);
    }

    clearUploadProgress(): void {
        this.setUploadProgress('idle', '');
    }

    setExportProgress(state: ExportState, message: string, id: string | null = this.activeExportId): void {
        this.exportState = state;
        this.exportMessage = message;
        this.activeExportId = id;
        clearTimeout(this.exportClear);
        if (state !== 'queued' && state !== 'running' && state !== 'idle')
            this.exportClear = setTimeout(() => this.clearExportProgress(), PROGRESS_CLEAR_MS);
    }

    clearExportProgress(): void {
        this.setExportProgress('idle', '', null);
    }

    // The host answers with the export's progress, which ends in `cancelled`.
    cancelExport(id: string): void {
        postNativeCommand({ a: 'cancelExport', id });
    }

    updateChrome(members: Partial<ChromeMembers>): void {
        Object.assign(this, members);
    }

    setColourPickerOpen(open: boolean): void {
        this.colourPickerOpen = open;
    }

    setLibrary(entries: EditorLibraryEntry[]): void {
        this.library = entries;
        this.captureCount = entries.length;
        // Other modules read the library from the record.
        this.record.library = entries;
    }

    makeVideoBar(): void {
        this.videoBarMade = true;
    }

    setHint(text: string, shown = false): void {
        this.hint = text;
        this.hintShown = shown;
    }

    // Toasts ------------------------------------------------------------------------------------

    get toast(): string {
        return this.toasts.text ?? '';
    }

    showToast(text: string): void {
        this.toasts.show(text);
    }

    hideToast(): void {
        this.toasts.hide();
    }

    // Colour and size ------------------------------------------------------------------------------

    setAnnotationSize(size: number): void {
        this.annotationSize = clampedSize(size);
    }

    setAnnotationColour(colour: string): void {
        this.annotationColour = normaliseHexColour(colour) ?? this.annotationColour;
    }

    setCreationStyle(style: Partial<Pick<EditorState, 'shapeSilhouette' | 'textTreatment' | 'obscureStyle' | 'textFontFamily'>>): void {
        Object.assign(this, style);
    }

    // Part of a pick: the colour becomes current and shows on the target annotation at once.
    pickColour(colour: string): void {
        this.setAnnotationColour(colour);
        const picked = this.annotationColour;
        if (this.canvas?.restyleTarget((node) => setAnnotationColour(node, picked)))
            this.pickChanged = true;
    }

    // The end of a pick: one commit when it changed an annotation, and the colour remembered.
    endColourPick(): void {
        const used = this.pickChanged;
        this.pickChanged = false;
        if (used)
            this.canvas?.commit();
        this.rememberColour(this.annotationColour, used);
    }

    rememberColour(colour: string, used: boolean): void {
        this.colours.remember(colour, used);
        this.remembered = this.colours.list;
    }

    // The size slider while it moves: shown on the target annotation, not committed.
    resizeLive(size: number): void {
        this.setAnnotationSize(size);
        const chosen = this.annotationSize;
        if (this.canvas?.restyleTarget((node) => setAnnotationSize(node, chosen)))
            this.sizeChanged = true;
    }

    // The slider released, or a size command: applied, committed and stored.
    commitSize(size: number): void {
        this.resizeLive(size);
        if (this.sizeChanged)
            this.canvas?.commit();
        this.sizeChanged = false;
        store(SIZE_KEY, String(this.annotationSize));
    }

    stepSize(step: number): void {
        this.commitSize(this.annotationSize + step);
    }

    chooseTextFont(family: string): void {
        this.setCreationStyle({ textFontFamily: family });
        this.canvas?.setSelectedTextFont(family);
    }

    describeSelectedNumber(text: string): void {
        this.canvas?.describeSelectedNumber(text);
    }

    // Interface scale ------------------------------------------------------------------------------

    // The stored scale put in force when the editor starts; no toast.
    applyUiScale(): void {
        if (hasNativeHost())
            postNativeCommand({ a: 'uiScale', scale: this.uiScale });
        else
            activeRuntime().root.style.setProperty('zoom', String(this.uiScale));
        this.canvas?.refit();
    }

    changeUiScale(steps: number): void {
        this.uiScale = steppedUiScale(this.uiScale, steps);
        store(UI_SCALE_KEY, String(this.uiScale));
        this.applyUiScale();
        this.showToast(uiScaleToast(this.uiScale));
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

    armEffect(name: string): void {
        this.canvas?.armEffect(name);
    }

    // `zoom:` and `kenBurns:` confirm, preview and remove.
    cameraCommand(action: string): void {
        this.canvas?.cameraCommand(action);
    }

    moveCameraSlider(slider: CameraSlider, text: string, released: boolean): void {
        this.canvas?.moveCameraSlider(slider, text, released);
    }

    editPresentation(edit: PresentationEdit): void {
        this.canvas?.editPresentation(edit);
    }

    // What an export of the shown still animates, for the export payloads; null before the canvas.
    stillAnimation(): ReturnType<AnnotationCanvas['animationExport']> | null {
        return this.canvas?.animationExport() ?? null;
    }

    exportView(): ReturnType<AnnotationCanvas['exportView']> {
        return this.canvas?.exportView() ?? null;
    }

    applyPresentationToAll(): Promise<void> {
        return this.canvas?.applyPresentationToAll() ?? Promise.resolve();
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
