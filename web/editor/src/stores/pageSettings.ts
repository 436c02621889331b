import type { EditorBootstrap } from '../model/bootstrap';
import { CloudAccount } from './cloudAccount';
import type { EditorState } from './editorState';
import { FirstRunChecklist } from './firstRun';
import type { FrameState } from './frame';
import { SettingsScreen } from './settings';
import type { ShortcutRegistry } from './shortcutRegistry';

let current: PageSettings | null = null;

// The settings screen, the first-run checklist and the cloud account controller of one editor
// page, made together since each reads the others.
export class PageSettings {
    readonly account: CloudAccount;
    readonly screen: SettingsScreen;
    readonly checklist: FirstRunChecklist;

    constructor(record: EditorBootstrap, readonly frame: FrameState, registry: ShortcutRegistry, editor: EditorState) {
        this.account = new CloudAccount(record, {
            toast: (text) => frame.toast(text),
            setExperimentalTools: (enabled) => editor.setExperimentalToolsEnabled(enabled),
        });
        this.screen = new SettingsScreen(record, frame, this.account, registry, () => editor.library[editor.currentCapture]);
        this.checklist = new FirstRunChecklist(record, () => frame.setupShown || (frame.settingsOpen && this.screen.section === 'setup'));
    }

    // Listens to the host and the page until the returned function is called.
    start(): () => void {
        const stops = [this.account.listen(), this.screen.start(), this.checklist.start()];
        this.account.wire();
        current = this;
        return () => {
            if (current === this)
                current = null;
            stops.forEach((stop) => stop());
        };
    }
}

// The page's cloud account controller, for the parts of the page that share captures.
export function pageCloudAccount(): CloudAccount {
    if (!current)
        throw new Error('Velmox settings are not started');
    return current.account;
}
