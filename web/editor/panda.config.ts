import { defineConfig } from '@pandacss/dev';

// Base16 Default Dark: in force until a colour scheme is applied to the editor root.
const defaultDark: Record<string, string> = {
    '--base00': '#181818', '--base01': '#282828', '--base02': '#383838', '--base03': '#585858',
    '--base04': '#b8b8b8', '--base05': '#d8d8d8', '--base06': '#e8e8e8', '--base07': '#f8f8f8',
    '--base08': '#ab4642', '--base09': '#dc9656', '--base0a': '#f7ca88', '--base0b': '#a1b56c',
    '--base0c': '#86c1b9', '--base0d': '#7cafc2', '--base0e': '#ba8baf', '--base0f': '#a16946',
    '--primary-foreground': '#000000',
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
    jsxFramework: 'react',
    globalCss: {
        ':root': { ...defaultDark, '--accent': 'var(--base0d)', ...shadows },
        'html, body, #root': { height: '100%', margin: 0 },
        body: { background: 'var(--base00)', color: 'var(--base05)', fontFamily: 'system-ui, sans-serif', fontSize: '13px' },
    },
    theme: {
        extend: {
            tokens: {
                colors: {
                    background: baseColor('base00'),
                    panel: baseColor('base01'),
                    line: baseColor('base02'),
                    muted: baseColor('base04'),
                    text: baseColor('base05'),
                    info: baseColor('base06'),
                    strong: baseColor('base07'),
                    danger: baseColor('base08'),
                    failed: baseColor('base09'),
                    warning: baseColor('base0a'),
                    success: baseColor('base0b'),
                    accent: baseColor('accent'),
                    primaryForeground: baseColor('primary-foreground'),
                },
            },
        },
    },
});
