// Shortcut texts: how a key press is written, how two texts compare, and how a text is shown.
//
// A stored chord is the modifier glyphs in the order ⌃ ⌥ ⇧ ⌘ followed by the key; a sequence is
// two chords with one space between them ("G B"). On Linux ⌘ is Ctrl, ⌥ Alt, ⇧ Shift and ⌃ Super.

export const MINUS_SIGN = '\u2212';

const MODIFIER_ORDER = ['⌃', '⌥', '⇧', '⌘'] as const;

// Keys that only modify another; pressed alone they give no chord.
export const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'Super', 'Hyper', 'OS', 'CapsLock', 'NumLock', 'Fn']);

// Super (⌃) arrives as its own key in WebKitGTK, later keys carrying no flag for it.
export const SUPER_KEYS = new Set(['Super', 'Meta', 'OS']);

const NAMED_KEYS: Record<string, string> = {
    ' ': 'Space',
    Spacebar: 'Space',
    ArrowDown: '↓',
    ArrowLeft: '←',
    ArrowRight: '→',
    ArrowUp: '↑',
    Backspace: '⌫',
    Delete: '⌫',
    Enter: '↩',
    Escape: 'Esc',
    Esc: 'Esc',
    PageDown: 'PgDn',
    PageUp: 'PgUp',
    Tab: 'Tab',
};

// What a key event gives the reader; a DOM KeyboardEvent has all of it.
export interface KeyPress {
    key: string;
    code?: string;
    ctrlKey: boolean;
    altKey: boolean;
    shiftKey: boolean;
    metaKey: boolean;
}

function isLetterOrDigit(text: string): boolean {
    return /^[\p{L}\p{N}]$/u.test(text);
}

function keyText(press: KeyPress): string {
    const digit = /^Digit(\d)$/.exec(press.code ?? '');
    // The layout gives "%" for Shift-5; the stored defaults name the digit.
    if (digit && press.shiftKey)
        return digit[1];
    const named = NAMED_KEYS[press.key];
    if (named)
        return named;
    if (press.key === '=' && press.ctrlKey)
        return '+';
    if (press.key === '-')
        return MINUS_SIGN;
    if ([...press.key].length === 1)
        return press.key.toUpperCase();
    return press.key;
}

// The chord a key press gives, or null for a modifier key alone. `superHeld` says whether a
// Super key is down as tracked from its own events.
export function readChord(press: KeyPress, superHeld = false): string | null {
    if (MODIFIER_KEYS.has(press.key) || press.key === 'Dead' || press.key === 'Unidentified' || press.key === '')
        return null;
    const key = keyText(press);
    const shiftShown = press.shiftKey && (isLetterOrDigit(key) || [...key].length > 1);
    let glyphs = '';
    if (press.metaKey || superHeld)
        glyphs += '⌃';
    if (press.altKey)
        glyphs += '⌥';
    if (shiftShown)
        glyphs += '⇧';
    if (press.ctrlKey)
        glyphs += '⌘';
    return glyphs + key;
}

// The held modifiers of a press as glyphs, for a recorder waiting for the key.
export function heldModifiers(press: KeyPress, superHeld = false): string {
    const held = [press.metaKey || superHeld, press.altKey, press.shiftKey, press.ctrlKey];
    return MODIFIER_ORDER.filter((_, index) => held[index]).join('');
}

// Whether Super is held: Chromium reports it on every key as metaKey, WebKitGTK only as the
// key's own press and release.
export class SuperKeyTracker {
    held = false;

    note(type: 'keydown' | 'keyup', key: string): void {
        if (SUPER_KEYS.has(key))
            this.held = type === 'keydown';
    }

    clear(): void {
        this.held = false;
    }
}

export function normaliseShortcut(text: string): string {
    return text.trim().replace(/-/g, MINUS_SIGN).replace(/\s+/g, ' ').toUpperCase();
}

export function sameShortcut(a: string, b: string): boolean {
    return normaliseShortcut(a) === normaliseShortcut(b);
}

// Equal, or one is a sequence that the other begins.
export function shortcutsConflict(a: string, b: string): boolean {
    const x = normaliseShortcut(a);
    const y = normaliseShortcut(b);
    if (x === '' || y === '')
        return false;
    return x === y || x.startsWith(`${y} `) || y.startsWith(`${x} `);
}

export function isSequence(text: string): boolean {
    return normaliseShortcut(text).includes(' ');
}

// Whether the chord holds Command, Control or Option, the modifiers that leave typing alone
// (⌃, ⌥ and ⌘, written as escapes since the build leaves regular expressions as they are and
// the built page is kept ASCII).
export function hasCommandModifier(chord: string): boolean {
    return /[\u2303\u2325\u2318]/.test(splitChord(chord).modifiers);
}

export function splitChord(chord: string): { modifiers: string; key: string } {
    let index = 0;
    const glyphs = [...chord];
    // A chord of only a glyph-like key ("⌫") has no modifiers.
    while (index < glyphs.length - 1 && (MODIFIER_ORDER as readonly string[]).includes(glyphs[index]))
        index += 1;
    return { modifiers: glyphs.slice(0, index).join(''), key: glyphs.slice(index).join('') };
}

// GTK's accelerator label names of the keys that the stored form writes differently.
const LABEL_KEYS: Record<string, string> = {
    Space: 'Space',
    '↓': 'Down',
    '←': 'Left',
    '→': 'Right',
    '↑': 'Up',
    '⌫': 'BackSpace',
    '↩': 'Return',
    Esc: 'Escape',
    PgDn: 'Page Down',
    PgUp: 'Page Up',
    [MINUS_SIGN]: '-',
};

// GTK writes modifiers in its own order, whatever order the glyphs stand in.
const LABEL_MODIFIERS: [string, string][] = [['⇧', 'Shift'], ['⌘', 'Ctrl'], ['⌥', 'Alt'], ['⌃', 'Super']];

function chordLabel(chord: string): string {
    const { modifiers, key } = splitChord(chord);
    const parts = LABEL_MODIFIERS.filter(([glyph]) => modifiers.includes(glyph)).map(([, name]) => name);
    parts.push(LABEL_KEYS[key] ?? key);
    return parts.join('+');
}

// Held modifiers as the user sees them while the key is still to come: "Shift+Ctrl+".
export function modifiersLabel(glyphs: string): string {
    return LABEL_MODIFIERS.filter(([glyph]) => glyphs.includes(glyph)).map(([, name]) => `${name}+`).join('');
}

// A shortcut as the user sees it on Linux, in the form of GTK's accelerator labels (as the
// native menu shows it): ⇧⌘K is "Shift+Ctrl+K", ⌃⇧4 "Shift+Super+4"; a sequence keeps its space.
export function shortcutLabel(text: string): string {
    return text.trim().split(/\s+/).filter(Boolean).map(chordLabel).join(' ');
}
