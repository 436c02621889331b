import { action, computed, makeObservable, observable } from 'mobx';
import { COMMANDS, type CommandDescriptor } from '../model/commandTable';
import {
    effectiveShortcut, effectiveShortcuts, hydrateOverrides, resetConflict, resetShortcut, setShortcut, type ShortcutChange,
    type ShortcutConflict,
} from '../model/shortcutMap';
import { isSequence, type KeyPress, readChord, sameShortcut } from '../model/shortcuts';

// The page's one table of commands with the user's shortcut overrides; the palette, the key
// guide, the keyboard dispatcher, the shortcut editor and the tooltips all read it.
export class ShortcutRegistry {
    overrides: Record<string, string> = {};

    constructor(private readonly table: readonly CommandDescriptor[] = COMMANDS) {
        makeObservable<ShortcutRegistry, 'apply'>(this, {
            overrides: observable.ref,
            commands: computed,
            hydrate: action,
            apply: action,
        });
    }

    hydrate(stored: unknown): void {
        this.overrides = hydrateOverrides(stored, this.table);
    }

    // The table with each command's effective shortcut.
    get commands(): CommandDescriptor[] {
        return this.table.map((command) => {
            const shortcut = effectiveShortcut(command, this.overrides);
            if (shortcut === command.shortcut)
                return command;
            return { ...command, shortcut };
        });
    }

    command(id: string): CommandDescriptor | undefined {
        return this.commands.find((command) => command.id === id);
    }

    shortcutFor(id: string): string | undefined {
        const command = this.table.find((c) => c.id === id);
        return command && effectiveShortcut(command, this.overrides);
    }

    shortcutForAction(actionName: string): string | undefined {
        const command = this.table.find((c) => c.action === actionName);
        return command && effectiveShortcut(command, this.overrides);
    }

    // Whether the key press gives one of the command's effective shortcuts; a sequence never
    // matches a single press.
    eventMatches(id: string, press: KeyPress, superHeld = false): boolean {
        const command = this.table.find((c) => c.id === id);
        const chord = readChord(press, superHeld);
        if (!command || chord === null)
            return false;
        return effectiveShortcuts(command, this.overrides).some((shortcut) => !isSequence(shortcut) && sameShortcut(shortcut, chord));
    }

    setShortcut(id: string, shortcut: string): ShortcutChange {
        return this.apply(setShortcut(this.overrides, id, shortcut, this.table));
    }

    resetShortcut(id: string): ShortcutChange {
        return this.apply(resetShortcut(this.overrides, id, this.table));
    }

    resetConflict(id: string): ShortcutConflict | null {
        return resetConflict(this.overrides, id, this.table);
    }

    isOverridden(id: string): boolean {
        return Object.prototype.hasOwnProperty.call(this.overrides, id);
    }

    private apply(change: ShortcutChange): ShortcutChange {
        if (change.ok)
            this.overrides = change.overrides;
        return change;
    }
}
