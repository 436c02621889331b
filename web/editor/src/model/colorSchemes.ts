// The palettes' rows stay text until a scheme other than the built-in one is asked for: the
// page's first frame mostly shows the built-in one, and reading some 350 rows as the page loads
// costs it several milliseconds.
import goghText from '../../data/gogh.json?raw';

export type SchemeVariant = 'light' | 'dark';

export interface ColorScheme {
    name: string;
    variant: SchemeVariant;
    // Sixteen "#RRGGBB" texts in ANSI order, normal then bright.
    colors: string[];
    background: string;
    foreground: string;
    cursor: string;
}

export const BUILT_IN_SCHEME: ColorScheme = {
    name: 'Velmox',
    variant: 'dark',
    colors: [
        '#181818', '#AB4642', '#A1B56C', '#F7CA88', '#7CAFC2', '#BA8BAF', '#86C1B9', '#D8D8D8',
        '#585858', '#AB4642', '#A1B56C', '#F7CA88', '#7CAFC2', '#BA8BAF', '#86C1B9', '#F8F8F8',
    ],
    background: '#181818',
    foreground: '#D8D8D8',
    cursor: '#F8F8F8',
};

// One compact row per palette: name, variant, sixteen colours, background, foreground, cursor.
export function expandSchemeRow(row: readonly string[]): ColorScheme {
    if (row.length !== 21 || (row[1] !== 'light' && row[1] !== 'dark'))
        throw new Error(`Malformed colour scheme row ${row[0] ?? ''}`);
    return {
        name: row[0],
        variant: row[1],
        colors: row.slice(2, 18),
        background: row[18],
        foreground: row[19],
        cursor: row[20],
    };
}

let schemes: { list: readonly ColorScheme[]; byName: Map<string, ColorScheme> } | null = null;

function readSchemes() {
    if (!schemes) {
        const list = [BUILT_IN_SCHEME, ...(JSON.parse(goghText) as string[][]).map(expandSchemeRow)];
        schemes = { list, byName: new Map(list.map((scheme) => [scheme.name.toLocaleLowerCase(), scheme])) };
    }
    return schemes;
}

// Every scheme in list order: the built-in one, then the palettes.
export function colorSchemes(): readonly ColorScheme[] {
    return readSchemes().list;
}

export function schemeByName(name: string | null | undefined): ColorScheme {
    if (!name || name === BUILT_IN_SCHEME.name)
        return BUILT_IN_SCHEME;
    return readSchemes().byName.get(name.toLocaleLowerCase()) ?? BUILT_IN_SCHEME;
}

function channels(color: string): [number, number, number] {
    const value = parseInt(color.slice(1, 7), 16);
    return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

function hexPair(channel: number): string {
    return channel.toString(16).padStart(2, '0');
}

export function mix(a: string, b: string, t: number): string {
    const from = channels(a);
    const to = channels(b);
    // Math.round rounds halves up, as the blend should.
    return '#' + from.map((channel, i) => hexPair(Math.round(channel + (to[i] - channel) * t))).join('');
}

export function relativeLuminance(color: string): number {
    const [r, g, b] = channels(color).map((channel) => {
        const c = channel / 255;
        return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a: string, b: string): number {
    const la = relativeLuminance(a);
    const lb = relativeLuminance(b);
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export type DerivedColors = Record<string, string>;

export function derivedColors(scheme: ColorScheme): DerivedColors {
    const c = scheme.colors;
    const bg = scheme.background;
    const fg = scheme.foreground;
    const better = (x: string, y: string) => (contrast(x, bg) >= contrast(y, bg) ? x : y);
    const accent = better(c[4], c[12]);
    return {
        '--base00': bg,
        '--base01': mix(bg, fg, 0.08),
        '--base02': mix(bg, fg, 0.16),
        '--base03': mix(bg, fg, 0.32),
        '--base04': mix(bg, fg, 0.7),
        '--base05': fg,
        '--base06': mix(fg, scheme.variant === 'dark' ? '#FFFFFF' : '#000000', 0.12),
        '--base07': better(c[7], c[15]),
        '--base08': better(c[1], c[9]),
        '--base09': c[9],
        '--base0a': better(c[3], c[11]),
        '--base0b': better(c[2], c[10]),
        '--base0c': better(c[6], c[14]),
        '--base0d': accent,
        '--base0e': better(c[5], c[13]),
        '--base0f': better(c[0], c[8]),
        '--primary-foreground': contrast('#000000', accent) >= contrast('#FFFFFF', accent) ? '#000000' : '#FFFFFF',
    };
}

// The least change to a text colour that reads at the minimum contrast (WCAG AA's 4.5:1 for
// body text) on every given background: a blend towards black or white, whichever stands
// further from the backgrounds.
export function legible(colour: string, backgrounds: readonly string[], minimum = 4.5): string {
    const reads = (candidate: string) => backgrounds.every((background) => contrast(candidate, background) >= minimum);
    const worst = (pole: string) => Math.min(...backgrounds.map((background) => contrast(pole, background)));
    const pole = worst('#000000') >= worst('#FFFFFF') ? '#000000' : '#FFFFFF';
    for (let step = 0; step <= 20; step++) {
        const candidate = step === 0 ? colour : mix(colour, pole, step / 20);
        if (reads(candidate))
            return candidate;
    }
    return pole;
}

// The colours text is drawn in. A scheme's own colours can be too faint on its panels (the
// muted grey, or the ANSI white of a light scheme that the strong role takes), so each text role
// is made legible on the page's background, its panels and its lines, which also back pressed
// and hovered controls.
export function textColors(derived: DerivedColors): DerivedColors {
    const backgrounds = [derived['--base00'], derived['--base01'], derived['--base02']];
    const roles: [string, string][] = [
        ['--text-body', '--base05'], ['--text-muted', '--base04'], ['--text-info', '--base06'], ['--text-strong', '--base07'],
        ['--text-danger', '--base08'], ['--text-warning', '--base0a'], ['--text-success', '--base0b'], ['--text-accent', '--base0d'],
    ];
    return Object.fromEntries(roles.map(([role, base]) => [role, legible(derived[base], backgrounds)]));
}

export interface ColorSchemeItem {
    id: string;
    label: string;
    description: string;
    section: SchemeVariant;
    scheme: ColorScheme;
}

// The chooser's items: every scheme in list order, the current one described as such.
export function colorSchemeItems(current: string): ColorSchemeItem[] {
    const currentScheme = schemeByName(current);
    return colorSchemes().map((scheme, position) => ({
        id: `color-scheme-${position}`,
        label: scheme.name,
        description: scheme === currentScheme ? 'Current color scheme' : '',
        section: scheme.variant,
        scheme,
    }));
}
