import { pathToFileURL } from 'node:url';
import type { Plugin } from 'vite';

// Panda's `css` works out the class names of a style object when it is called: about a third of
// a millisecond a call, and the editor's modules make nearly two hundred calls as they load,
// before the first frame. A call made as its module loads, whose styles are all written out in
// the module, is worked out here at build time instead, by the same generated function, and
// replaced by its class names. Any other call is left to run in the page.

interface Node {
    type: string;
    start: number;
    end: number;
    [member: string]: unknown;
}

const NOT_STATIC = Symbol('not static');
type Value = unknown;

const isNode = (value: unknown): value is Node => typeof value === 'object' && value !== null && typeof (value as Node).type === 'string';

// The value a node of the module's text always has, or NOT_STATIC. `constants` holds the
// module's own top-level constants.
function staticValue(node: Node, constants: Map<string, Value>): Value {
    switch (node.type) {
    case 'Literal':
        return node.regex ? NOT_STATIC : node.value;
    case 'TemplateLiteral': {
        const quasis = node.quasis as Node[];
        return (node.expressions as Node[]).length === 0 ? (quasis[0].value as { cooked: string }).cooked : NOT_STATIC;
    }
    case 'UnaryExpression': {
        const argument = staticValue(node.argument as Node, constants);
        return node.operator === '-' && typeof argument === 'number' ? -argument : NOT_STATIC;
    }
    case 'Identifier':
        return constants.has(node.name as string) ? constants.get(node.name as string) : NOT_STATIC;
    case 'ArrayExpression': {
        const items = (node.elements as (Node | null)[]).map((element) => (element ? staticValue(element, constants) : NOT_STATIC));
        return items.includes(NOT_STATIC) ? NOT_STATIC : items;
    }
    case 'ObjectExpression': {
        const object: Record<string, Value> = {};
        for (const property of node.properties as Node[]) {
            if (property.type === 'SpreadElement') {
                const spread = staticValue(property.argument as Node, constants);
                if (typeof spread !== 'object' || spread === null)
                    return NOT_STATIC;
                Object.assign(object, spread);
                continue;
            }
            const key = property.key as Node;
            const name = property.computed ? staticValue(key, constants) : key.type === 'Identifier' ? key.name : key.value;
            const value = staticValue(property.value as Node, constants);
            if (property.kind !== 'init' || property.method || (typeof name !== 'string' && typeof name !== 'number') || value === NOT_STATIC)
                return NOT_STATIC;
            object[name] = value;
        }
        return object;
    }
    default:
        return NOT_STATIC;
    }
}

const FUNCTIONS = new Set(['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression']);

// Visits the nodes the module runs as it loads; a function's body is skipped, since a name
// there may stand for one of its own variables rather than the module's constant.
function visitTopLevel(node: Node, enter: (node: Node) => void): void {
    enter(node);
    for (const child of Object.values(node)) {
        if (Array.isArray(child))
            child.filter((item) => isNode(item) && !FUNCTIONS.has(item.type)).forEach((item) => visitTopLevel(item, enter));
        else if (isNode(child) && !FUNCTIONS.has(child.type))
            visitTopLevel(child, enter);
    }
}

export function staticCss(): Plugin {
    let css: (...styles: unknown[]) => string;
    return {
        name: 'velmox:static-css',
        apply: 'build',
        enforce: 'post',
        async buildStart() {
            const generated = new URL('./styled-system/css/index.mjs', import.meta.url);
            ({ css } = await import(pathToFileURL(generated.pathname).href));
        },
        transform(code, id) {
            if (!/\.tsx?$/.test(id) || !code.includes('styled-system/css'))
                return null;
            const program = this.parse(code) as unknown as Node;
            const body = program.body as Node[];
            const cssImport = body.flatMap((statement) => (
                statement.type === 'ImportDeclaration' && /styled-system\/css$/.test((statement.source as Node).value as string)
                    ? (statement.specifiers as Node[]) : []
            )).find((specifier) => specifier.type === 'ImportSpecifier' && (specifier.imported as Node).name === 'css');
            if (!cssImport)
                return null;
            const local = (cssImport.local as Node).name;
            const constants = new Map<string, Value>();
            for (const statement of body) {
                const declaration = statement.type === 'ExportNamedDeclaration' ? statement.declaration as Node | null : statement;
                if (declaration?.type !== 'VariableDeclaration' || declaration.kind !== 'const')
                    continue;
                for (const declarator of declaration.declarations as Node[]) {
                    const value = declarator.init && (declarator.id as Node).type === 'Identifier' ? staticValue(declarator.init as Node, constants) : NOT_STATIC;
                    if (value !== NOT_STATIC)
                        constants.set((declarator.id as Node).name as string, value);
                }
            }
            const worked: { start: number; end: number; classes: string }[] = [];
            visitTopLevel(program, (node) => {
                if (node.type !== 'CallExpression' || (node.callee as Node).type !== 'Identifier' || (node.callee as Node).name !== local)
                    return;
                const styles = (node.arguments as Node[]).map((argument) => staticValue(argument, constants));
                if (!styles.includes(NOT_STATIC))
                    worked.push({ start: node.start, end: node.end, classes: css(...styles) });
            });
            if (worked.length === 0)
                return null;
            // From the end, so that the earlier positions still hold.
            let result = code;
            for (const { start, end, classes } of worked.sort((a, b) => b.start - a.start))
                result = result.slice(0, start) + JSON.stringify(classes) + result.slice(end);
            return { code: result, map: null };
        },
    };
}
