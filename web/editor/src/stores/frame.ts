import { action, makeObservable, observable } from 'mobx';
import type { EditorBootstrap } from '../model/bootstrap';
import type { ColorScheme } from '../model/colorSchemes';
import { postNativeCommand } from './runtime';
import { applyColorScheme } from './theme';
import { returnFocus } from './focus';

export type FrameDialog = 'colorScheme' | 'markdown' | 'agentContext' | 'protectedLink' | 'captureTitle';

export const TOAST_MS = 4000;

// The editor's one toast: the frame, the canvas and every panel show their messages here. The
// text goes 4000 ms after the last message.
export class Toasts {
    text: string | null = null;
    private timer: ReturnType<typeof setTimeout> | undefined;

    constructor() {
        makeObservable<Toasts>(this, { text: observable, show: action, hide: action });
    }

    show(text: string): void {
        this.text = text;
        clearTimeout(this.timer);
        this.timer = setTimeout(() => this.hide(), TOAST_MS);
    }

    hide(): void {
        clearTimeout(this.timer);
        this.text = null;
    }
}

function focusedElement(): HTMLElement | null {
    const focused = document.activeElement;
    return focused instanceof HTMLElement ? focused : null;
}

// What the editor frame shows over the editor: the palette, one dialog at a time, the gallery,
// first-run setup, the key guide, a pending key sequence and the toast.
export class FrameState {
    ready = false;
    paletteOpen = false;
    keyGuideOpen = false;
    pendingPrefix: string | null = null;
    dialog: FrameDialog | null = null;
    titleDialogText = '';
    schemeName: string;
    setupShown: boolean;
    galleryOpen: boolean;
    settingsOpen = false;
    currentCapture: number;
    private focusBeforeDialog: HTMLElement | null = null;
    private focusBeforePalette: HTMLElement | null = null;
    private focusBeforeKeyGuide: HTMLElement | null = null;

    constructor(private readonly record: EditorBootstrap, readonly toasts = new Toasts()) {
        this.schemeName = record.preferences.colorScheme;
        this.setupShown = !record.onboardingCompleted && !record.demo && !record.settings;
        this.galleryOpen = record.gallery;
        this.currentCapture = record.startIndex;
        makeObservable<FrameState>(this, {
            ready: observable,
            paletteOpen: observable,
            keyGuideOpen: observable,
            pendingPrefix: observable,
            dialog: observable,
            titleDialogText: observable,
            schemeName: observable,
            setupShown: observable,
            galleryOpen: observable,
            settingsOpen: observable,
            currentCapture: observable,
            setReady: action,
            openPalette: action,
            closePalette: action,
            setKeyGuideOpen: action,
            setPendingPrefix: action,
            toast: action,
            showCapture: action,
            openDialog: action,
            closeDialog: action,
            setGalleryOpen: action,
            setSettingsOpen: action,
            setCurrentCapture: action,
            chooseScheme: action,
            finishSetup: action,
        });
    }

    get captureCount(): number {
        return this.record.library.length;
    }

    setReady(): void {
        this.ready = true;
    }

    openPalette(): void {
        if (this.paletteOpen)
            return;
        this.focusBeforePalette = focusedElement();
        this.paletteOpen = true;
    }

    // Focus goes back to where it was before the palette opened.
    closePalette(): void {
        if (!this.paletteOpen)
            return;
        this.paletteOpen = false;
        returnFocus(this.focusBeforePalette);
        this.focusBeforePalette = null;
    }

    setKeyGuideOpen(open: boolean): void {
        if (open === this.keyGuideOpen)
            return;
        this.keyGuideOpen = open;
        if (open) {
            this.focusBeforeKeyGuide = focusedElement();
        } else {
            returnFocus(this.focusBeforeKeyGuide);
            this.focusBeforeKeyGuide = null;
        }
    }

    setPendingPrefix(prefix: string | null): void {
        this.pendingPrefix = prefix;
    }

    get toastText(): string | null {
        return this.toasts.text;
    }

    toast(text: string): void {
        this.toasts.show(text);
    }

    // Shows the capture at the index (0 is the newest); nothing happens outside the library.
    showCapture(index: number): void {
        if (index < 0 || index >= this.captureCount)
            return;
        this.currentCapture = index;
    }

    // A dialog chosen from the palette returns focus to where it was before the palette.
    openDialog(dialog: FrameDialog, titleText = ''): void {
        this.focusBeforeDialog = this.paletteOpen ? this.focusBeforePalette : focusedElement();
        this.paletteOpen = false;
        this.focusBeforePalette = null;
        this.titleDialogText = titleText;
        this.dialog = dialog;
    }

    closeDialog(): void {
        this.dialog = null;
        returnFocus(this.focusBeforeDialog);
        this.focusBeforeDialog = null;
    }

    setGalleryOpen(open: boolean): void {
        this.galleryOpen = open;
    }

    // The settings screen in place of the editor; the screen's own store opens and closes it.
    setSettingsOpen(open: boolean): void {
        this.settingsOpen = open;
    }

    setCurrentCapture(index: number): void {
        this.currentCapture = index;
    }

    // The scheme colours the editor at once, and every later editor window through the stored
    // preference.
    chooseScheme(root: HTMLElement, scheme: ColorScheme): void {
        applyColorScheme(root, scheme);
        this.schemeName = scheme.name;
        this.record.preferences.colorScheme = scheme.name;
        this.closeDialog();
        postNativeCommand({ a: 'config', colorScheme: scheme.name });
    }

    finishSetup(): void {
        this.setupShown = false;
    }
}
