import type { Plugin, Rollup } from 'vite';

// The editor ships as one HTML file that the host hands to the web view as text, with no other
// file to fetch. Its script is split all the same, so that the web view parses and runs only what
// the first frame needs before painting it: the entry chunk is the page's one inline module, and
// every other chunk rides along as inert text that the entry compiles the first time it requires
// it (after the first frame). The chunks are built as CommonJS, whose imports are plain calls, so
// that a chunk needs no address of its own to be imported; a `new Function` of its text is a
// module. A chunk's text is stored in a script element of a type the browser does not run.
export const CHUNK_TYPE = 'text/x-velmox-chunk';

// The loader and the entry chunk's code around it; `name` is the entry's own file name, which
// the other chunks require it by.
function entryScript(name: string, code: string): string {
    return `(() => {
const modules = new Map();
const require = (name) => {
    const known = modules.get(name);
    if (known) return known.exports;
    const source = document.querySelector('script[type="${CHUNK_TYPE}"][data-chunk="' + name + '"]');
    if (!source) throw new Error('Velmox editor chunk ' + name + ' is missing');
    const module = { exports: {} };
    modules.set(name, module);
    try {
        new Function('require', 'exports', 'module', source.textContent)(require, module.exports, module);
    } catch (error) {
        modules.delete(name);
        throw error;
    }
    source.remove();
    return module.exports;
};
const entry = { exports: {} };
modules.set(${JSON.stringify(name)}, entry);
(function (require, exports, module) {
${code}
})(require, entry.exports, entry);
})();`;
}

// Text inside a script element ends at the first "</script", and "<!--" changes how the rest is
// read; both only occur inside the code's strings, templates and regular expressions, where
// "\x3C" means the same "<".
function inert(code: string): string {
    return code.replace(/<(\/script|!--)/gi, '\\x3C$1');
}

function replaceOnce(html: string, pattern: RegExp, replacement: string, what: string): string {
    if (!pattern.test(html))
        throw new Error(`the page has no ${what} to inline`);
    return html.replace(pattern, () => replacement);
}

const escapeName = (name: string) => name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export function singlePage(): Plugin {
    return {
        name: 'velmox:single-page',
        apply: 'build',
        enforce: 'post',
        config: () => ({
            base: './',
            build: {
                assetsDir: '',
                assetsInlineLimit: () => true,
                cssCodeSplit: false,
                modulePreload: false,
                chunkSizeWarningLimit: 100_000_000,
                rollupOptions: {
                    output: { format: 'cjs', entryFileNames: '[name].js', chunkFileNames: '[name].js' },
                },
            },
        }),
        generateBundle: {
            order: 'post',
            handler(_options, bundle: Rollup.OutputBundle) {
                const files = Object.values(bundle);
                const chunks = files.filter((file): file is Rollup.OutputChunk => file.type === 'chunk');
                const styles = files.filter((file): file is Rollup.OutputAsset => file.type === 'asset' && file.fileName.endsWith('.css'));
                for (const page of files.filter((file): file is Rollup.OutputAsset => file.type === 'asset' && file.fileName.endsWith('.html'))) {
                    let html = String(page.source);
                    for (const style of styles) {
                        const link = new RegExp(`<link[^>]*? href="(?:\\./)?${escapeName(style.fileName)}"[^>]*>`);
                        html = replaceOnce(html, link, `<style>${String(style.source).replace('@charset "UTF-8";', '').trim()}</style>`, style.fileName);
                    }
                    const later: string[] = [];
                    for (const chunk of chunks) {
                        // Vite marks where a dynamic import would preload its dependencies; none is ever needed.
                        const code = inert(chunk.code.replace(/"?__VITE_PRELOAD__"?/g, 'void 0')).trim();
                        const name = `./${chunk.fileName}`;
                        if (chunk.isEntry) {
                            const tag = new RegExp(`<script[^>]*? src="(?:\\./)?${escapeName(chunk.fileName)}"[^>]*></script>`);
                            html = replaceOnce(html, tag, `<script type="module">${entryScript(name, code)}</script>`, chunk.fileName);
                        } else {
                            later.push(`<script type="${CHUNK_TYPE}" data-chunk="${name}">${code}</script>`);
                        }
                    }
                    html = replaceOnce(html, /<\/body>/, `${later.join('\n')}\n</body>`, 'body');
                    page.source = html;
                }
                for (const file of [...chunks, ...styles])
                    delete bundle[file.fileName];
            },
        },
    };
}
