// The user's shortcut overrides over the command table: which shortcuts a command answers to,
// which entry a proposed shortcut collides with, and the checked changes to the map.

import { COMMANDS, type CommandDescriptor, RESERVED_SHORTCUTS } from './commandTable';
import { normaliseShortcut, sameShortcut, shortcutsConflict } from './shortcuts';

export type ShortcutOverrides = Readonly<Record<string, string>>;

// What a shortcut collides with: another command or a shortcut the native menu keeps.
export interface ShortcutConflict {
    id: string;
    label: string;
}

export type ShortcutChange = { ok: true; overrides: Record<string, string> } | { ok: false; conflict: ShortcutConflict };

function hasOverride(overrides: ShortcutOverrides, id: string): boolean {
    return Object.prototype.hasOwnProperty.call(overrides, id);
}

export function effectiveShortcut(command: CommandDescriptor, overrides: ShortcutOverrides): string | undefined {
    return hasOverride(overrides, command.id) ? overrides[command.id] : command.shortcut;
}

// The override alone when there is one, else the default and its alternates.
export function effectiveShortcuts(command: CommandDescriptor, overrides: ShortcutOverrides): string[] {
    if (hasOverride(overrides, command.id))
        return [overrides[command.id]];
    return [command.shortcut, ...(command.alternateShortcuts ?? [])].filter((s): s is string => s !== undefined);
}

function conflictOf(command: { id: string; label: string }): ShortcutConflict {
    return { id: command.id, label: command.label };
}

// The entry that shortcut `proposed` for `command` collides with under `overrides`, or null.
// Two commands may share a default (Esc both deselects and closes panels) as long as neither
// has been changed.
export function findConflict(command: CommandDescriptor, proposed: string, overrides: ShortcutOverrides,
    commands: readonly CommandDescriptor[] = COMMANDS): ShortcutConflict | null {
    const isDefault = command.shortcut !== undefined && sameShortcut(proposed, command.shortcut);
    const candidates = isDefault ? [command.shortcut!, ...(command.alternateShortcuts ?? [])] : [proposed];
    const collides = (shortcut: string) => candidates.some((candidate) => shortcutsConflict(candidate, shortcut));
    const reserved = RESERVED_SHORTCUTS.find((entry) => collides(entry.shortcut));
    if (reserved)
        return conflictOf(reserved);
    for (const other of commands) {
        if (other.id === command.id)
            continue;
        if (isDefault && other.shortcut !== undefined && sameShortcut(other.shortcut, proposed) && !hasOverride(overrides, other.id))
            continue;
        if (effectiveShortcuts(other, overrides).some(collides))
            return conflictOf(other);
    }
    return null;
}

// The overrides kept from the preferences: known commands, a real change from the default, and
// no collision with any other command under the kept set.
export function hydrateOverrides(stored: unknown, commands: readonly CommandDescriptor[] = COMMANDS): Record<string, string> {
    const kept: Record<string, string> = {};
    if (typeof stored !== 'object' || stored === null)
        return kept;
    for (const [id, shortcut] of Object.entries(stored)) {
        const command = commands.find((c) => c.id === id);
        if (!command || typeof shortcut !== 'string' || normaliseShortcut(shortcut) === '')
            continue;
        if (command.shortcut !== undefined && sameShortcut(shortcut, command.shortcut))
            continue;
        kept[id] = shortcut.trim();
    }
    const result: Record<string, string> = {};
    for (const [id, shortcut] of Object.entries(kept)) {
        const command = commands.find((c) => c.id === id)!;
        if (findConflict(command, shortcut, kept, commands) === null)
            result[id] = shortcut;
    }
    return result;
}

export function setShortcut(overrides: ShortcutOverrides, id: string, shortcut: string,
    commands: readonly CommandDescriptor[] = COMMANDS): ShortcutChange {
    const command = commands.find((c) => c.id === id);
    if (!command)
        return { ok: false, conflict: conflictOf(commands[0]) };
    const conflict = findConflict(command, shortcut, overrides, commands);
    if (conflict)
        return { ok: false, conflict };
    const next = { ...overrides };
    if (command.shortcut !== undefined && sameShortcut(shortcut, command.shortcut))
        delete next[id];
    else
        next[id] = shortcut.trim();
    return { ok: true, overrides: next };
}

// The command whose override now holds this command's default, which blocks a reset.
export function resetConflict(overrides: ShortcutOverrides, id: string,
    commands: readonly CommandDescriptor[] = COMMANDS): ShortcutConflict | null {
    const command = commands.find((c) => c.id === id);
    if (!command?.shortcut)
        return null;
    const without = { ...overrides };
    delete without[id];
    return findConflict(command, command.shortcut, without, commands);
}

export function resetShortcut(overrides: ShortcutOverrides, id: string,
    commands: readonly CommandDescriptor[] = COMMANDS): ShortcutChange {
    const conflict = resetConflict(overrides, id, commands);
    if (conflict)
        return { ok: false, conflict };
    const next = { ...overrides };
    delete next[id];
    return { ok: true, overrides: next };
}
