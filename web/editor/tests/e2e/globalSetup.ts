import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import type { TestProject } from 'vitest/node';
import { commandLogPath } from './browser';
import { bundledHarness } from './bundle';
import { engineName } from './engine';

declare module 'vitest' {
    export interface ProvidedContext {
        // The WebDriver lane's code for the page, bundled once for every worker.
        pageHelpers: { inPage: string; clock: string };
    }
}

export default async function setup(project: TestProject): Promise<void> {
    // Each run starts a fresh log, so a check of it never passes on an earlier run's commands.
    mkdirSync(dirname(commandLogPath), { recursive: true });
    writeFileSync(commandLogPath, '');
    if (engineName() === 'webkit') {
        const [inPage, clock] = await Promise.all([bundledHarness('inPage.ts'), bundledHarness('clock.ts')]);
        project.provide('pageHelpers', { inPage, clock });
    }
}
