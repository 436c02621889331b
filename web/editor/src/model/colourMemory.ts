// The annotation colours the picker remembers: the theme's colours at first, then those picked
// and used, ranked by a score that fades with every new pick.

export interface RememberedColour {
    c: string;
    uses: number;
    score: number;
    last: number;
}

// The small part of local storage the memory needs, so tests can hand it a map.
export interface ColourStore {
    getItem(key: string): string | null;
    setItem(key: string, value: string): void;
}

export const COLOURS_KEY = 'velmox.annotationColours.v1';
export const LAST_COLOUR_KEY = 'velmox.lastAnnotationColour.v1';
export const THEME_COLOUR_PROPERTIES = [
    '--base08', '--base09', '--base0a', '--base0d', '--base0e', '--base0f', '--base05', '--base06', '--base07', '--base03',
] as const;
export const REMEMBERED_LIMIT = 10;
export const FALLBACK_COLOUR = '#ff453a';
const DECAY = 0.9;
const UNUSED_PICK_SCORE = 0.25;

// "#" and six lower-case digits from a hexadecimal colour of three or six digits, with or
// without "#"; null for anything else.
export function normaliseHexColour(value: unknown): string | null {
    if (typeof value !== 'string')
        return null;
    const hex = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value.trim());
    if (!hex)
        return null;
    const digits = hex[1].length === 3 ? [...hex[1]].map((digit) => digit + digit).join('') : hex[1];
    return `#${digits.toLowerCase()}`;
}

export function themeDefaults(readProperty: (name: string) => string): string[] {
    const colours: string[] = [];
    for (const name of THEME_COLOUR_PROPERTIES) {
        const colour = normaliseHexColour(readProperty(name));
        if (colour !== null && !colours.includes(colour))
            colours.push(colour);
    }
    return colours;
}

function ranked(list: RememberedColour[]): RememberedColour[] {
    return [...list].sort((a, b) => b.score - a.score || b.last - a.last);
}

const notBelowZero = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 0);

function storedList(text: string | null): unknown[] {
    try {
        const parsed: unknown = JSON.parse(text ?? '[]');
        return Array.isArray(parsed) ? parsed : [];
    } catch {
        return [];
    }
}

export function loadRemembered(text: string | null, defaults: readonly string[]): RememberedColour[] {
    const list: RememberedColour[] = [];
    for (const item of storedList(text)) {
        if (typeof item !== 'object' || item === null)
            continue;
        const entry = item as Record<string, unknown>;
        const c = normaliseHexColour(entry.c);
        if (c === null || list.some((known) => known.c === c))
            continue;
        const last = typeof entry.last === 'number' && Number.isFinite(entry.last) ? entry.last : 0;
        list.push({ c, uses: notBelowZero(entry.uses), score: notBelowZero(entry.score), last });
    }
    defaults.forEach((c, position) => {
        if (!list.some((known) => known.c === c))
            list.push({ c, uses: 0, score: 0, last: 0 - position });
    });
    return ranked(list).slice(0, REMEMBERED_LIMIT);
}

export function currentColour(storedLast: string | null, list: readonly RememberedColour[], defaults: readonly string[]): string {
    const last = normaliseHexColour(storedLast);
    if (last !== null)
        return last;
    if (list.length > 0)
        return list.reduce((recent, entry) => (entry.last > recent.last ? entry : recent)).c;
    return defaults[0] ?? FALLBACK_COLOUR;
}

// The list after a pick of the colour; `used` says whether the pick changed an annotation (or
// a new annotation was drawn in it).
export function rememberColour(list: readonly RememberedColour[], colour: string, used: boolean, now: number): RememberedColour[] {
    const c = normaliseHexColour(colour) ?? colour;
    const faded = list.map((entry) => ({ ...entry, score: entry.score * DECAY }));
    const found = faded.find((entry) => entry.c === c) ?? { c, uses: 0, score: 0, last: now };
    const picked = {
        ...found,
        uses: found.uses + (used ? 1 : 0),
        score: found.score + (used ? 1 : UNUSED_PICK_SCORE),
        last: now,
    };
    const others = ranked(faded.filter((entry) => entry.c !== c)).slice(0, REMEMBERED_LIMIT - 1);
    return ranked([picked, ...others]);
}

export class ColourMemory {
    private remembered: RememberedColour[];
    private colour: string;

    constructor(private readonly store: ColourStore | null, defaults: readonly string[], private readonly clock: () => number = Date.now) {
        this.remembered = loadRemembered(store?.getItem(COLOURS_KEY) ?? null, defaults);
        this.colour = currentColour(store?.getItem(LAST_COLOUR_KEY) ?? null, this.remembered, defaults);
    }

    get list(): readonly RememberedColour[] {
        return this.remembered;
    }

    get current(): string {
        return this.colour;
    }

    // Writes both storage keys; a colour that is not a hexadecimal one is not remembered.
    remember(colour: string, used: boolean): void {
        const c = normaliseHexColour(colour);
        if (c === null)
            return;
        this.remembered = rememberColour(this.remembered, c, used, this.clock());
        this.colour = c;
        try {
            this.store?.setItem(COLOURS_KEY, JSON.stringify(this.remembered));
            this.store?.setItem(LAST_COLOUR_KEY, this.colour);
        } catch {
            // A full or refused storage keeps the colours for this session only.
        }
    }
}
