/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { singlePage } from './singlePage';
import { staticCss } from './staticCss';

// Build settings handed over by CMake (see CMakeLists.txt beside this file).
const cloudApiOrigin = process.env.VELMOX_CLOUD_API_ORIGIN ?? 'https://api.velmox.app';
// The cloud service's names shown in the settings; unset members keep the page's own.
const cloudService = Object.fromEntries(Object.entries({
    label: process.env.VELMOX_CLOUD_SERVICE_LABEL,
    customDomainTarget: process.env.VELMOX_CLOUD_CUSTOM_DOMAIN_TARGET,
    customDomainHelpUrl: process.env.VELMOX_CLOUD_CUSTOM_DOMAIN_HELP_URL,
    customDomainExample: process.env.VELMOX_CLOUD_CUSTOM_DOMAIN_EXAMPLE,
    fallbackOriginExample: process.env.VELMOX_CLOUD_FALLBACK_ORIGIN_EXAMPLE,
}).filter(([, value]) => value !== undefined && value !== ''));
const devPageUrl = new URL(process.env.VELMOX_EDITOR_DEV_PAGE_URL ?? 'https://127.0.0.1:5173/editor.html');
// CMake's output folder also holds what the browser tests leave behind, so it is never emptied.
const outDir = process.env.VELMOX_EDITOR_OUT_DIR;

// The development page must be served over https; the key and certificate are the developer's own.
function devHttps() {
    const key = process.env.VELMOX_EDITOR_DEV_TLS_KEY;
    const cert = process.env.VELMOX_EDITOR_DEV_TLS_CERT;
    return key && cert ? { key: readFileSync(key), cert: readFileSync(cert) } : undefined;
}

// Konva's text module makes its grapheme segmenter as it loads, and the web view's first
// segmenter costs some 10 ms of setting up Unicode tables before the page's first frame, whether
// or not any text is drawn. It is made the first time a text is split instead. The build fails
// if a new Konva makes it some other way, rather than quietly dropping the change.
function lateGraphemeSegmenter(): Plugin {
    const made = /const segmenter = (typeof Intl !== 'undefined' && Intl\.Segmenter\s*\?\s*new Intl\.Segmenter\(undefined, \{ granularity: 'grapheme' \}\)\s*:\s*null);/;
    const splitter = 'export function stringToArray(string) {';
    return {
        name: 'velmox:late-grapheme-segmenter',
        transform(code, id) {
            if (!/[\\/]konva[\\/]lib[\\/]shapes[\\/]Text\.js$/.test(id))
                return null;
            if (!made.test(code) || code.split(splitter).length !== 2)
                this.error(`Konva's text module no longer makes its grapheme segmenter as this build expects (${id})`);
            const late = code
                .replace(made, 'let madeSegmenter;\nconst graphemeSegmenter = () => (madeSegmenter === undefined ? (madeSegmenter = $1) : madeSegmenter);')
                .replace(splitter, `${splitter}\n    const segmenter = graphemeSegmenter();`);
            return { code: late, map: null };
        },
    };
}

export default defineConfig(({ command }) => ({
    plugins: [react(), staticCss(), lateGraphemeSegmenter(), singlePage()],
    // Every character outside ASCII in the scripts is written as an escape: WebKit keeps a page
    // whose text is all Latin-1 in one byte a character, and then takes a large library's record
    // (tens of megabytes, in the page's text) through its parser and JSON.parse faster.
    esbuild: { charset: 'ascii' },
    resolve: {
        // Only the parts of Konva the editor draws with (src/scene/konvaParts.ts).
        alias: [{ find: /^konva$/, replacement: fileURLToPath(new URL('./src/scene/konvaParts.ts', import.meta.url)) }],
    },
    define: {
        __VELMOX_CLOUD_API_ORIGIN__: JSON.stringify(cloudApiOrigin),
        __VELMOX_CLOUD_SERVICE__: JSON.stringify(cloudService),
    },
    build: {
        outDir: outDir ?? 'dist',
        emptyOutDir: outDir === undefined,
        reportCompressedSize: false,
        rollupOptions: { input: fileURLToPath(new URL('./editor.html', import.meta.url)) },
    },
    server: command === 'serve'
        ? {
            host: devPageUrl.hostname,
            port: Number(devPageUrl.port || 443),
            strictPort: true,
            https: devHttps(),
            fs: { allow: ['..', '../../protocol'] },
        }
        : undefined,
    test: {
        include: ['tests/**/*.test.ts'],
        globalSetup: ['tests/e2e/globalSetup.ts'],
        environment: 'node',
        // A test fails on a step that never ends; on a loaded machine the real engine takes its time.
        testTimeout: 120000,
        // A poll ends as soon as its condition holds; the ceiling only matters on a loaded
        // machine, where the page can take seconds to do what takes milliseconds here.
        expect: { poll: { timeout: 10000 } },
        // Starting a browser beside other test files can take a while on a loaded machine; a hook
        // only fails when it truly hangs.
        hookTimeout: 180000,
        // A browser test spends most of its time waiting for the page, so two workers finish the
        // page tests in about 70 % of the time one takes on a two-core machine; more cores take
        // one worker each, less one for the browsers' own work.
        maxWorkers: Math.max(2, availableParallelism() - 1),
    },
}));
