import { join } from 'node:path';
import { build } from 'vite';
import { pageRoot } from '../unit/protocolFiles';
import { serviceHarness } from './service';

const harnessCode = new Map<string, Promise<string>>();

// Page code bundled alone from an entry under tests/e2e, so its operations can be called from a
// test.
export function buildHarness(entry: string): Promise<string> {
    let code = harnessCode.get(entry);
    if (!code) {
        code = build({
            configFile: false,
            logLevel: 'silent',
            root: pageRoot,
            // Vitest runs with NODE_ENV "test", which would pick React's development JSX runtime.
            esbuild: { jsxDev: false },
            define: { __VELMOX_CLOUD_API_ORIGIN__: JSON.stringify('https://api.example.test'), 'process.env.NODE_ENV': JSON.stringify('production') },
            build: {
                write: false,
                minify: false,
                lib: { entry: join(pageRoot, 'tests/e2e', entry), formats: ['iife'], name: 'velmoxHarnessBundle' },
            },
        }).then((result) => {
            const outputs = Array.isArray(result) ? result : [result];
            const chunk = outputs.flatMap((output) => ('output' in output ? output.output : [])).find((item) => item.type === 'chunk');
            if (!chunk || chunk.type !== 'chunk')
                throw new Error(`the harness ${entry} did not bundle`);
            return chunk.code;
        });
        harnessCode.set(entry, code);
    }
    return code;
}

// The harness as the run's service bundled it once for every worker, or bundled here outside a
// test run.
export async function bundledHarness(entry: string): Promise<string> {
    return (await serviceHarness(entry)) ?? buildHarness(entry);
}
