import commandSchemas from '../../../../protocol/commands.json';
import definitions from '../../../../protocol/definitions.json';
import eventSchemas from '../../../../protocol/events.json';
import { type Definitions, validateSchema } from './validator';

export const PROTOCOL_VERSION = 1;

export type NativeCommand = { a: string } & Record<string, unknown>;

export interface NativeEventEnvelope {
    v: 1;
    type: string;
    args: unknown[];
}

const commands: Definitions = commandSchemas;
const events: Definitions = eventSchemas;

export const commandNames: readonly string[] = Object.keys(commands);
export const eventNames: readonly string[] = Object.keys(events);

function declared(table: Definitions, name: unknown): name is string {
    return typeof name === 'string' && Object.prototype.hasOwnProperty.call(table, name);
}

export function isValidCommand(command: unknown): command is NativeCommand {
    if (typeof command !== 'object' || command === null || Array.isArray(command))
        return false;
    const action = (command as Record<string, unknown>).a;
    return declared(commands, action) && validateSchema(command, commands[action], definitions);
}

// Refuses what the page cannot vouch for: only the three members, version 1, a declared type
// and arguments of that event's shape.
export function isValidEnvelope(envelope: unknown): envelope is NativeEventEnvelope {
    if (typeof envelope !== 'object' || envelope === null || Array.isArray(envelope))
        return false;
    const members = Object.keys(envelope);
    if (members.length !== 3 || !['v', 'type', 'args'].every((name) => members.includes(name)))
        return false;
    const { v, type, args } = envelope as Record<string, unknown>;
    return v === PROTOCOL_VERSION && declared(events, type) && Array.isArray(args)
        && validateSchema(args, events[type], definitions);
}

// The command text the host receives: the command with the protocol version added.
export function commandText(command: NativeCommand): string {
    if (!isValidCommand(command))
        throw new TypeError(`Invalid native command payload for ${String((command as { a?: unknown })?.a)}`);
    return JSON.stringify({ ...command, v: PROTOCOL_VERSION });
}
