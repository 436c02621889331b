import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import type { TestProject } from 'vitest/node';
import { commandLogPath } from './browser';
import { buildHarness } from './bundle';
import { engineName } from './engine';
import { startTestService } from './service';

declare module 'vitest' {
    export interface ProvidedContext {
        // The WebDriver lane's code for the page, bundled once for every worker.
        pageHelpers: { inPage: string; clock: string };
    }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
    // Each run starts a fresh log, so a check of it never passes on an earlier run's commands.
    mkdirSync(dirname(commandLogPath), { recursive: true });
    writeFileSync(commandLogPath, '');
    if (engineName() === 'webkit') {
        const [inPage, clock] = await Promise.all([buildHarness('inPage.ts'), buildHarness('clock.ts')]);
        project.provide('pageHelpers', { inPage, clock });
    }
    const service = await startTestService();
    project.provide('testService', service.origin);
    return () => service.close();
}
