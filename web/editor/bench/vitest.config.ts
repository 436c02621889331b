import { defineConfig } from 'vitest/config';

// The page's benchmarks: run by bench/bench_editor_shapes from scripts/bench, never by npm test.
export default defineConfig({
    test: {
        include: ['bench/**/*.bench.ts'],
        environment: 'node',
        testTimeout: 300000,
        hookTimeout: 300000,
    },
});
