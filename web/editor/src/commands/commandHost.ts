import { flushSync } from 'react-dom';
import type { EditorState } from '../stores/editorState';
import type { FrameState } from '../stores/frame';
import { bootstrapRecord, postNativeCommand, rootElement } from '../stores/runtime';
import { registerActionOwner } from './actions';

// What the commands need of the editor around them. The frame answers for what exists before the
// canvas does; the editor's state takes over each member once it owns it.
export interface CommandHost {
    readonly ready: boolean;
    readonly isVideo: boolean;
    readonly currentCapture: number;
    readonly captureCount: number;
    readonly canUndo: boolean;
    readonly canRedo: boolean;
    readonly canDelete: boolean;
    readonly uploading: boolean;
    readonly signedIn: boolean;
    readonly experimentalTools: boolean;
    readonly settingsOpen: boolean;
    readonly colourPickerOpen: boolean;
    // Shows the capture at the index, 0 being the newest.
    showCapture(index: number): void;
    // Sets the tool without toggling it off.
    setTool(tool: string): void;
    openColourPicker(): void;
    hideColourPicker(): void;
    closeSettings(): void;
    // Puts the video bar's controls in the page at once, for a command that works them.
    makeVideoBar(): void;
}

// A capture shown by the frame asks the host for its picture; a recording plays from its file.
export function frameCommandHost(frame: FrameState): CommandHost {
    const entry = () => bootstrapRecord().library[frame.currentCapture];
    return {
        get ready() {
            return frame.ready;
        },
        get isVideo() {
            return entry()?.kind === 'video';
        },
        get currentCapture() {
            return frame.currentCapture;
        },
        get captureCount() {
            return frame.captureCount;
        },
        canUndo: false,
        canRedo: false,
        canDelete: false,
        uploading: false,
        get signedIn() {
            return bootstrapRecord().managedCloudConfigured;
        },
        experimentalTools: false,
        get settingsOpen() {
            return frame.settingsOpen;
        },
        colourPickerOpen: false,
        showCapture(index: number) {
            if (index < 0 || index >= frame.captureCount)
                return;
            frame.showCapture(index);
            const shown = entry();
            if (shown?.kind === 'still')
                postNativeCommand({ a: 'image', id: shown.id });
        },
        setTool: () => undefined,
        openColourPicker: () => undefined,
        hideColourPicker: () => undefined,
        // Through its own button, which saves before it closes.
        closeSettings: () => rootElement().querySelector<HTMLButtonElement>('#settingsBack')?.click(),
        makeVideoBar: () => undefined,
    };
}

// The editor once its canvas exists: the canvas shows captures (asking for their pictures itself)
// and answers for the tool, the history and the selection.
export function editorCommandHost(frame: FrameState, editor: EditorState): CommandHost {
    const standIn = frameCommandHost(frame);
    return {
        get ready() {
            return editor.ready;
        },
        get isVideo() {
            return editor.isVideo;
        },
        get currentCapture() {
            return editor.currentCapture;
        },
        get captureCount() {
            return editor.captureCount;
        },
        get canUndo() {
            return editor.canUndo;
        },
        get canRedo() {
            return editor.canRedo;
        },
        get canDelete() {
            return editor.canDelete;
        },
        get uploading() {
            return editor.uploading;
        },
        get signedIn() {
            return standIn.signedIn;
        },
        get experimentalTools() {
            return editor.experimentalToolsEnabled;
        },
        get settingsOpen() {
            return standIn.settingsOpen;
        },
        get colourPickerOpen() {
            return editor.colourPickerOpen;
        },
        showCapture: (index: number) => void editor.showCapture(index),
        // Choosing the active tool again would put the canvas back on Select.
        setTool: (tool: string) => {
            if (editor.activeTool !== tool)
                editor.chooseTool(tool);
        },
        openColourPicker: () => editor.setColourPickerOpen(true),
        hideColourPicker: () => editor.setColourPickerOpen(false),
        closeSettings: () => standIn.closeSettings(),
        makeVideoBar: () => flushSync(() => editor.makeVideoBar()),
    };
}

// The canvas's own actions; gives them up when called.
export function registerEditorActions(editor: EditorState): () => void {
    const suffix = (action: string, prefix: string) => action.slice(prefix.length);
    const stops = [
        registerActionOwner('tool:', (action) => editor.chooseTool(suffix(action, 'tool:'))),
        registerActionOwner('capture:open:', (action) => void editor.openCapture(suffix(action, 'capture:open:'))),
        registerActionOwner('undo', () => editor.undo()),
        registerActionOwner('redo', () => editor.redo()),
        registerActionOwner('delete', () => editor.deleteSelected()),
        registerActionOwner('deselect', () => editor.deselect()),
        registerActionOwner('crop:confirm', () => editor.applyCrop()),
        registerActionOwner('crop:reset', () => editor.resetCrop()),
        registerActionOwner('zoom:', (action) => editor.cameraCommand(action)),
        registerActionOwner('kenBurns:', (action) => editor.cameraCommand(action)),
        registerActionOwner('presentation:applyAll', () => void editor.applyPresentationToAll()),
    ];
    return () => stops.forEach((stop) => stop());
}
