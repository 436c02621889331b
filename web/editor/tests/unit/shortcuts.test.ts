import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
    type KeyPress, normaliseShortcut, readChord, shortcutLabel, shortcutsConflict, SuperKeyTracker,
} from '../../src/model/shortcuts';
import { pageRoot } from './protocolFiles';

function press(key: string, modifiers: string = '', code?: string): KeyPress {
    return {
        key,
        code,
        ctrlKey: modifiers.includes('ctrl'),
        altKey: modifiers.includes('alt'),
        shiftKey: modifiers.includes('shift'),
        metaKey: modifiers.includes('meta'),
    };
}

describe('normaliseShortcut', () => {
    it.each([
        ['  ⌘s ', '⌘S'],
        ['g    b', 'G B'],
        ['⌘-', '⌘−'],
        ['\tesc\n', 'ESC'],
        ['', ''],
    ])('writes %j as %j', (text, expected) => {
        expect(normaliseShortcut(text)).toBe(expected);
    });
});

describe('shortcutsConflict', () => {
    it.each([
        ['⌘S', '⌘s', true],
        ['G', 'G B', true],
        ['g b', 'G', true],
        ['G B', 'G  b', true],
        ['G B', 'G S', false],
        // A chord that only begins with the same letter is not a prefix.
        ['G', 'GB', false],
        ['B', 'G B', false],
        ['⌘-', '⌘−', true],
        ['', 'G', false],
    ])('%j and %j: %s', (a, b, expected) => {
        expect(shortcutsConflict(a, b)).toBe(expected);
        expect(shortcutsConflict(b, a)).toBe(expected);
    });
});

describe('readChord', () => {
    it.each([
        // "=" with Command is written "+", and "-" is the minus sign with or without it.
        [press('=', 'ctrl'), '⌘+'],
        [press('=', ''), '='],
        [press('-', 'ctrl'), '⌘−'],
        [press('-', ''), '−'],
        [press('a', ''), 'A'],
        [press('S', 'shift ctrl'), '⇧⌘S'],
        // Shift stays only before a letter, a digit or a named key.
        [press('?', 'shift'), '?'],
        [press('+', 'shift ctrl'), '⌘+'],
        [press('ArrowDown', 'shift'), '↓'],
        [press('Tab', 'shift'), '⇧Tab'],
        [press('Home', 'shift'), '⇧Home'],
        [press('I', 'shift'), '⇧I'],
        // The layout gives "%" for Shift-5; the digit comes from the key's position.
        [press('%', 'shift ctrl', 'Digit5'), '⇧⌘5'],
        [press('$', 'shift meta', 'Digit4'), '⌃⇧4'],
        [press('5', 'ctrl', 'Digit5'), '⌘5'],
        [press(' ', ''), 'Space'],
        [press('Backspace', ''), '⌫'],
        [press('Delete', ''), '⌫'],
        [press('Enter', 'ctrl'), '⌘↩'],
        [press('Escape', ''), 'Esc'],
        [press('PageDown', ''), 'PgDn'],
        [press('PageUp', ''), 'PgUp'],
        [press('F5', 'alt'), '⌥F5'],
        [press('n', 'meta'), '⌃N'],
        [press('h', 'alt ctrl'), '⌥⌘H'],
        [press('f', 'meta ctrl'), '⌃⌘F'],
        [press('s', 'meta shift ctrl alt'), '⌃⌥⇧⌘S'],
        [press('Shift', 'shift'), null],
        [press('Control', 'ctrl'), null],
        [press('Super', ''), null],
        [press('Alt', 'alt'), null],
    ])('reads %j as %j', (event, expected) => {
        expect(readChord(event)).toBe(expected);
    });

    it('takes Super from its own key events until it is released or the window loses focus', () => {
        const tracker = new SuperKeyTracker();
        tracker.note('keydown', 'Super');
        expect(readChord(press('n'), tracker.held)).toBe('⌃N');
        expect(readChord(press('%', 'shift ctrl', 'Digit5'), tracker.held)).toBe('⌃⇧⌘5');
        tracker.note('keyup', 'Super');
        expect(readChord(press('n'), tracker.held)).toBe('N');
        for (const key of ['Meta', 'OS']) {
            tracker.note('keydown', key);
            expect(tracker.held).toBe(true);
            tracker.clear();
            expect(readChord(press('n'), tracker.held)).toBe('N');
        }
        tracker.note('keydown', 'Super');
        tracker.note('keydown', 'x');
        expect(tracker.held).toBe(true);
    });
});

describe('shortcutLabel', () => {
    let folder: string;
    let helper: string;

    beforeAll(() => {
        folder = mkdtempSync(join(tmpdir(), 'velmox-accel-'));
        helper = join(folder, 'label');
        const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/);
        execFileSync('cc', [join(pageRoot, 'tests/unit/gtkAcceleratorLabel.c'), '-o', helper, ...flags]);
    });

    afterAll(() => rmSync(folder, { recursive: true, force: true }));

    // Each stored chord beside the accelerator the native menu gives GTK for it.
    const table: [string, string][] = [
        ['⇧⌘K', '<Shift><Control>k'],
        ['⌃⇧4', '<Super><Shift>4'],
        ['⇧⌘5', '<Shift><Control>5'],
        ['⌥⌘H', '<Alt><Control>h'],
        ['⌃⌘F', '<Super><Control>f'],
        ['⌃⌥⇧⌘S', '<Super><Alt><Shift><Control>s'],
        ['⌘P', '<Control>p'],
        ['⌃N', '<Super>n'],
        ['⌘+', '<Control>plus'],
        ['⌘−', '<Control>minus'],
        ['⌘,', '<Control>comma'],
        ['⌘.', '<Control>period'],
        ['⌘↩', '<Control>Return'],
        ['⌫', 'BackSpace'],
        ['Esc', 'Escape'],
        ['Space', 'space'],
        ['↓', 'Down'],
        ['←', 'Left'],
        ['→', 'Right'],
        ['↑', 'Up'],
        ['PgDn', 'Page_Down'],
        ['PgUp', 'Page_Up'],
        ['⇧Tab', '<Shift>Tab'],
        ['Home', 'Home'],
        ['⌥F5', '<Alt>F5'],
        ['[', 'bracketleft'],
        ['?', 'question'],
        ['1', '1'],
        ['⇧I', '<Shift>i'],
    ];

    it('labels every chord as GTK labels its accelerator', () => {
        const gtk = execFileSync(helper, { input: table.map(([, accelerator]) => accelerator).join('\n') + '\n', encoding: 'utf8', env: { ...process.env, LC_ALL: 'C', LANG: 'C' } })
            .split('\n').slice(0, table.length);
        expect(table.map(([chord]) => shortcutLabel(chord))).toEqual(gtk);
    });

    it('labels each chord of a sequence apart', () => {
        expect(shortcutLabel('G B')).toBe('G B');
        expect(shortcutLabel('⇧⌘K ⌘S')).toBe('Shift+Ctrl+K Ctrl+S');
    });
});
