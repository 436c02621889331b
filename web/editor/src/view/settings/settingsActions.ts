import { when } from 'mobx';
import { registerActionOwner } from '../../commands/actions';
import type { SettingsSection } from '../../model/settingsValues';
import type { PageSettings } from '../../stores/pageSettings';
import { bootstrapRecord, dispatchPageEvent } from '../../stores/runtime';

// Starts the settings, the checklist and the cloud account, and claims their actions; a page
// opened for the settings shows them once the editor's first load has finished.
export function startSettings(settings: PageSettings, editorReady: () => boolean): () => void {
    const stops = [
        settings.start(),
        registerActionOwner('settings', () => settings.screen.open()),
        registerActionOwner('cloud:', (action) => {
            if (action === 'cloud:login' || action === 'cloud:logout')
                settings.account.beginAuth(action === 'cloud:login' ? 'login' : 'logout');
        }),
        when(editorReady, () => {
            if (bootstrapRecord().settings)
                settings.screen.open();
        }),
    ];
    return () => stops.forEach((stop) => stop());
}

export function finishSetup(settings: PageSettings): void {
    settings.checklist.finish();
    settings.frame.finishSetup();
}

// The modal checklist's way into the settings: setup is finished first.
export function openSettingsFromSetup(settings: PageSettings, section: SettingsSection): void {
    finishSetup(settings);
    settings.screen.open();
    dispatchPageEvent('velmox:settings-section', section);
}
