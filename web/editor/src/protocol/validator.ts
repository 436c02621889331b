// The schema language shared with the native side. Numbers arrive as JavaScript numbers, so
// integer types accept only safe integers: beyond 2^53 the page could not tell them apart.

export type SchemaNode = unknown;
export type Definitions = Readonly<Record<string, SchemaNode>>;

type Keywords = Readonly<Record<string, unknown>>;

function isPlainObject(value: unknown): value is Keywords {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function has(object: Keywords, key: string): boolean {
    return Object.prototype.hasOwnProperty.call(object, key);
}

function inUnsignedRange(value: unknown, limit: number): boolean {
    return Number.isSafeInteger(value) && (value as number) >= 0 && (value as number) <= limit;
}

function matchesTypeWord(value: unknown, word: string): boolean {
    switch (word) {
        case 'json':
            return true;
        case 'string':
            return typeof value === 'string';
        case 'boolean':
            return typeof value === 'boolean';
        case 'f64':
            return typeof value === 'number' && Number.isFinite(value);
        case 'i64':
            return Number.isSafeInteger(value);
        case 'u8':
            return inUnsignedRange(value, 255);
        case 'u32':
            return inUnsignedRange(value, 4294967295);
        case 'u64':
        case 'usize':
            return inUnsignedRange(value, Number.MAX_SAFE_INTEGER);
        default:
            return false;
    }
}

// Same JSON content; object members compared by name whatever their order.
export function jsonEqual(a: unknown, b: unknown): boolean {
    if (Array.isArray(a) || Array.isArray(b)) {
        if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length)
            return false;
        return a.every((element, index) => jsonEqual(element, b[index]));
    }
    if (isPlainObject(a) || isPlainObject(b)) {
        if (!isPlainObject(a) || !isPlainObject(b))
            return false;
        const names = Object.keys(a);
        if (names.length !== Object.keys(b).length)
            return false;
        return names.every((name) => has(b, name) && jsonEqual(a[name], b[name]));
    }
    return Object.is(a, b) || a === b;
}

function validateArray(value: unknown, elementNode: unknown, definitions: Definitions): boolean {
    if (!Array.isArray(value))
        return false;
    if (Array.isArray(elementNode)) {
        return elementNode.length === value.length
            && elementNode.every((node, index) => validateSchema(value[index], node, definitions));
    }
    return value.every((element) => validateSchema(element, elementNode, definitions));
}

function validateObject(value: unknown, declared: unknown, definitions: Definitions): boolean {
    if (!isPlainObject(declared) || !isPlainObject(value))
        return false;
    if (Object.keys(value).some((name) => !has(declared, name)))
        return false;
    return Object.entries(declared).every(([name, memberNode]) => {
        let node = memberNode;
        let optional = false;
        if (isPlainObject(node) && has(node, 'optional')) {
            node = node.optional;
            optional = true;
        }
        if (!has(value, name))
            return optional;
        return validateSchema(value[name], node, definitions);
    });
}

// The first keyword present decides how a node reads; a node that is neither a type word nor
// an object with a known keyword matches nothing.
export function validateSchema(value: unknown, start: SchemaNode, definitions: Definitions): boolean {
    let node = start;
    for (;;) {
        if (typeof node === 'string')
            return matchesTypeWord(value, node);
        if (!isPlainObject(node))
            return false;
        if (has(node, 'array'))
            return validateArray(value, node.array, definitions);
        if (has(node, 'enum') && Array.isArray(node.enum))
            return node.enum.some((candidate) => jsonEqual(candidate, value));
        if (has(node, 'literal'))
            return jsonEqual(node.literal, value);
        if (has(node, 'nullable')) {
            if (value === null)
                return true;
            node = node.nullable;
            continue;
        }
        if (has(node, 'optional')) {
            node = node.optional;
            continue;
        }
        if (has(node, 'record')) {
            const record = node.record;
            return isPlainObject(value) && Object.values(value).every((member) => validateSchema(member, record, definitions));
        }
        if (has(node, 'ref') && typeof node.ref === 'string') {
            if (!has(definitions, node.ref))
                return false;
            node = definitions[node.ref];
            continue;
        }
        if (has(node, 'union') && Array.isArray(node.union))
            return node.union.some((alternative) => validateSchema(value, alternative, definitions));
        if (has(node, 'object'))
            return validateObject(value, node.object, definitions);
        return false;
    }
}
