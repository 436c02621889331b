import { action, makeObservable, observable, reaction } from 'mobx';
import type { EditorBootstrap } from '../model/bootstrap';
import { onNativeEvent, postNativeCommand } from './runtime';

export const PERMISSION_POLL_MS = 1000;

// The first-run checklist's state, shared by the modal and the settings' Setup section. While
// either shows it and capture is not allowed yet, the permission is asked about every second, so
// a grant given in the system's settings is noticed without a restart.
export class FirstRunChecklist {
    granted: boolean;
    saveDirectory: string;
    connected: boolean;
    requesting = false;

    constructor(private readonly record: EditorBootstrap, private readonly isActive: () => boolean) {
        this.granted = record.screenRecordingGranted;
        this.saveDirectory = record.saveDirectory;
        this.connected = record.managedCloudConfigured;
        makeObservable<FirstRunChecklist, 'permissionAnswered'>(this, {
            granted: observable,
            saveDirectory: observable,
            connected: observable,
            requesting: observable,
            allowAccess: action,
            permissionAnswered: action,
        });
    }

    start(): () => void {
        let timer: ReturnType<typeof setInterval> | undefined;
        const stopPolling = () => {
            clearInterval(timer);
            timer = undefined;
        };
        const stops = [
            onNativeEvent('screenPermission', (granted: boolean) => this.permissionAnswered(granted)),
            onNativeEvent('saveLocation', action((path: string) => {
                this.saveDirectory = path;
                this.record.saveDirectory = path;
            })),
            onNativeEvent('cloudAuth', action((ok: boolean) => {
                this.connected = ok;
            })),
            reaction(() => this.isActive() && !this.granted, (polling) => {
                stopPolling();
                if (!polling)
                    return;
                postNativeCommand({ a: 'screenPermission' });
                timer = setInterval(() => postNativeCommand({ a: 'screenPermission' }), PERMISSION_POLL_MS);
            }, { fireImmediately: true }),
            stopPolling,
        ];
        return () => stops.forEach((stop) => stop());
    }

    get essentialsReady(): boolean {
        return this.granted;
    }

    allowAccess(): void {
        this.requesting = true;
        if (!postNativeCommand({ a: 'screenPermission', request: true }))
            this.requesting = false;
    }

    // Stores that setup is done; without a host nothing is stored, so the checklist shows again.
    finish(): void {
        if (postNativeCommand({ a: 'config', onboardingCompleted: true }))
            this.record.onboardingCompleted = true;
    }

    chooseSaveLocation(): void {
        postNativeCommand({ a: 'chooseSaveLocation' });
    }

    resetSaveLocation(): void {
        postNativeCommand({ a: 'resetSaveLocation' });
    }

    private permissionAnswered(granted: boolean): void {
        this.granted = granted;
        this.record.screenRecordingGranted = granted;
        this.requesting = false;
    }
}
