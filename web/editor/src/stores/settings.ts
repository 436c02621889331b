import { action, makeObservable, observable, reaction } from 'mobx';
import type { EditorBootstrap, EditorLibraryEntry, UpdateState } from '../model/bootstrap';
import { RESERVED_SHORTCUTS } from '../model/commandTable';
import { displayNamePreview, filenamePreview } from '../model/namePreview';
import {
    expiryChoice, FIRST_SECTION, isSettingsSection, neighbourSection, retentionFromTexts, type RetentionTexts, retentionTexts,
    type SettingsSection, SHORTCUT_WITHOUT_KEY, SYSTEM_SHORTCUT_FIELDS, type SystemShortcutField, systemShortcutRefusal,
    templateValue,
} from '../model/settingsValues';
import { effectiveShortcuts } from '../model/shortcutMap';
import { splitChord } from '../model/shortcuts';
import type { CloudAccount } from './cloudAccount';
import type { FrameState } from './frame';
import { dispatchPageEvent, onNativeEvent, postNativeCommand, rootElement } from './runtime';
import type { ShortcutRegistry } from './shortcutRegistry';

export const SETTINGS_PANEL_ID = 'settings';
export type UpdateChannel = 'stable' | 'beta';

function focusedElement(): HTMLElement | null {
    const focused = document.activeElement;
    return focused instanceof HTMLElement ? focused : null;
}

// The settings screen's state: the preference fields as the user edits them, the section shown,
// and the updater's state. Every change of a field saves all of them with one `config`.
export class SettingsScreen {
    section: SettingsSection = FIRST_SECTION;
    filenameTemplate: string;
    displayNameTemplate: string;
    includeWindowTitles: boolean;
    retention: RetentionTexts;
    notifications: boolean;
    shareExpirationSeconds: number;
    shortcuts: Record<SystemShortcutField, string>;
    updateState: UpdateState;
    betaAccess = false;
    updateChannel: UpdateChannel;
    screenshotDirectory: string;
    // The moment the previews are computed for: the opening of the screen, renewed while typing.
    previewTime = new Date();
    private focusBeforeOpening: HTMLElement | null = null;

    constructor(
        private readonly record: EditorBootstrap,
        private readonly frame: FrameState,
        private readonly account: CloudAccount,
        private readonly registry: ShortcutRegistry,
        private readonly shownCapture: () => EditorLibraryEntry | undefined,
    ) {
        const preferences = record.preferences;
        this.filenameTemplate = preferences.filenameTemplate;
        this.displayNameTemplate = preferences.displayNameTemplate;
        this.includeWindowTitles = preferences.includeWindowTitles;
        this.retention = retentionTexts(preferences.retention);
        this.notifications = preferences.notifications;
        this.shareExpirationSeconds = expiryChoice(preferences.shareExpirationSeconds);
        this.shortcuts = {
            captureShortcut: preferences.captureShortcut,
            recordShortcut: preferences.recordShortcut,
            galleryShortcut: preferences.galleryShortcut,
        };
        this.updateState = record.updateState;
        this.updateChannel = preferences.updateChannel === 'beta' ? 'beta' : 'stable';
        this.screenshotDirectory = record.screenshotDirectory;
        makeObservable<SettingsScreen, 'betaAccessChanged'>(this, {
            section: observable,
            filenameTemplate: observable,
            displayNameTemplate: observable,
            includeWindowTitles: observable,
            retention: observable.ref,
            notifications: observable,
            shareExpirationSeconds: observable,
            shortcuts: observable.ref,
            updateState: observable.ref,
            betaAccess: observable,
            updateChannel: observable,
            screenshotDirectory: observable,
            previewTime: observable.ref,
            open: action,
            close: action,
            selectSection: action,
            stepSection: action,
            editTemplate: action,
            editRetention: action,
            setIncludeWindowTitles: action,
            setNotifications: action,
            setShareExpiration: action,
            takeShortcut: action,
            setAutomaticDownloads: action,
            chooseChannel: action,
            setUpdateState: action,
            setScreenshotDirectory: action,
            betaAccessChanged: action,
            save: action,
        });
    }

    get shown(): boolean {
        return this.frame.settingsOpen;
    }

    // Listens to the host and the page; returns the function that stops.
    start(): () => void {
        const root = rootElement();
        const onSection = (event: Event) => {
            const id = (event as CustomEvent<unknown>).detail;
            if (isSettingsSection(id))
                this.selectSection(id);
        };
        const onBetaAccess = (event: Event) => this.betaAccessChanged((event as CustomEvent<unknown>).detail === true);
        root.addEventListener('velmox:settings-section', onSection);
        root.addEventListener('velmox:beta-update-access', onBetaAccess);
        const stops = [
            onNativeEvent('updateState', (state: UpdateState) => this.setUpdateState(state)),
            onNativeEvent('screenshotDirectory', (path: string) => this.setScreenshotDirectory(path)),
            // Each time the Update section comes into view on a build that has not checked yet.
            reaction(() => this.shown && this.section === 'updates', (active) => {
                if (active && this.updateState.phase === 'idle')
                    postNativeCommand({ a: 'updateCheck' });
            }),
            () => root.removeEventListener('velmox:settings-section', onSection),
            () => root.removeEventListener('velmox:beta-update-access', onBetaAccess),
        ];
        return () => stops.forEach((stop) => stop());
    }

    get filenamePreview(): string {
        return filenamePreview(this.filenameTemplate, this.shownCapture() ?? {}, this.previewTime);
    }

    get displayNamePreview(): string {
        return displayNamePreview(this.displayNameTemplate, this.shownCapture() ?? {}, this.previewTime);
    }

    open(): void {
        if (this.shown)
            return;
        this.focusBeforeOpening = focusedElement();
        this.previewTime = new Date();
        this.frame.setSettingsOpen(true);
        if (this.account.connected)
            this.account.beginShareSettings('load');
    }

    close(): void {
        if (!this.shown)
            return;
        this.save();
        this.frame.setSettingsOpen(false);
        postNativeCommand({ a: 'editorShortcutRecording', active: false });
        dispatchPageEvent('velmox:panel-closed', SETTINGS_PANEL_ID);
        const focus = this.focusBeforeOpening;
        this.focusBeforeOpening = null;
        // After the panel has left the page, so its own focus handling has finished.
        requestAnimationFrame(() => {
            if (focus?.isConnected)
                focus.focus();
        });
    }

    selectSection(section: SettingsSection): void {
        this.section = section;
    }

    stepSection(step: 1 | -1): SettingsSection {
        this.section = neighbourSection(this.section, step);
        return this.section;
    }

    // Typing only refreshes the preview; leaving the field saves.
    editTemplate(field: 'filenameTemplate' | 'displayNameTemplate', text: string): void {
        this[field] = text;
        this.previewTime = new Date();
    }

    editRetention(field: keyof RetentionTexts, text: string): void {
        this.retention = { ...this.retention, [field]: text };
    }

    setIncludeWindowTitles(on: boolean): void {
        this.includeWindowTitles = on;
        this.save();
    }

    setNotifications(on: boolean): void {
        this.notifications = on;
        this.save();
    }

    // The upload code reads the expiry from the record, so it follows the select at once.
    setShareExpiration(seconds: number): void {
        this.shareExpirationSeconds = expiryChoice(seconds);
        if (this.shareExpirationSeconds === 0)
            delete this.record.preferences.shareExpirationSeconds;
        else
            this.record.preferences.shareExpirationSeconds = this.shareExpirationSeconds;
        this.save();
    }

    // A chord read from a key press in a system-wide field (null when the key gives none). Returns
    // whether the field took it.
    takeShortcut(field: SystemShortcutField, chord: string | null): boolean {
        if (chord === null) {
            this.frame.toast(SHORTCUT_WITHOUT_KEY);
            return false;
        }
        const { modifiers, key } = splitChord(chord);
        const text = key === '↩' ? `${modifiers}Return` : chord;
        const refusal = systemShortcutRefusal(text, {
            reserved: RESERVED_SHORTCUTS,
            commands: this.registry.commands.map((command) => ({ command, shortcuts: effectiveShortcuts(command, this.registry.overrides) })),
            fields: SYSTEM_SHORTCUT_FIELDS.filter(({ id }) => id !== field).map(({ id, label }) => ({ label, shortcut: this.shortcuts[id] })),
        });
        if (refusal !== null) {
            this.frame.toast(refusal);
            return false;
        }
        this.shortcuts = { ...this.shortcuts, [field]: text };
        this.record.preferences[field] = text;
        this.save();
        return true;
    }

    setAutomaticDownloads(enabled: boolean): void {
        this.updateState = { ...this.updateState, automaticallyDownloads: enabled };
        postNativeCommand({ a: 'updateAutomaticDownloads', enabled });
    }

    chooseChannel(channel: UpdateChannel): void {
        this.updateChannel = channel;
        this.record.preferences.updateChannel = channel;
        postNativeCommand({ a: 'config', updateChannel: channel });
    }

    runUpdateAction(command: 'updateCheck' | 'updateDownload' | 'updateInstall'): void {
        postNativeCommand({ a: command });
    }

    chooseScreenshotDirectory(): void {
        postNativeCommand({ a: 'chooseScreenshotDirectory' });
    }

    resetScreenshotDirectory(): void {
        postNativeCommand({ a: 'resetScreenshotDirectory' });
    }

    setUpdateState(state: UpdateState): void {
        this.updateState = state;
        this.record.updateState = state;
    }

    setScreenshotDirectory(path: string): void {
        this.screenshotDirectory = path;
        this.record.screenshotDirectory = path;
    }

    private betaAccessChanged(access: boolean): void {
        this.betaAccess = access;
        if (!access && this.updateChannel === 'beta')
            this.chooseChannel('stable');
    }

    // Posts every preference field; nothing while a template is empty, since the host would
    // refuse the whole change. Retention limits are clamped and shown as clamped.
    save(): void {
        const filenameTemplate = templateValue(this.filenameTemplate);
        const displayNameTemplate = templateValue(this.displayNameTemplate);
        if (filenameTemplate === null || displayNameTemplate === null)
            return;
        const { retention, texts } = retentionFromTexts(this.retention);
        this.retention = texts;
        const members = {
            filenameTemplate,
            displayNameTemplate,
            retention,
            notifications: this.notifications,
            shareExpirationSeconds: this.shareExpirationSeconds,
            includeWindowTitles: this.includeWindowTitles,
            ...this.shortcuts,
        };
        Object.assign(this.record.preferences, { filenameTemplate, displayNameTemplate, retention, notifications: this.notifications,
            includeWindowTitles: this.includeWindowTitles });
        postNativeCommand({ a: 'config', ...members });
    }
}
