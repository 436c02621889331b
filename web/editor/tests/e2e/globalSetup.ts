import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { commandLogPath } from './browser';

// Each run starts a fresh log, so a check of it never passes on an earlier run's commands.
export default function setup(): void {
    mkdirSync(dirname(commandLogPath), { recursive: true });
    writeFileSync(commandLogPath, '');
}
