// What the Update section shows for each phase of the updater.

import type { ApplicationBuild, UpdateState } from './bootstrap';

export type UpdateAction = { label: string; command: 'updateCheck' | 'updateDownload' | 'updateInstall' | null };

export interface UpdateStatus {
    description: string;
    badge: string;
    // Shown as a good state, as a connected account is.
    good: boolean;
    availableBuild: string;
    // Null: no button (development builds).
    action: UpdateAction | null;
}

const DESCRIPTIONS: Record<string, [description: string, badge: string]> = {
    unavailable: ['Development builds do not connect to Velmox release feeds.', 'Unavailable'],
    idle: ['Ready to check the signed Velmox release feed.', 'Not checked'],
    checking: ['Checking the signed Velmox release feed…', 'Checking'],
    current: ['This computer has the newest available build.', 'Up to date'],
    available: ['A newer signed build is ready to download.', 'Available'],
    downloading: ['Downloading, verifying, and preparing the new build…', 'Downloading'],
    ready: ['The new build is verified and ready to install.', 'Ready'],
    error: ['The update check failed. Try again.', 'Needs attention'],
};

export function buildText(build: ApplicationBuild): string {
    return `${build.version} · build ${build.build}`;
}

function availableBuild(state: UpdateState): string {
    if (state.available)
        return buildText(state.available);
    switch (state.phase) {
        case 'checking':
            return 'Checking…';
        case 'error':
            return 'Check failed';
        case 'unavailable':
            return 'Release only';
        default:
            return 'Not checked yet';
    }
}

function actionFor(phase: string): UpdateAction | null {
    switch (phase) {
        case 'unavailable':
            return null;
        case 'available':
            return { label: 'Download update', command: 'updateDownload' };
        case 'ready':
            return { label: 'Update and restart', command: 'updateInstall' };
        case 'checking':
            return { label: 'Checking…', command: null };
        case 'downloading':
            return { label: 'Downloading…', command: null };
        case 'idle':
            return { label: 'Check now', command: 'updateCheck' };
        case 'error':
            return { label: 'Try again', command: 'updateCheck' };
        default:
            return { label: 'Check again', command: 'updateCheck' };
    }
}

export function updateStatus(state: UpdateState): UpdateStatus {
    const [description, badge] = DESCRIPTIONS[state.phase] ?? DESCRIPTIONS.error;
    return {
        description: state.phase === 'error' && state.error ? state.error : description,
        badge,
        good: state.phase === 'current' || state.phase === 'ready',
        availableBuild: availableBuild(state),
        action: actionFor(state.phase),
    };
}
