import { parseAst } from 'rollup/parseAst';
import { describe, expect, it } from 'vitest';
import { css } from '../../styled-system/css';
import { staticCss } from '../../staticCss';

const header = "import { css } from '../styled-system/css';\n";

async function transformed(body: string): Promise<string> {
    const plugin = staticCss();
    await (plugin.buildStart as () => Promise<void>).call({});
    const transform = plugin.transform as (code: string, id: string) => { code: string } | null;
    const result = transform.call({ parse: (code: string) => parseAst(code) }, header + body, '/page/view/Thing.tsx');
    return (result?.code ?? header + body).slice(header.length);
}

describe('class names worked out when the page is built', () => {
    it.each([
        {
            name: 'a literal style at the top level',
            body: "export const a = css({ color: 'red', padding: '2' });",
            expected: `export const a = ${JSON.stringify(css({ color: 'red', padding: '2' }))};`,
        },
        {
            name: "the module's own constants",
            body: "const gap = '3';\nconst base = { display: 'flex' };\nconst a = css({ ...base, gap });",
            expected: `const gap = '3';\nconst base = { display: 'flex' };\nconst a = ${JSON.stringify(css({ display: 'flex', gap: '3' }))};`,
        },
        {
            name: 'a name a function gives its own meaning',
            body: "const gap = '3';\nexport function make(gap) { return css({ gap }); }",
            expected: "const gap = '3';\nexport function make(gap) { return css({ gap }); }",
        },
        {
            name: 'a value known only when the page runs',
            body: "const a = css({ width: window.innerWidth });",
            expected: "const a = css({ width: window.innerWidth });",
        },
    ])('$name', async ({ body, expected }) => {
        expect(await transformed(body)).toBe(expected);
    });
});
