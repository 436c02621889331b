import { appendFileSync, existsSync, readFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, expect } from 'vitest';
import { bundledHarness } from './bundle';
import { type Browser, type BrowserContext, launchBrowser, type Page } from './engine';
import { withInitScripts } from './initScripts';
import {
    fakeHostInitScript, fillTemplate, type HostScripts, nativeEventScript, POSTED_COMMANDS_GLOBAL, readHostScripts,
} from '../../src/protocol/fakeHost';
import { repositoryRoot, sharedFixture } from '../unit/protocolFiles';

export { bundledHarness } from './bundle';
export type { Browser, BrowserContext, Locator, Page } from './engine';
export { launchBrowser, launchChromium } from './engine';

export const pagePath = process.env.VELMOX_EDITOR_PAGE ?? join(repositoryRoot, 'build/web/editor.html');
export const commandLogPath = process.env.VELMOX_PAGE_COMMAND_LOG ?? join(repositoryRoot, 'build/web/posted-commands.jsonl');
export const hostScripts: HostScripts = readHostScripts(JSON.parse(sharedFixture('host-scripts.json')));

const contentTypes: Record<string, string> = {
    '.html': 'text/html; charset=utf-8',
    '.webp': 'image/webp',
    '.js': 'text/javascript',
    '.mp4': 'video/mp4',
    '.webm': 'video/webm',
};

// A file, or the byte range of it a media element asks for, so that it can seek. A page gets the
// scripts that the WebDriver lane runs before the page's own.
function sendFile(request: IncomingMessage, response: ServerResponse, file: string, origin: string): void {
    const body = extname(file) === '.html' ? Buffer.from(withInitScripts(origin, readFileSync(file, 'utf8'))) : readFileSync(file);
    const headers = { 'content-type': contentTypes[extname(file)], 'accept-ranges': 'bytes' };
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? '');
    if (!range || (range[1] === '' && range[2] === '')) {
        response.writeHead(200, headers);
        response.end(body);
        return;
    }
    const start = range[1] === '' ? Math.max(0, body.length - Number(range[2])) : Number(range[1]);
    const end = range[1] !== '' && range[2] !== '' ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
    if (start > end || start >= body.length) {
        response.writeHead(416, { 'content-range': `bytes */${body.length}` }).end();
        return;
    }
    response.writeHead(206, { ...headers, 'content-range': `bytes ${start}-${end}/${body.length}` });
    response.end(body.subarray(start, end + 1));
}

export interface PageServer {
    origin: string;
    close(): Promise<void>;
}

// Serves the built page's folder on the loopback interface, plus an empty page for the runtime
// harness; a library folder, when given, serves what the page's folder lacks, as the page finds
// capture files beside it in the library.
export async function servePage(library?: string): Promise<PageServer> {
    if (!existsSync(pagePath))
        throw new Error(`${pagePath} is missing: build the page first (scripts/build)`);
    const folder = normalize(join(pagePath, '..'));
    let origin = '';
    const server: Server = createServer((request, response) => {
        const path = new URL(request.url ?? '/', 'http://localhost').pathname;
        if (path === '/harness.html') {
            response.writeHead(200, { 'content-type': contentTypes['.html'] });
            response.end(withInitScripts(origin, '<!doctype html><html><body><div class="velmoxEditor"><p id="present"></p></div></body></html>'));
            return;
        }
        const inFolder = (root: string) => {
            const file = normalize(join(root, path));
            return file.startsWith(root) && existsSync(file) && contentTypes[extname(file)] ? file : null;
        };
        const file = inFolder(folder) ?? (library ? inFolder(normalize(library)) : null);
        if (!file) {
            response.writeHead(404).end();
            return;
        }
        sendFile(request, response, file, origin);
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    return {
        origin,
        close: () => new Promise((resolve) => server.close(() => resolve())),
    };
}

export async function installFakeHost(page: Page, bootstrapRecord: unknown | null): Promise<void> {
    const text = bootstrapRecord === null ? null : JSON.stringify(bootstrapRecord);
    await page.addInitScript({ content: fakeHostInitScript(hostScripts, text) });
}

// A tiny opaque PNG, the picture the answering host sends for every still capture.
const HOST_PICTURE = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

// What the answering host gives besides the defaults: stored document texts by capture id, and a
// picture of the given size (drawn in the page, one flat colour) in place of the tiny one.
export interface HostAnswers {
    documents?: Record<string, string>;
    pictureSize?: { w: number; h: number };
}

// The fake host that also answers the canvas's requests as the native one does: an empty
// document for `doc` and a picture for `image`, each a moment later through the host's event
// script.
export async function installAnsweringHost(page: Page, bootstrapRecord: unknown, answers: HostAnswers = {}): Promise<void> {
    await installFakeHost(page, bootstrapRecord);
    const deliver = fillTemplate(hostScripts.event, 'envelope');
    await page.addInitScript({
        content: `(() => {
            const handler = window.webkit.messageHandlers.velmox;
            const post = handler.postMessage.bind(handler);
            const deliver = (type, args) => setTimeout(() => { const envelope = { v: 1, type, args }; ${deliver} }, 0);
            const documents = ${JSON.stringify(answers.documents ?? {})};
            const size = ${JSON.stringify(answers.pictureSize ?? null)};
            const picture = () => {
                if (!size)
                    return ${JSON.stringify(HOST_PICTURE)};
                const canvas = document.createElement('canvas');
                canvas.width = size.w;
                canvas.height = size.h;
                const context = canvas.getContext('2d');
                context.fillStyle = '#3366cc';
                context.fillRect(0, 0, size.w, size.h);
                return canvas.toDataURL('image/png');
            };
            handler.postMessage = (body) => {
                post(body);
                const command = typeof body === 'string' && /^\{"a":"(doc|image)"/.test(body) ? JSON.parse(body) : null;
                if (command?.a === 'doc')
                    deliver('document', [command.id, documents[command.id] ?? null]);
                else if (command?.a === 'image')
                    deliver('image', [command.id, picture(), null]);
            };
        })();`,
    });
}

export async function sendNativeEvent(page: Page, envelopeText: string): Promise<void> {
    await page.evaluate(nativeEventScript(hostScripts, envelopeText));
}

// The editor's shortcuts listen on its root, which takes the focus a frame after the editor starts
// and back a frame after a dialog closes; a key pressed before then reaches no shortcut, and on a
// loaded machine that frame can come after the test's next key.
export async function pressInEditor(page: Page, keys: string): Promise<void> {
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('.velmoxEditor') != null)).toBe(true);
    await page.keyboard.press(keys);
}

const loggedCount = new WeakMap<Page, number>();

// The texts the page posted so far; each new one is also appended to the log that the native
// protocol check reads afterwards.
export async function postedCommands(page: Page): Promise<unknown[]> {
    const posted = await page.evaluate(
        (name) => ((window as unknown as Record<string, unknown[]>)[name] ?? []).slice(), POSTED_COMMANDS_GLOBAL);
    for (const body of posted.slice(loggedCount.get(page) ?? 0))
        appendFileSync(commandLogPath, `${typeof body === 'string' ? body : JSON.stringify(body)}\n`);
    loggedCount.set(page, posted.length);
    return posted;
}

// The runtime bundled alone.
export function runtimeHarness(): Promise<string> {
    return bundledHarness('harness.ts');
}

// A new page with the runtime harness, its runtime mounted on the page's .velmoxEditor, where the
// host's event script delivers; `dispose` on window unmounts it.
export async function openRuntimeHarness(browser: Browser, origin: string, withHost: boolean): Promise<Page> {
    const page = await browser.newPage();
    if (withHost)
        await installFakeHost(page, null);
    await page.goto(`${origin}/harness.html`);
    await page.addScriptTag({ content: await runtimeHarness() });
    await page.evaluate(() => {
        const h = (window as any).velmoxHarness;
        const root = document.querySelector<HTMLElement>('.velmoxEditor')!;
        (window as any).dispose = h.mountEditorRuntime(root, h.previewBootstrap('', location.origin, 'https://api.example.test'), 'native');
    });
    return page;
}

export interface PageSession {
    server: PageServer;
    page: Page;
    pageErrors: string[];
}

// One browser and page server for a test file, and a fresh page for each test whose posted
// commands are logged when it ends. The members are set once the hooks have run.
export function pageSession(library?: string): PageSession {
    const session = { pageErrors: [] } as unknown as PageSession;
    let browser: Browser | undefined;
    let context: BrowserContext | undefined;
    beforeAll(async () => {
        [browser, session.server] = await Promise.all([launchBrowser(), servePage(library)]);
    });
    afterAll(async () => {
        await browser?.close();
        await session.server?.close();
    });
    beforeEach(async () => {
        context = await browser!.newContext();
        session.page = await context.newPage();
        const errors: string[] = [];
        session.pageErrors = errors;
        session.page.on('pageerror', (error) => errors.push(error.message));
    });
    afterEach(async () => {
        await postedCommands(session.page);
        await context?.close();
    });
    return session;
}
