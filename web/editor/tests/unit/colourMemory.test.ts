import { describe, expect, it } from 'vitest';
import {
    ColourMemory, COLOURS_KEY, currentColour, LAST_COLOUR_KEY, loadRemembered, normaliseHexColour, rememberColour, type RememberedColour,
    themeDefaults,
} from '../../src/model/colourMemory';

// Base16 Default Dark's colours, as the editor root's properties give them.
const THEME: Record<string, string> = {
    '--base03': '#585858', '--base05': '#d8d8d8', '--base06': '#e8e8e8', '--base07': '#f8f8f8', '--base08': '#AB4642',
    '--base09': 'dc9656', '--base0a': ' #f7ca88 ', '--base0d': '#7cafc2', '--base0e': '#ba8baf', '--base0f': '#a16946',
};
const DEFAULTS = themeDefaults((name) => THEME[name] ?? '');

class MapStore {
    readonly items = new Map<string, string>();
    getItem(key: string): string | null {
        return this.items.get(key) ?? null;
    }
    setItem(key: string, value: string): void {
        this.items.set(key, value);
    }
}

const entry = (c: string, score: number, last: number, uses = 0): RememberedColour => ({ c, uses, score, last });

describe('remembered colours', () => {
    it.each([
        ['#FF3B30', '#ff3b30'],
        ['f00', '#ff0000'],
        ['#abc', '#aabbcc'],
        ['  #123456 ', '#123456'],
        ['#12345', null],
        ['red', null],
        ['#ff3b30ff', null],
        [42, null],
    ])('normalise %j to %j', (value, expected) => {
        expect(normaliseHexColour(value)).toBe(expected);
    });

    it('start from the theme colours in their order, dropping what is not a hex colour', () => {
        expect(DEFAULTS).toEqual(['#ab4642', '#dc9656', '#f7ca88', '#7cafc2', '#ba8baf', '#a16946', '#d8d8d8', '#e8e8e8', '#f8f8f8', '#585858']);
        expect(themeDefaults((name) => (name === '--base08' ? 'rgb(1 2 3)' : '#000'))).toEqual(['#000000']);
        const list = loadRemembered(null, DEFAULTS);
        expect(list.map((item) => item.c)).toEqual(DEFAULTS);
        expect(list.every((item) => item.uses === 0 && item.score === 0)).toBe(true);
    });

    it.each([
        ['unreadable text', '{not json', DEFAULTS[0]],
        ['an object instead of a list', '{"c":"#112233"}', DEFAULTS[0]],
    ])('treat %s as an empty list', (_, text, first) => {
        expect(loadRemembered(text, DEFAULTS)[0].c).toBe(first);
    });

    it('mend stored entries and keep the ten best', () => {
        const stored = JSON.stringify([
            { c: '112233', uses: 3, score: 2.5, last: 50 },
            { c: '#112233', uses: 9, score: 9, last: 60 },
            { c: 'nope', uses: 1, score: 1, last: 1 },
            { c: '#445566', uses: -2, score: -1, last: 'yesterday' },
            { c: '#778899', uses: 1, score: 0.5, last: 10 },
        ]);
        const list = loadRemembered(stored, DEFAULTS);
        expect(list).toHaveLength(10);
        expect(list.slice(0, 2)).toEqual([entry('#112233', 2.5, 50, 3), entry('#778899', 0.5, 10, 1)]);
        // Score 0: the stored entry's last of 0 ranks with the first default (last 0, minus its
        // position) above the other defaults.
        expect(list.slice(2, 4).map((item) => item.c).sort()).toEqual(['#445566', '#ab4642']);
        expect(list.find((item) => item.c === '#445566')).toEqual(entry('#445566', 0, 0, 0));
    });

    it('fade every score by 0.9, count a use only when the colour changed an annotation', () => {
        const list = [entry('#111111', 1, 5, 1), entry('#222222', 0.5, 4)];
        expect(rememberColour(list, '#222222', false, 100)).toEqual([entry('#111111', 0.9, 5, 1), entry('#222222', 0.45 + 0.25, 100)]);
        expect(rememberColour(list, '#222222', true, 100)).toEqual([entry('#222222', 1.45, 100, 1), entry('#111111', 0.9, 5, 1)]);
        expect(rememberColour(list, '#333333', false, 100).find((item) => item.c === '#333333')).toEqual(entry('#333333', 0.25, 100));
    });

    it('never hold more than ten, and keep the colour just picked', () => {
        let list = loadRemembered(null, DEFAULTS);
        for (let i = 0; i < 30; ++i)
            list = rememberColour(list, `#0000${i.toString(16).padStart(2, '0')}`, i % 2 === 0, 1000 + i);
        expect(list).toHaveLength(10);
        expect(list.map((item) => item.c)).toContain('#00001d');
    });

    it.each([
        ['the stored last colour', '#ABCDEF', [entry('#111111', 1, 9)], '#abcdef'],
        ['the most recent entry', 'oops', [entry('#111111', 1, 9), entry('#222222', 0, 20)], '#222222'],
        ['the first default', null, [], DEFAULTS[0]],
    ])('take %s as the current colour', (_, stored, list, expected) => {
        expect(currentColour(stored, list, DEFAULTS)).toBe(expected);
    });

    it('fall back to the built-in colour without theme or list', () => {
        expect(currentColour(null, [], [])).toBe('#ff453a');
    });

    it('write both keys after a pick and read them back', () => {
        const store = new MapStore();
        const memory = new ColourMemory(store, DEFAULTS, () => 500);
        memory.remember('#00FF00', false);
        expect(memory.current).toBe('#00ff00');
        expect(store.getItem(LAST_COLOUR_KEY)).toBe('#00ff00');
        const stored = JSON.parse(store.getItem(COLOURS_KEY)!) as RememberedColour[];
        expect(stored[0]).toEqual(entry('#00ff00', 0.25, 500));
        expect(stored).toHaveLength(10);
        const reopened = new ColourMemory(store, DEFAULTS);
        expect(reopened.current).toBe('#00ff00');
        expect(reopened.list[0]).toEqual(entry('#00ff00', 0.25, 500));
    });
});
