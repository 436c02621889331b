import type { ShortcutChange } from '../model/shortcutMap';
import { bootstrapRecord, postNativeCommand } from '../stores/runtime';
import { commandContext } from './actions';

// The preferences hold the whole map; the page keeps its own copy of them in step.
function saveOverrides(overrides: Record<string, string>): void {
    bootstrapRecord().preferences.editorShortcutOverrides = { ...overrides };
    postNativeCommand({ a: 'config', editorShortcutOverrides: overrides });
}

export function assignShortcut(id: string, shortcut: string): ShortcutChange {
    const change = commandContext().registry.setShortcut(id, shortcut);
    if (change.ok)
        saveOverrides(change.overrides);
    return change;
}

export function restoreShortcut(id: string): ShortcutChange {
    const change = commandContext().registry.resetShortcut(id);
    if (change.ok)
        saveOverrides(change.overrides);
    return change;
}

// The native menu turns its key equivalents off while the page records a shortcut.
export function announceShortcutRecording(active: boolean): void {
    postNativeCommand({ a: 'editorShortcutRecording', active });
}
