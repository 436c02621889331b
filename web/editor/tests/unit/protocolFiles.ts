import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const repositoryRoot = fileURLToPath(new URL('../../../../', import.meta.url));
export const pageRoot = fileURLToPath(new URL('../../', import.meta.url));

export function readRepositoryFile(relative: string): string {
    return readFileSync(repositoryRoot + relative, 'utf8');
}

// The shared golden file when the native side has written it, else the page's own copy.
export function sharedFixture(name: string): string {
    const shared = `${repositoryRoot}protocol/fixtures/${name}`;
    return readFileSync(existsSync(shared) ? shared : `${pageRoot}tests/fixtures/${name}`, 'utf8');
}

export function jsonLines(text: string): string[] {
    return text.split('\n').filter((line) => line.trim() !== '');
}
