import { action, makeObservable, observable } from 'mobx';
import type { EditorBootstrap } from '../model/bootstrap';

export type FrameDialog = 'colorScheme' | 'markdown' | 'agentContext' | 'protectedLink' | 'captureTitle';

// What the editor frame shows over the editor: the palette, one dialog at a time, the gallery
// and first-run setup.
export class FrameState {
    paletteOpen = false;
    dialog: FrameDialog | null = null;
    titleDialogText = '';
    schemeName: string;
    setupShown: boolean;
    galleryOpen: boolean;
    currentCapture: number;
    private focusBeforeDialog: HTMLElement | null = null;

    constructor(private readonly record: EditorBootstrap) {
        this.schemeName = record.preferences.colorScheme;
        this.setupShown = !record.onboardingCompleted && !record.demo && !record.settings;
        this.galleryOpen = record.gallery;
        this.currentCapture = record.startIndex;
        makeObservable<FrameState>(this, {
            paletteOpen: observable,
            dialog: observable,
            titleDialogText: observable,
            schemeName: observable,
            setupShown: observable,
            galleryOpen: observable,
            currentCapture: observable,
            openPalette: action,
            openDialog: action,
            closeDialog: action,
            setGalleryOpen: action,
            setCurrentCapture: action,
            chooseScheme: action,
            finishSetup: action,
        });
    }

    get captureCount(): number {
        return this.record.library.length;
    }

    openPalette(): void {
        this.paletteOpen = true;
    }

    openDialog(dialog: FrameDialog, titleText = ''): void {
        this.paletteOpen = false;
        const focused = document.activeElement;
        this.focusBeforeDialog = focused instanceof HTMLElement ? focused : null;
        this.titleDialogText = titleText;
        this.dialog = dialog;
    }

    closeDialog(): void {
        this.dialog = null;
        const previous = this.focusBeforeDialog;
        this.focusBeforeDialog = null;
        if (previous)
            requestAnimationFrame(() => {
                if (previous.isConnected)
                    previous.focus();
            });
    }

    setGalleryOpen(open: boolean): void {
        this.galleryOpen = open;
    }

    setCurrentCapture(index: number): void {
        this.currentCapture = index;
    }

    chooseScheme(name: string): void {
        this.schemeName = name;
        this.record.preferences.colorScheme = name;
    }

    finishSetup(): void {
        this.setupShown = false;
    }
}
