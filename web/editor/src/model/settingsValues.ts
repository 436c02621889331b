// The settings screen's values as the preferences hold them: limits, conversions and the checks
// made before anything is posted.

import type { Retention } from './bootstrap';
import type { CommandDescriptor, ReservedShortcut } from './commandTable';
import { hasCommandModifier, shortcutLabel, shortcutsConflict } from './shortcuts';

export const SETTINGS_SECTIONS = [
    { id: 'setup', label: 'Setup' },
    { id: 'account', label: 'Account' },
    { id: 'filenames', label: 'Names' },
    { id: 'retention', label: 'Library' },
    { id: 'shortcuts', label: 'Shortcuts' },
    { id: 'updates', label: 'Update' },
] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number]['id'];
export const FIRST_SECTION: SettingsSection = 'account';

export function isSettingsSection(id: unknown): id is SettingsSection {
    return SETTINGS_SECTIONS.some((section) => section.id === id);
}

// The section `step` places away from `current`, wrapping at both ends.
export function neighbourSection(current: SettingsSection, step: 1 | -1): SettingsSection {
    const index = SETTINGS_SECTIONS.findIndex((section) => section.id === current);
    const count = SETTINGS_SECTIONS.length;
    return SETTINGS_SECTIONS[(index + step + count) % count].id;
}

export const TEMPLATE_LIMIT = 1024;

// Trimmed and cut to the limit; null when nothing is left, since the host would refuse it.
export function templateValue(text: string): string | null {
    const kept = Array.from(text.trim()).slice(0, TEMPLATE_LIMIT).join('').trim();
    return kept === '' ? null : kept;
}

export interface NumberLimits {
    min: number;
    max: number;
    whole: boolean;
}

export const RETENTION_LIMITS = {
    entries: { min: 1, max: 100000, whole: true },
    days: { min: 1, max: 36500, whole: true },
    gigabytes: { min: 0.01, max: 8192, whole: false },
} as const satisfies Record<string, NumberLimits>;

const GIBIBYTE = 1024 ** 3;

// A retention field as typed: blank is no limit; text that is no number takes the minimum.
export function clampLimit(text: string, limits: NumberLimits): number | null {
    if (text.trim() === '')
        return null;
    const parsed = Number(text.trim());
    const number = Number.isFinite(parsed) ? parsed : limits.min;
    const clamped = Math.min(limits.max, Math.max(limits.min, number));
    return limits.whole ? Math.round(clamped) : clamped;
}

export interface RetentionTexts {
    entries: string;
    days: string;
    gigabytes: string;
}

export function retentionTexts(retention: Retention): RetentionTexts {
    const text = (value: number | null) => value === null ? '' : String(value);
    return {
        entries: text(retention.maxEntries),
        days: text(retention.maxAgeDays),
        gigabytes: retention.maxBytes === null ? '' : (retention.maxBytes / GIBIBYTE).toFixed(2),
    };
}

// The limits to post and the field texts to show afterwards (clamped values written back).
export function retentionFromTexts(texts: RetentionTexts): { retention: Retention; texts: RetentionTexts } {
    const entries = clampLimit(texts.entries, RETENTION_LIMITS.entries);
    const days = clampLimit(texts.days, RETENTION_LIMITS.days);
    const gigabytes = clampLimit(texts.gigabytes, RETENTION_LIMITS.gigabytes);
    const text = (value: number | null) => value === null ? '' : String(value);
    return {
        retention: { maxEntries: entries, maxAgeDays: days, maxBytes: gigabytes === null ? null : Math.round(gigabytes * GIBIBYTE) },
        texts: { entries: text(entries), days: text(days), gigabytes: text(gigabytes) },
    };
}

export const EXPIRY_CHOICES = [
    { seconds: 0, label: 'Never' },
    { seconds: 3600, label: '1 hour' },
    { seconds: 86400, label: '24 hours' },
    { seconds: 604800, label: '7 days' },
    { seconds: 2592000, label: '30 days' },
    { seconds: 31536000, label: '1 year' },
] as const;

// A stored expiry the select cannot show reads as never.
export function expiryChoice(seconds: number | null | undefined): number {
    return EXPIRY_CHOICES.some((choice) => choice.seconds === seconds) ? seconds! : 0;
}

// A flag is on only for `assignments.F.value` true or {enabled: true}; every other shape is off,
// so a feature never turns on by accident of how the service wrote it.
export function featureFlag(features: unknown, name: string): boolean {
    const isObject = (value: unknown): value is Record<string, unknown> =>
        typeof value === 'object' && value !== null && !Array.isArray(value);
    if (!isObject(features) || !isObject(features.assignments))
        return false;
    const assignment = features.assignments[name];
    if (!isObject(assignment))
        return false;
    const { value } = assignment;
    return value === true || (isObject(value) && value.enabled === true);
}

export function lastPathComponent(path: string): string {
    const stripped = path.replace(/\/+$/, '');
    const pieces = stripped.split('/').filter((piece) => piece !== '');
    return pieces.length > 0 ? pieces[pieces.length - 1] : stripped;
}

export const SYSTEM_SHORTCUT_FIELDS = [
    { id: 'captureShortcut', label: 'Capture' },
    { id: 'recordShortcut', label: 'Record' },
    { id: 'galleryShortcut', label: 'Library' },
] as const;
export type SystemShortcutField = (typeof SYSTEM_SHORTCUT_FIELDS)[number]['id'];

export const SHORTCUT_WITHOUT_KEY = 'Use Ctrl, Super, or Alt in a shortcut.';
export const SHORTCUT_WITHOUT_MODIFIER = 'Use Ctrl, Super, or Alt in a system-wide shortcut.';

export interface ShortcutOwners {
    reserved: readonly ReservedShortcut[];
    // Each editor command with every shortcut it answers to.
    commands: readonly { command: CommandDescriptor; shortcuts: readonly string[] }[];
    // The other system-wide fields with their current texts.
    fields: readonly { label: string; shortcut: string }[];
}

// Why a chord cannot be a system-wide shortcut, or null when it can. A reserved shortcut is named
// before a command, and a command before another field.
export function systemShortcutRefusal(chord: string, owners: ShortcutOwners): string | null {
    if (!hasCommandModifier(chord))
        return SHORTCUT_WITHOUT_MODIFIER;
    const clash = (shortcut: string) => shortcutsConflict(chord, shortcut);
    const name = owners.reserved.find((entry) => clash(entry.shortcut))?.label
        ?? owners.commands.find((entry) => entry.shortcuts.some(clash))?.command.label
        ?? owners.fields.find((field) => clash(field.shortcut))?.label;
    if (name === undefined)
        return null;
    return `${shortcutLabel(chord)} is already assigned to ${name || 'another action'}.`;
}
