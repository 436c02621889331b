// Values passed between the tests and the page through WebDriver cross as JSON; what JSON would
// lose (undefined, NaN, the infinities, -0, big integers, dates) is tagged on the way.
export type Encoded = null | boolean | string | number | Encoded[] | { [key: string]: Encoded };

export function encode(value: unknown, seen = new Set<unknown>()): Encoded {
    if (value === undefined)
        return { $u: 1 };
    if (typeof value === 'number') {
        if (Number.isNaN(value) || !Number.isFinite(value) || Object.is(value, -0))
            return { $n: String(Object.is(value, -0) ? '-0' : value) };
        return value;
    }
    if (value === null || typeof value === 'boolean' || typeof value === 'string')
        return value;
    if (typeof value === 'bigint')
        return { $b: String(value) };
    if (typeof value !== 'object' || seen.has(value) || (typeof Node !== 'undefined' && value instanceof Node) || (typeof Window !== 'undefined' && value instanceof Window))
        return { $u: 1 };
    if (value instanceof Date)
        return { $d: value.toISOString() };
    seen.add(value);
    try {
        if (Array.isArray(value))
            return value.map((item) => encode(item, seen));
        const out: Record<string, Encoded> = {};
        for (const [key, item] of Object.entries(value))
            out[key] = encode(item, seen);
        return { $o: out };
    } finally {
        seen.delete(value);
    }
}

export function decode(value: Encoded): unknown {
    if (value === null || typeof value !== 'object')
        return value;
    if (Array.isArray(value))
        return value.map(decode);
    if ('$u' in value)
        return undefined;
    if ('$n' in value)
        return value.$n === '-0' ? -0 : Number(value.$n);
    if ('$b' in value)
        return BigInt(value.$b as string);
    if ('$d' in value)
        return new Date(value.$d as string);
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value.$o as Record<string, Encoded>))
        out[key] = decode(item);
    return out;
}

