import type { FrameState } from '../stores/frame';
import { bootstrapRecord, postNativeCommand } from '../stores/runtime';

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
        settingsOpen: false,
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
        closeSettings: () => undefined,
    };
}
