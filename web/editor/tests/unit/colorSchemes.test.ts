import { describe, expect, it } from 'vitest';
import gogh from '../../data/gogh.json';
import {
    BUILT_IN_SCHEME, colorSchemeItems, colorSchemes, contrast, derivedColors, expandSchemeRow, mix, schemeByName, textColors,
} from '../../src/model/colorSchemes';
import { filterItems, stepIndex } from '../../src/model/searchList';

const rows = gogh as string[][];

describe('scheme list', () => {
    it('puts the built-in scheme before every palette row, in the data order', () => {
        expect(colorSchemes()[0]).toBe(BUILT_IN_SCHEME);
        expect(colorSchemes().slice(1).map((scheme) => scheme.name)).toEqual(rows.map((row) => row[0]));
    });

    it('keeps the data sorted by name, byte-wise and ignoring case alike', () => {
        const names = rows.map((row) => row[0]);
        expect([...names].sort()).toEqual(names);
        expect([...names].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase(), 'en'))).toEqual(names);
    });

    it('refuses a malformed row', () => {
        expect(() => expandSchemeRow(['Broken', 'dim', ...rows[0].slice(2)])).toThrow('Malformed colour scheme row Broken');
        expect(() => expandSchemeRow(rows[0].slice(0, 20))).toThrow();
    });
});

describe('schemeByName', () => {
    it.each([
        ['DRACULA', 'Dracula'],
        ['solarized light', 'Solarized Light'],
        ['Rosé Pine Dawn', 'Rosé Pine Dawn'],
        ['No Such Scheme', 'Velmox'],
        // Missing from the data: they fall back as any unknown name does.
        ['Agave', 'Velmox'],
        ['Vaporwave Control Room', 'Velmox'],
        ['', 'Velmox'],
        [undefined, 'Velmox'],
    ])('finds %s as %s', (name, expected) => {
        expect(schemeByName(name).name).toBe(expected);
    });
});

describe('derived colours', () => {
    it('derives the built-in scheme', () => {
        expect(derivedColors(BUILT_IN_SCHEME)).toMatchObject({
            '--base00': '#181818',
            '--base01': '#272727',
            '--base04': '#9e9e9e',
            '--base06': '#dddddd',
            '--base09': '#AB4642',
            // Normal and bright blue are equal; the normal one wins the tie.
            '--base0d': '#7CAFC2',
            '--primary-foreground': '#000000',
        });
    });

    it('mixes a light scheme towards black', () => {
        const day = schemeByName('3024 Day');
        expect(day.variant).toBe('light');
        expect(derivedColors(day)['--base06']).toBe(mix('#4A4543', '#000000', 0.12));
        expect(derivedColors(day)['--base06']).toBe('#413d3b');
    });

    it('picks the brighter variant when it contrasts more with the background', () => {
        // Dracula's normal blue #9B6BDF loses to the bright #BD93F9 on #282A36.
        expect(derivedColors(schemeByName('Dracula'))['--base0d']).toBe('#BD93F9');
    });

    it.each([
        ['#000000', '#FFFFFF', 0.5, '#808080'],
        ['#181818', '#D8D8D8', 0.08, '#272727'],
        ['#FFFFFF', '#000000', 1, '#000000'],
    ])('mix(%s, %s, %d) is %s', (a, b, t, expected) => {
        expect(mix(a, b, t)).toBe(expected);
    });

    it('writes white text on a dark accent', () => {
        const scheme = { ...BUILT_IN_SCHEME, colors: BUILT_IN_SCHEME.colors.map((c, i) => (i === 4 || i === 12 ? '#1A237E' : c)) };
        expect(derivedColors(scheme)['--primary-foreground']).toBe('#FFFFFF');
    });
});

describe('text colours', () => {
    // Where neither black nor white reaches it (a mid-grey background), the text takes the one
    // that comes closest.
    it('read at 4.5:1 on the background, the panels and the lines of every scheme, or as well as text can', () => {
        const bases = ['--base00', '--base01', '--base02'];
        const faint = colorSchemes().flatMap((scheme) => {
            const derived = derivedColors(scheme);
            const worst = (colour: string) => Math.min(...bases.map((base) => contrast(colour, derived[base])));
            const best = Math.min(4.5, Math.max(worst('#000000'), worst('#FFFFFF')));
            return Object.entries(textColors(derived)).filter(([, colour]) => worst(colour) < best).map(([role]) => `${scheme.name} ${role}`);
        });
        expect(faint).toEqual([]);
    });

    it('keep a colour that already reads, and darken the faint strong text of a light scheme no more than needed', () => {
        const velmox = textColors(derivedColors(BUILT_IN_SCHEME));
        expect(velmox['--text-body']).toBe('#D8D8D8');
        expect(velmox['--text-strong']).toBe('#F8F8F8');
        const day = derivedColors(schemeByName('3024 Day'));
        const strong = textColors(day)['--text-strong'];
        expect(day['--base07']).toBe('#A5A2A2');
        expect(contrast(strong, day['--base02'])).toBeGreaterThanOrEqual(4.5);
        expect(contrast(strong, day['--base02'])).toBeLessThan(5.5);
    });
});

describe('scheme search', () => {
    const items = colorSchemeItems('Dracula');
    const names = (query: string) => filterItems(items, query).map((item) => item.label);
    const light = rows.filter((row) => row[1] === 'light').map((row) => row[0]);
    const dark = ['Velmox', ...rows.filter((row) => row[1] === 'dark').map((row) => row[0])];

    it('lists exactly the dark schemes for "dark", the built-in one included', () => {
        expect(names('dark')).toEqual(dark);
    });

    it('lists the light rows and the dark ones whose names hold the letters for "light"', () => {
        const expected = colorSchemes().filter((s) => s.variant === 'light' || s.name.toLowerCase().includes('light')).map((s) => s.name);
        expect(names('light')).toEqual(expected);
        expect(expected.filter((name) => !light.includes(name))).toEqual(['Blue Moon Light', 'City Lights', 'Frontend Delight', 'Twilight']);
        expect(expected).toHaveLength(light.length + 4);
    });

    it.each([
        ['current', ['Dracula']],
        ['  GRUVBOX   dark ', ['Gruvbox Dark', 'Gruvbox Material Dark']],
        // Plain "Gruvbox" is a light palette in the collection.
        ['gruvbox light', ['Gruvbox', 'Gruvbox Material Light']],
        ['no-such-scheme', []],
    ])('finds %j', (query, expected) => {
        expect(names(query)).toEqual(expected);
    });

    it('matches everything for an empty query', () => {
        expect(names('   ')).toHaveLength(colorSchemes().length);
    });

    it.each([
        [0, 1, 3, 1],
        [2, 1, 3, 0],
        [0, -1, 3, 2],
        [0, 1, 0, -1],
    ])('steps from %d by %d through %d items to %d', (index, step, length, expected) => {
        expect(stepIndex(index, step, length)).toBe(expected);
    });
});
