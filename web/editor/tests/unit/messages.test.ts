import { describe, expect, it } from 'vitest';
import { commandText, isValidCommand, isValidEnvelope } from '../../src/protocol/messages';
import { jsonLines, readRepositoryFile, sharedFixture } from './protocolFiles';

const commandLines = jsonLines(readRepositoryFile('protocol/fixtures/commands.jsonl'));
const envelopeLines = jsonLines(sharedFixture('events.jsonl'));

describe('fixture commands', () => {
    it.each(commandLines)('accepts %s', (line) => {
        const { v, ...command } = JSON.parse(line) as Record<string, unknown>;
        expect(v).toBe(1);
        expect(isValidCommand(command)).toBe(true);
    });
});

describe('fixture event envelopes', () => {
    it.each(envelopeLines)('accepts %s', (line) => {
        expect(isValidEnvelope(JSON.parse(line))).toBe(true);
    });
});

describe('refusals', () => {
    const saved = { v: 1, type: 'saved', args: ['done'] };
    it.each([
        ['an extra member', { ...saved, extra: true }],
        ['version 2', { ...saved, v: 2 }],
        ['version as text', { ...saved, v: '1' }],
        ['a missing version', { type: 'saved', args: ['done'] }],
        ['args one short', { v: 1, type: 'exportProgress', args: ['queued', 'Export queued'] }],
        ['args one too many', { ...saved, args: ['done', null] }],
        ['args of the wrong type', { ...saved, args: [1] }],
        ['args that are no list', { ...saved, args: 'done' }],
        ['an undeclared type', { ...saved, type: 'toString' }],
        ['a list', [1, 'saved', ['done']]],
        ['null', null],
    ])('drops an envelope with %s', (_, envelope) => {
        expect(isValidEnvelope(envelope)).toBe(false);
    });

    it.each([
        ['a number where text belongs', { a: 'config', colorScheme: 5 }, 'config'],
        ['a member the action does not declare', { a: 'doc', id: 'cap-1', extra: 1 }, 'doc'],
        ['a missing member', { a: 'doc' }, 'doc'],
        ['the version already set', { a: 'cancel', v: 1 }, 'cancel'],
        ['an undeclared action', { a: 'hasOwnProperty' }, 'hasOwnProperty'],
    ])('refuses to post a command with %s', (_, command, action) => {
        expect(() => commandText(command)).toThrow(new TypeError(`Invalid native command payload for ${action}`));
    });
});

describe('command text', () => {
    it.each([
        [{ a: 'config' }, '{"a":"config","v":1}'],
        [{ a: 'config', colorScheme: 'Dracula' }, '{"a":"config","colorScheme":"Dracula","v":1}'],
        [{ a: 'windowDrag' }, '{"a":"windowDrag","v":1}'],
    ])('sends %j as %s', (command, text) => {
        expect(commandText(command)).toBe(text);
    });
});
