// A stand-in for the editor window's host in browser tests: the same bootstrap and event
// scripts the host injects, and a message handler that records every posted command.

export interface HostScripts {
    bootstrap: string;
    event: string;
}

export const POSTED_COMMANDS_GLOBAL = '__velmoxPostedCommands';

// The host's script texts, found by what they do rather than by the file's member names.
export function readHostScripts(file: unknown): HostScripts {
    const texts = typeof file === 'object' && file !== null ? Object.values(file).filter((v) => typeof v === 'string') : [];
    const bootstrap = texts.find((text) => text.includes('velmoxNativeBootstrap'));
    const event = texts.find((text) => text.includes('velmox:native'));
    if (!bootstrap || !event)
        throw new Error('host scripts must hold the bootstrap and the event-delivery template');
    return { bootstrap, event };
}

// The host puts the JSON text where the template has "{}"; a replacer function keeps "$" in the
// text literal.
export function fillTemplate(template: string, jsonText: string): string {
    if (!template.includes('{}'))
        throw new Error('host script template has no {} placeholder');
    return template.replace('{}', () => jsonText);
}

export function fakeHostInitScript(scripts: HostScripts, bootstrapText: string | null): string {
    const handler = `(() => {
        const posted = [];
        Object.defineProperty(window, ${JSON.stringify(POSTED_COMMANDS_GLOBAL)}, { value: posted });
        window.webkit = { messageHandlers: { velmox: { postMessage(body) { posted.push(body); } } } };
    })();`;
    return bootstrapText === null ? handler : `${handler}\n${fillTemplate(scripts.bootstrap, bootstrapText)}`;
}

export function nativeEventScript(scripts: HostScripts, envelopeText: string): string {
    return fillTemplate(scripts.event, envelopeText);
}
