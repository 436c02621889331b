import { describe, expect, it } from 'vitest';
import definitions from '../../../../protocol/definitions.json';
import { validateSchema } from '../../src/protocol/validator';
import { readRepositoryFile } from './protocolFiles';

interface ValidatorCase {
    name: string;
    schema: unknown;
    value: unknown;
    valid: boolean;
}

// JSON.parse reads 1.0 as 1 and -0 as a number equal to 0, so a refusal that rests on how an
// integer was written (1.0, -0, 1e2) cannot be seen here; the native validator covers those rows.
function restsOnNumberForm(line: string): boolean {
    const row = JSON.parse(line.replace(/,$/, '')) as ValidatorCase;
    const value = (/"value": (.*), "valid"/.exec(line)?.[1] ?? '').replace(/"(?:[^"\\]|\\.)*"/g, '""');
    return !row.valid && /(^|[^\w.])(-0(?![.\d])|\d+\.0\b|\d+e\d+)/.test(value);
}

const text = readRepositoryFile('protocol/validator-cases.json');
const cases = (JSON.parse(text) as { cases: ValidatorCase[] }).cases;
const numberFormNames = new Set(
    text.split('\n').filter((line) => line.startsWith('{"name"') && restsOnNumberForm(line))
        .map((line) => (JSON.parse(line.replace(/,$/, '')) as ValidatorCase).name),
);

describe('validator cases shared with the native side', () => {
    for (const row of cases) {
        const test = numberFormNames.has(row.name) ? it.skip : it;
        test(row.name, () => {
            expect(validateSchema(row.value, row.schema, definitions)).toBe(row.valid);
        });
    }
});
