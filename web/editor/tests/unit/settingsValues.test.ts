import { describe, expect, it } from 'vitest';
import { COMMANDS, RESERVED_SHORTCUTS } from '../../src/model/commandTable';
import {
    clampLimit, featureFlag, lastPathComponent, neighbourSection, RETENTION_LIMITS, retentionFromTexts, retentionTexts,
    type ShortcutOwners, systemShortcutRefusal, templateValue,
} from '../../src/model/settingsValues';

describe('retention limits', () => {
    it.each([
        ['', RETENTION_LIMITS.entries, null],
        ['0', RETENTION_LIMITS.entries, 1],
        ['200000', RETENTION_LIMITS.entries, 100000],
        ['12.6', RETENTION_LIMITS.entries, 13],
        ['many', RETENTION_LIMITS.days, 1],
        ['40000', RETENTION_LIMITS.days, 36500],
        ['0.001', RETENTION_LIMITS.gigabytes, 0.01],
        ['9000', RETENTION_LIMITS.gigabytes, 8192],
        ['1.5', RETENTION_LIMITS.gigabytes, 1.5],
    ])('reads %j as %j', (text, limits, expected) => {
        expect(clampLimit(text, limits)).toBe(expected);
    });

    it('posts storage in bytes and writes the clamped values back', () => {
        // 0.01 × 1024³ = 10737418.24, rounded.
        expect(retentionFromTexts({ entries: '0', days: '', gigabytes: '0.001' })).toEqual({
            retention: { maxEntries: 1, maxAgeDays: null, maxBytes: 10737418 },
            texts: { entries: '1', days: '', gigabytes: '0.01' },
        });
    });

    it('shows stored bytes as gigabytes with two decimals', () => {
        expect(retentionTexts({ maxEntries: 500, maxAgeDays: null, maxBytes: 1610612736 }))
            .toEqual({ entries: '500', days: '', gigabytes: '1.50' });
    });
});

describe('templateValue', () => {
    it.each([
        ['  {app}  ', '{app}'],
        ['   ', null],
        ['', null],
        [`${'a'.repeat(1030)}`, 'a'.repeat(1024)],
    ])('keeps %j as %j', (text, expected) => {
        expect(templateValue(text)).toBe(expected);
    });
});

describe('featureFlag', () => {
    it.each([
        [{ assignments: { 'beta-updates': { value: true } } }, true],
        [{ assignments: { 'beta-updates': { value: { enabled: true } } } }, true],
        [{ assignments: { 'beta-updates': { value: 'true' } } }, false],
        [{ assignments: { 'beta-updates': { value: [true] } } }, false],
        [{ assignments: { 'beta-updates': { value: { enabled: 'true' } } } }, false],
        [{ assignments: { 'beta-updates': true } }, false],
        [{ assignments: [{ 'beta-updates': { value: true } }] }, false],
        [{ 'beta-updates': { value: true } }, false],
        [null, false],
    ])('reads %j as %j', (features, expected) => {
        expect(featureFlag(features, 'beta-updates')).toBe(expected);
    });
});

describe('lastPathComponent', () => {
    it.each([
        ['/home/u/Pictures/screenshots/', 'screenshots'],
        ['/home/u/Pictures/screenshots', 'screenshots'],
        ['~/Pictures//', 'Pictures'],
        ['/', ''],
        ['Desktop', 'Desktop'],
    ])('shows %j as %j', (path, expected) => {
        expect(lastPathComponent(path)).toBe(expected);
    });
});

describe('neighbourSection', () => {
    it.each([
        ['account', 1, 'filenames'],
        ['updates', 1, 'setup'],
        ['setup', -1, 'updates'],
    ] as const)('moves from %s by %i to %s', (section, step, expected) => {
        expect(neighbourSection(section, step)).toBe(expected);
    });
});

describe('systemShortcutRefusal', () => {
    const owners: ShortcutOwners = {
        reserved: RESERVED_SHORTCUTS,
        commands: COMMANDS.map((command) => ({ command, shortcuts: [command.shortcut, ...(command.alternateShortcuts ?? [])].filter((s) => s !== undefined) })),
        fields: [{ label: 'Record', shortcut: '⇧⌘6' }, { label: 'Library', shortcut: '⇧⌘4' }],
    };

    it.each([
        ['K', 'Use Ctrl, Super, or Alt in a system-wide shortcut.'],
        ['⇧K', 'Use Ctrl, Super, or Alt in a system-wide shortcut.'],
        ['⌘S', 'Ctrl+S is already assigned to Save a new copy.'],
        ['⌃P', 'Super+P is already assigned to Open command palette.'],
        ['⌘Q', 'Ctrl+Q is already assigned to Quit Velmox.'],
        ['⇧⌘6', 'Shift+Ctrl+6 is already assigned to Record.'],
        ['⇧⌘5', null],
        ['⌥⌘Return', null],
    ])('answers %j with %j', (chord, expected) => {
        expect(systemShortcutRefusal(chord, owners)).toBe(expected);
    });
});
