import { describe, expect, it } from 'vitest';
import { commandDisabled, commandOffered, firstSequencePrefix, keyGuideSections, type PaletteContext, sequenceContinuations } from '../../src/model/commandLists';
import { commandById, COMMANDS } from '../../src/model/commandTable';
import {
    effectiveShortcuts, findConflict, hydrateOverrides, resetConflict, resetShortcut, setShortcut,
} from '../../src/model/shortcutMap';

function command(id: string) {
    const found = commandById(id);
    if (!found)
        throw new Error(`no command ${id}`);
    return found;
}

describe('the command table', () => {
    it('holds 88 commands with unique ids, the generated groups at their places', () => {
        expect(COMMANDS).toHaveLength(88);
        expect(new Set(COMMANDS.map((c) => c.id)).size).toBe(88);
        const ids = COMMANDS.map((c) => c.id);
        expect(ids.slice(8, 11)).toEqual(['ui-scale-decrease', 'tool-select', 'tool-arrow']);
        expect(ids.slice(24, 26)).toEqual(['tool-presentation', 'crop-reset']);
        expect(ids.slice(36, 38)).toEqual(['obscure-pixelate', 'obscure-blur']);
        expect(ids.slice(43, 51)).toEqual([
            'effect-bounceGlow', 'effect-spiralGrow', 'effect-screenBounce', 'effect-confettiBurst', 'effect-cornerExpand',
            'effect-screenFill', 'effect-remove', 'set-title',
        ]);
        expect(ids.slice(-7)).toEqual(['video-grayscale', 'cursor-off', 'cursor-pointer', 'cursor-spotlight', 'cursor-beacon', 'cursor-size', 'cursor-colour']);
        expect(COMMANDS.every((c) => c.videoOnly === (c.section === 'Video'))).toBe(true);
    });

    it.each([
        ['tool-select', { label: 'Select tool', section: 'Edit', shortcut: 'V', action: 'tool:select', keywords: 'select move resize rotate arrange' }],
        ['tool-kenBurns', { label: 'Ken Burns tool', section: 'Effects', shortcut: 'U', keywords: 'camera crop zoom pan animate motion gif' }],
        ['tool-crop', { section: 'Markup', shortcut: 'K', keywords: 'draw annotate crop' }],
        ['obscure-solid', { label: 'Redact: Solid bar (safe)', section: 'Style', shortcut: '3', action: 'obscure:solid', keywords: 'redact privacy hide solid' }],
        ['effect-bounceGlow', { label: 'Bounce + glow', section: 'Effects', shortcut: 'G B', action: 'effect:bounceGlow', keywords: 'animate motion bounceGlow' }],
        ['video-format-gif', { label: 'Export as GIF', description: 'Set the recording output format to GIF', action: 'video:format:gif', videoOnly: true }],
        ['command-palette', { shortcut: '⌘P', alternateShortcuts: ['⌃P'] }],
        ['upload-protected', { shortcut: '⌃⌘S', alternateShortcuts: ['⌃⇧⌘S'] }],
        ['cloud-logout', { description: 'Revoke this computer’s session and keep local captures' }],
    ])('builds %s', (id, expected) => {
        expect(command(id)).toMatchObject(expected);
    });
});

describe('findConflict', () => {
    it.each([
        // Esc is both commands' default; neither changed, so they may share it.
        ['deselect', 'Esc', {}, null],
        ['dismiss-panel', 'Esc', {}, null],
        ['deselect', 'Esc', { 'dismiss-panel': 'F2' }, null],
        ['key-guide', 'Esc', {}, 'deselect'],
        ['undo', '⌘A', {}, 'native-select-all'],
        ['undo', '⌘a', {}, 'native-select-all'],
        ['save', '⌘V', {}, 'native-paste'],
        ['colour', 'G', {}, 'effect-bounceGlow'],
        ['colour', 'G B', {}, 'effect-bounceGlow'],
        ['effect-remove', 'G B', {}, 'effect-bounceGlow'],
        ['colour', 'F2', {}, null],
        ['colour', 'V', {}, 'tool-select'],
        ['colour', 'V', { 'tool-select': 'F3' }, null],
        ['colour', 'F3', { 'tool-select': 'F3' }, 'tool-select'],
        // The palette's alternate counts until the palette is given its own shortcut.
        ['colour', '⌃P', {}, 'command-palette'],
        ['colour', '⌃P', { 'command-palette': 'F4' }, null],
        ['colour', '⌘−', {}, 'ui-scale-decrease'],
        ['colour', '⌘-', {}, 'ui-scale-decrease'],
    ])('%s given %j under %j collides with %s', (id, shortcut, overrides, expected) => {
        expect(findConflict(command(id), shortcut, overrides)?.id ?? null).toBe(expected);
    });

    it('names the reserved entry by its label', () => {
        expect(setShortcut({}, 'undo', '⌘A')).toEqual({ ok: false, conflict: { id: 'native-select-all', label: 'Select All' } });
    });
});

describe('setShortcut and resetShortcut', () => {
    it('stores a change, and a shortcut equal to the default as no override', () => {
        const changed = setShortcut({}, 'colour', 'F2');
        expect(changed).toEqual({ ok: true, overrides: { colour: 'F2' } });
        expect(setShortcut({ colour: 'F2' }, 'colour', ' c ')).toEqual({ ok: true, overrides: {} });
        expect(effectiveShortcuts(command('colour'), { colour: 'F2' })).toEqual(['F2']);
        expect(effectiveShortcuts(command('command-palette'), {})).toEqual(['⌘P', '⌃P']);
    });

    it('refuses an unknown command with the first command of the table', () => {
        expect(setShortcut({}, 'nothing', 'F2')).toEqual({ ok: false, conflict: { id: 'command-palette', label: 'Open command palette' } });
    });

    it('refuses a reset while another override holds the default', () => {
        const overrides = { colour: 'F2', 'weight-up': 'C' };
        expect(resetConflict(overrides, 'colour')).toEqual({ id: 'weight-up', label: 'Make annotation thicker' });
        expect(resetShortcut(overrides, 'colour')).toEqual({ ok: false, conflict: { id: 'weight-up', label: 'Make annotation thicker' } });
        expect(resetShortcut({ colour: 'F2' }, 'colour')).toEqual({ ok: true, overrides: {} });
        expect(resetConflict({ 'set-title': 'F2' }, 'set-title')).toBeNull();
    });
});

describe('hydrateOverrides', () => {
    it.each([
        ['keeps a real change', { colour: 'F2' }, { colour: 'F2' }],
        ['drops an unknown id', { nothing: 'F2', colour: 'F2' }, { colour: 'F2' }],
        ['drops an override equal to the default', { colour: ' c', save: '⌘S' }, {}],
        ['drops an empty shortcut and a non-text one', { colour: '  ', save: 5 }, {}],
        ['drops a reserved shortcut', { colour: '⌘Q' }, {}],
        ['drops an override that takes another command\'s default', { colour: 'V' }, {}],
        ['drops both of two overrides that collide', { colour: 'F2', 'set-title': 'F2 X' }, {}],
        ['keeps an override once the default it takes has moved', { colour: 'V', 'tool-select': 'F3' }, { colour: 'V', 'tool-select': 'F3' }],
        ['drops whatever is not a map', 'F2', {}],
    ])('%s', (_, stored, expected) => {
        expect(hydrateOverrides(stored)).toEqual(expected);
    });
});

describe('command lists', () => {
    const ready: PaletteContext = {
        galleryOpen: false, ready: true, isVideo: false, atOldest: false, atNewest: false, canUndo: true, canRedo: true, canDelete: true,
        uploading: false, signedIn: false, experimentalTools: false,
    };

    it.each([
        ['save', {}, false],
        ['save', { galleryOpen: true }, true],
        ['settings', { galleryOpen: true }, false],
        ['save', { ready: false }, true],
        ['capture:still', { ready: false }, false],
        ['settings', { ready: false }, true],
        ['older', { atOldest: true }, true],
        ['newer', { atNewest: true }, true],
        ['newer', { atOldest: true }, false],
        ['undo', { canUndo: false }, true],
        ['delete', { canDelete: false }, true],
        ['tool:crop', { isVideo: true }, true],
        ['crop:reset', { isVideo: true }, true],
        ['upload:metadata', { uploading: true }, true],
        ['upload', { uploading: true }, true],
        ['upload:protected', { uploading: true }, false],
        ['cloud:login', { signedIn: true }, true],
        ['cloud:logout', {}, true],
        ['cloud:logout', { signedIn: true, ready: false }, false],
    ])('%s under %j is disabled: %s', (action, change, expected) => {
        expect(commandDisabled(action, { ...ready, ...change })).toBe(expected);
    });

    it('offers video commands only for a recording and shapes only with the feature', () => {
        const offered = (context: { isVideo: boolean; experimentalTools: boolean }) => COMMANDS.filter((c) => commandOffered(c, context)).length;
        expect(offered({ isVideo: false, experimentalTools: false })).toBe(88 - 23 - 1);
        expect(offered({ isVideo: true, experimentalTools: true })).toBe(88);
    });

    it('finds what follows a sequence prefix', () => {
        const rest = sequenceContinuations(COMMANDS, 'g').map(({ command, rest }) => `${rest} ${command.label}`);
        expect(rest).toEqual(['B Bounce + glow', 'S Spiral repeat + grow', 'D 90s screen bounce', 'C Confetti explosion',
            'E Expand to corners', 'F Pop until filled', 'X Remove effect']);
        expect(sequenceContinuations(COMMANDS, 'B')).toEqual([]);
        expect(firstSequencePrefix(COMMANDS)).toBe('G');
        expect(firstSequencePrefix(COMMANDS.filter((c) => c.section !== 'Effects'))).toBeNull();
    });

    it('groups the key guide by section without video commands or the word tool', () => {
        const sections = keyGuideSections(COMMANDS);
        expect(sections.map((s) => s.section)).toEqual(['Navigate', 'Markup', 'Edit', 'Style', 'Effects', 'Output', 'View']);
        expect(sections[0].rows.map((row) => row.keys)).toEqual(['⌃N', 'H', 'L', 'J / K', 'G G', 'G', 'PgUp / PgDn']);
        expect(sections[2].rows.slice(0, 2)).toEqual([{ keys: 'V', label: 'Select' }, { keys: '⌘Z', label: 'Undo' }]);
        expect(sections.flatMap((s) => s.rows).some((row) => row.label.endsWith(' tool'))).toBe(false);
    });
});
