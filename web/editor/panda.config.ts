import { defineConfig } from '@pandacss/dev';

// Base16 Default Dark: in force until a colour scheme is applied to the editor root.
const defaultDark: Record<string, string> = {
    '--base00': '#181818', '--base01': '#282828', '--base02': '#383838', '--base03': '#585858',
    '--base04': '#b8b8b8', '--base05': '#d8d8d8', '--base06': '#e8e8e8', '--base07': '#f8f8f8',
    '--base08': '#ab4642', '--base09': '#dc9656', '--base0a': '#f7ca88', '--base0b': '#a1b56c',
    '--base0c': '#86c1b9', '--base0d': '#7cafc2', '--base0e': '#ba8baf', '--base0f': '#a16946',
    '--primary-foreground': '#000000',
};

// The text roles, which a colour scheme replaces with colours legible on its panels.
const defaultText: Record<string, string> = {
    '--text-body': 'var(--base05)', '--text-muted': 'var(--base04)', '--text-info': 'var(--base06)', '--text-strong': 'var(--base07)',
    '--text-danger': 'var(--base08)', '--text-warning': 'var(--base0a)', '--text-success': 'var(--base0b)', '--text-accent': 'var(--base0d)',
};

// --shadow-NN is black at NN % opacity, for overlays and text backdrops.
const shadows = Object.fromEntries(
    Array.from({ length: 99 }, (_, i) => i + 1).map((n) => [`--shadow-${String(n).padStart(2, '0')}`, `rgb(0 0 0 / ${n}%)`]),
);

const baseColor = (name: string) => ({ value: `var(--${name})` });

export default defineConfig({
    preflight: { scope: '[data-velmox-editor-page]' },
    prefix: 'velmox-editor',
    include: ['./src/**/*.{ts,tsx}'],
    exclude: [],
    outdir: 'styled-system',
    // The colour scheme sets the base colours on the editor root; the tokens made from them are
    // declared there again, so that they take the scheme's values rather than the defaults.
    cssVarRoot: ':where(:root, :host, .velmoxEditor)',
    jsxFramework: 'react',
    globalCss: {
        ':root': { ...defaultDark, ...defaultText, '--accent': 'var(--base0d)', ...shadows },
        // Worked out again where a colour scheme sets the base colours.
        '.velmoxEditor': { '--accent': 'var(--base0d)' },
        // Native fields and their pop-ups follow the scheme too: the root's colour-scheme gives
        // them the light or dark look, these colours the scheme's own.
        '.velmoxEditor :is(select, option, textarea, input:not([type=range], [type=checkbox], [type=radio], [type=color]))': { backgroundColor: 'var(--base00)', color: 'var(--text-body)' },
        'html, body, #root': { height: '100%', margin: 0 },
        body: { background: 'var(--base00)', color: 'var(--base05)', fontFamily: 'system-ui, sans-serif', fontSize: '13px' },
    },
    theme: {
        extend: {
            tokens: {
                fonts: {
                    // The preset's list without the faces of other systems: the web view asks
                    // fontconfig for each family it does not find, a couple of milliseconds
                    // for each size the page shows, all in the style calculation of the first
                    // frame. Where one of these is installed the first found is the same.
                    mono: { value: '"Liberation Mono", "Courier New", monospace' },
                },
                // The page's layers, lowest first: controls that float over the canvas, the
                // gallery over the editor, toasts, popovers, modal dialogs with their backdrop,
                // and tooltips over everything.
                zIndex: {
                    floating: { value: 20 },
                    gallery: { value: 25 },
                    toast: { value: 30 },
                    popover: { value: 40 },
                    backdrop: { value: 50 },
                    modal: { value: 51 },
                    tooltip: { value: 100 },
                },
                colors: {
                    background: baseColor('base00'),
                    panel: baseColor('base01'),
                    line: baseColor('base02'),
                    muted: baseColor('text-muted'),
                    text: baseColor('text-body'),
                    info: baseColor('text-info'),
                    strong: baseColor('text-strong'),
                    danger: baseColor('base08'),
                    failed: baseColor('base09'),
                    warning: baseColor('base0a'),
                    success: baseColor('base0b'),
                    accent: baseColor('accent'),
                    // The same colours as text.
                    dangerText: baseColor('text-danger'),
                    warningText: baseColor('text-warning'),
                    successText: baseColor('text-success'),
                    accentText: baseColor('text-accent'),
                    primaryForeground: baseColor('primary-foreground'),
                },
            },
        },
    },
});
