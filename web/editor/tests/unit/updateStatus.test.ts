import { describe, expect, it } from 'vitest';
import type { UpdateState } from '../../src/model/bootstrap';
import { updateStatus } from '../../src/model/updateStatus';

function state(phase: string, members: Partial<UpdateState> = {}): UpdateState {
    return { current: { version: '1.2.0', build: '120' }, available: null, phase, automaticallyDownloads: false, error: null, ...members };
}

const NEWER = { version: '1.3.0', build: '131' };

describe('updateStatus', () => {
    it.each([
        [state('unavailable'), 'Development builds do not connect to Velmox release feeds.', 'Unavailable', false, 'Release only', null],
        [state('idle'), 'Ready to check the signed Velmox release feed.', 'Not checked', false, 'Not checked yet', ['Check now', 'updateCheck']],
        [state('checking'), 'Checking the signed Velmox release feed…', 'Checking', false, 'Checking…', ['Checking…', null]],
        [state('current'), 'This computer has the newest available build.', 'Up to date', true, 'Not checked yet', ['Check again', 'updateCheck']],
        [state('available', { available: NEWER }), 'A newer signed build is ready to download.', 'Available', false, '1.3.0 · build 131',
            ['Download update', 'updateDownload']],
        [state('downloading', { available: NEWER }), 'Downloading, verifying, and preparing the new build…', 'Downloading', false,
            '1.3.0 · build 131', ['Downloading…', null]],
        [state('ready', { available: NEWER }), 'The new build is verified and ready to install.', 'Ready', true, '1.3.0 · build 131',
            ['Update and restart', 'updateInstall']],
        [state('error', { error: 'The feed is unreachable.' }), 'The feed is unreachable.', 'Needs attention', false, 'Check failed',
            ['Try again', 'updateCheck']],
        [state('error'), 'The update check failed. Try again.', 'Needs attention', false, 'Check failed', ['Try again', 'updateCheck']],
    ])('shows phase %#', (shown, description, badge, good, available, action) => {
        const status = updateStatus(shown);
        expect(status).toEqual({
            description, badge, good, availableBuild: available,
            action: action === null ? null : { label: action[0], command: action[1] },
        });
    });
});
