import { describe, expect, it } from 'vitest';
import type { KeyPress } from '../../src/model/shortcuts';
import { ShortcutRegistry } from '../../src/stores/shortcutRegistry';

function press(key: string, modifiers = ''): KeyPress {
    return { key, ctrlKey: modifiers.includes('ctrl'), altKey: modifiers.includes('alt'), shiftKey: modifiers.includes('shift'), metaKey: modifiers.includes('meta') };
}

describe('ShortcutRegistry', () => {
    it.each([
        // The palette answers its default and its alternate until it is given its own shortcut.
        [{}, 'command-palette', press('p', 'ctrl'), true],
        [{}, 'command-palette', press('p', 'meta'), true],
        [{ 'command-palette': 'F1' }, 'command-palette', press('p', 'meta'), false],
        [{ 'command-palette': 'F1' }, 'command-palette', press('F1'), true],
        [{}, 'dismiss-panel', press('Escape'), true],
        [{}, 'ui-scale-increase', press('=', 'ctrl'), true],
        // A sequence never matches a single press.
        [{}, 'effect-bounceGlow', press('g'), false],
        [{}, 'older', press('p', 'meta'), false],
        [{}, 'nothing', press('p', 'ctrl'), false],
    ])('under %j %s matches the press: %s', (overrides, id, event, expected) => {
        const registry = new ShortcutRegistry();
        registry.hydrate(overrides);
        expect(registry.eventMatches(id, event)).toBe(expected);
    });

    it('reads Super held from its own key as the Control glyph', () => {
        const registry = new ShortcutRegistry();
        expect(registry.eventMatches('command-palette', press('p'), true)).toBe(true);
    });

    it('gives every reader the effective shortcuts and keeps them after each change', () => {
        const registry = new ShortcutRegistry();
        registry.hydrate({ colour: 'F2', undo: '⌘Q' });
        expect(registry.overrides).toEqual({ colour: 'F2' });
        expect(registry.shortcutFor('colour')).toBe('F2');
        expect(registry.shortcutForAction('colour')).toBe('F2');
        expect(registry.shortcutFor('older')).toBeUndefined();
        expect(registry.command('colour')?.shortcut).toBe('F2');
        expect(registry.setShortcut('older', '⌘B')).toEqual({ ok: true, overrides: { colour: 'F2', older: '⌘B' } });
        expect(registry.isOverridden('older')).toBe(true);
        expect(registry.setShortcut('newer', '⌘B')).toEqual({ ok: false, conflict: { id: 'older', label: 'Older capture' } });
        expect(registry.resetShortcut('colour')).toEqual({ ok: true, overrides: { older: '⌘B' } });
        expect(registry.commands.find((c) => c.id === 'colour')?.shortcut).toBe('C');
    });
});
