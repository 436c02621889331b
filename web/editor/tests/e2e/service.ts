// The run's service in Vitest's main process, shared by the workers over loopback HTTP: a
// WebKitGTK session per worker slot, kept from one test file to the next (a worker runs one file
// and ends, and a browser takes seconds to start), and each page harness bundled once.
import { existsSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { inject } from 'vitest';
import type { RunningWebKit, WebKitSession } from './webkit';

declare module 'vitest' {
    export interface ProvidedContext {
        testService: string;
    }
}

export interface TestService {
    origin: string;
    close(): Promise<void>;
}

// How long a kept session may take to show it still answers before it is started afresh.
const HEALTH_TIMEOUT = 10000;

async function answers(running: RunningWebKit): Promise<boolean> {
    let timer: NodeJS.Timeout | undefined;
    const late = new Promise<boolean>((resolve) => {
        timer = setTimeout(() => resolve(false), HEALTH_TIMEOUT);
    });
    try {
        return await Promise.race([running.driver.getCurrentUrl().then(() => true, () => false), late]);
    } finally {
        clearTimeout(timer);
    }
}

export async function startTestService(): Promise<TestService> {
    const [{ startWebKit }, { buildHarness }] = await Promise.all([import('./webkit'), import('./bundle')]);
    // One session per slot; a slot's requests wait for each other, as its workers come in turn.
    const sessions = new Map<string, Promise<RunningWebKit>>();
    const sessionFor = (slot: string): Promise<RunningWebKit> => {
        const previous = sessions.get(slot);
        const next = (async () => {
            const running = await previous?.catch(() => undefined);
            if (running && (await answers(running)))
                return running;
            // A browser that crashed or hangs is replaced, so that it fails one file, not the rest.
            await running?.stop();
            return startWebKit();
        })();
        sessions.set(slot, next);
        return next;
    };

    const server: Server = createServer((request, response) => {
        const [, kind, name] = /^\/(webkit|harness)\/([\w.-]+)$/.exec(request.url ?? '') ?? [];
        const reply = async (): Promise<string> => {
            if (kind === 'webkit')
                return JSON.stringify((await sessionFor(name)).session satisfies WebKitSession);
            if (kind === 'harness' && existsSync(join(import.meta.dirname, name)))
                return buildHarness(name);
            throw new Error(`no such request: ${request.url}`);
        };
        // Each request on its own connection: a kept one can close just as a worker sends on it.
        reply().then(
            (body) => response.writeHead(200, { 'content-type': 'text/plain; charset=utf-8', connection: 'close' }).end(body),
            (error: unknown) => response.writeHead(500, { connection: 'close' }).end(error instanceof Error ? error.stack ?? error.message : String(error)),
        );
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
        close: async () => {
            await new Promise((resolve) => server.close(resolve));
            await Promise.all([...sessions.values()].map((session) => session.then((running) => running.stop(), () => {})));
        },
    };
}

// The service's origin inside a test run's worker; undefined elsewhere (the benchmarks).
function serviceOrigin(): string | undefined {
    try {
        return inject('testService');
    } catch {
        return undefined;
    }
}

async function ask(path: string): Promise<string> {
    const response = await fetch(`${serviceOrigin()}${path}`);
    const text = await response.text();
    if (!response.ok)
        throw new Error(`the test service could not answer ${path}: ${text}`);
    return text;
}

// The WebKitGTK session of this worker's slot, or undefined outside a test run.
export async function serviceWebKitSession(): Promise<WebKitSession | undefined> {
    if (!serviceOrigin())
        return undefined;
    const slot = process.env.VITEST_POOL_ID;
    if (!slot)
        throw new Error('a test worker without VITEST_POOL_ID has no browser slot');
    return JSON.parse(await ask(`/webkit/${slot}`)) as WebKitSession;
}

// A harness bundled by the service, or undefined outside a test run.
export async function serviceHarness(entry: string): Promise<string | undefined> {
    return serviceOrigin() ? ask(`/harness/${encodeURIComponent(entry)}`) : undefined;
}
