// WebKitGTK, the engine of the editor's view, driven through Debian's WebKitWebDriver, which runs
// WebKitGTK's MiniBrowser in automation mode on a private Xvfb. The page and locator objects
// offer the part of Playwright's API the tests use (engine.ts), carried out with WebDriver
// commands and the helper that inPage.ts installs in the page.
import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { Agent } from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http';
import { Command, Name } from 'selenium-webdriver/lib/command';
import { Session } from 'selenium-webdriver/lib/session';
import { inject } from 'vitest';
import type {
    Box, Browser, BrowserContext, ClickOptions, Clock, ConsoleMessage, ContextOptions, Keyboard, Locator, Modifier, Mouse, Page,
    RoleOptions, SelectValues, TextMatch, WaitOptions,
} from './engine';
import { forgetInitScripts, setInitScripts } from './initScripts';
import { serviceWebKitSession } from './service';
import type { PageEvent, Step, TextMatch as PageTextMatch } from './inPage';
import { decode, type Encoded, encode } from './valueCodec';

const MINIBROWSER = process.env.VELMOX_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// Playwright's defaults: the viewport of a new page, and how long an action or wait may take.
const DEFAULT_VIEWPORT = { width: 1280, height: 720 };
const DEFAULT_TIMEOUT = 30000;
// How long one call into the page may wait for a state before the driver asks again.
const WAIT_SLICE = 2000;
// How long one call into the page may take at most, waiting included.
const SCRIPT_TIMEOUT = 60000;
// VELMOX_DRIVER_TRACE=1 writes each call into the page and its time to the standard error.
const TRACE = process.env.VELMOX_DRIVER_TRACE === '1';

function processGone(child: ChildProcess): boolean {
    return child.exitCode !== null || child.signalCode !== null;
}

// Ends a process by its id, sending TERM until it has gone (Xvfb misses one that lands just as it
// goes to sleep), and KILL after five seconds.
async function stop(child: ChildProcess | undefined): Promise<void> {
    if (!child || processGone(child))
        return;
    const gone = new Promise<void>((resolve) => child.once('exit', () => resolve()));
    for (let attempt = 0; attempt < 50 && !processGone(child); attempt++) {
        child.kill('SIGTERM');
        await Promise.race([gone, sleep(100)]);
    }
    if (!processGone(child)) {
        child.kill('SIGKILL');
        await gone;
    }
}

// A private X server on the display number it picks itself.
async function startXvfb(): Promise<{ display: string; server: ChildProcess }> {
    const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '2560x1600x24', '-nolisten', 'tcp', '-noreset'], {
        stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    const display = await new Promise<string>((resolve, reject) => {
        let text = '';
        const pipe = server.stdio[3]!;
        pipe.on('data', (chunk: Buffer) => {
            text += chunk.toString();
            if (text.includes('\n'))
                resolve(`:${text.trim()}`);
        });
        server.once('error', reject);
        server.once('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it reported its display`)));
    });
    return { display, server };
}

// The TCP port a process listens on, read from /proc: the driver is started on port 0 so that
// the system picks a free one, and does not say which.
function listeningPort(pid: number): number | null {
    const sockets = new Set<string>();
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
        try {
            const socket = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
            if (socket)
                sockets.add(socket[1]);
        } catch {
            // The descriptor closed while the folder was read.
        }
    }
    for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
        const fields = line.trim().split(/\s+/);
        // State 0A is LISTEN.
        if (fields.length > 9 && fields[3] === '0A' && sockets.has(fields[9]))
            return parseInt(fields[1].split(':')[1], 16);
    }
    return null;
}

async function startDriver(display: string): Promise<{ driver: ChildProcess; port: number; log: () => string }> {
    let output = '';
    const driver = spawn('WebKitWebDriver', ['--port=0'], {
        // No accessibility bus: MiniBrowser would wait for one that never answers.
        env: { ...process.env, DISPLAY: display, NO_AT_BRIDGE: '1' },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    driver.stdout!.on('data', (chunk: Buffer) => (output += chunk.toString()));
    driver.stderr!.on('data', (chunk: Buffer) => (output += chunk.toString()));
    const started = Date.now();
    for (;;) {
        if (processGone(driver))
            throw new Error(`WebKitWebDriver ended at start: ${output}`);
        const port = driver.pid === undefined ? null : listeningPort(driver.pid);
        if (port !== null)
            return { driver, port, log: () => output };
        if (Date.now() - started > 30000)
            throw new Error('WebKitWebDriver did not listen within 30 s');
        await sleep(20);
    }
}


// Runs before the page's own scripts on every page the tests open: it keeps the page's uncaught
// errors and console lines for the driver to collect, as Playwright's page events report them.
const INSTRUMENTATION = `(() => {
    if (window.__velmoxDriverEvents)
        return;
    const list = [];
    Object.defineProperty(window, '__velmoxDriverEvents', { value: list });
    const text = (value) => {
        if (value instanceof Error)
            return value.message;
        if (typeof value === 'object' && value !== null) {
            try { return JSON.stringify(value); } catch { return String(value); }
        }
        return String(value);
    };
    addEventListener('error', (event) => list.push({ kind: 'pageerror', message: event.error instanceof Error ? event.error.message : String(event.message) }));
    addEventListener('unhandledrejection', (event) => list.push({ kind: 'pageerror', message: event.reason instanceof Error ? event.reason.message : text(event.reason) }));
    for (const [method, type] of [['log', 'log'], ['debug', 'debug'], ['info', 'info'], ['error', 'error'], ['warn', 'warning']]) {
        const original = console[method];
        console[method] = function (...args) {
            list.push({ kind: 'console', type, text: args.map(text).join(' ') });
            return original.apply(this, args);
        };
    }
})();`;

const KEYS: Record<string, string> = {
    Backspace: '\uE003', Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Control: '\uE009', Alt: '\uE00A', Pause: '\uE00B',
    Escape: '\uE00C', Space: ' ', PageUp: '\uE00E', PageDown: '\uE00F', End: '\uE010', Home: '\uE011', ArrowLeft: '\uE012',
    ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015', Insert: '\uE016', Delete: '\uE017', Meta: '\uE03D',
    ControlOrMeta: '\uE009',
    F1: '\uE031', F2: '\uE032', F3: '\uE033', F4: '\uE034', F5: '\uE035', F6: '\uE036', F7: '\uE037', F8: '\uE038', F9: '\uE039',
    F10: '\uE03A', F11: '\uE03B', F12: '\uE03C',
};

function keyValue(name: string): string {
    if ([...name].length === 1)
        return name;
    const value = KEYS[name];
    if (!value)
        throw new Error(`unknown key "${name}"`);
    return value;
}

// "Shift+Control+S" into its keys, the last pressed inside the others; "Control++" ends in "+".
function chord(keys: string): string[] {
    if (keys === '+')
        return ['+'];
    const names = keys.split('+');
    if (keys.endsWith('++'))
        names.splice(-2, 2, '+');
    return names;
}

const BUTTONS = { left: 0, middle: 1, right: 2 } as const;

function textMatch(match: TextMatch): PageTextMatch {
    return typeof match === 'string' ? match : { source: match.source, flags: match.flags };
}

function describeMatch(match: TextMatch): string {
    return typeof match === 'string' ? JSON.stringify(match) : String(match);
}

interface Outcome {
    value?: Encoded;
    error?: string;
    pending?: string;
    events: PageEvent[];
}

class WebKitPage implements Page {
    readonly keyboard: Keyboard;
    readonly mouse: Mouse;
    readonly clock: Clock;
    private readonly initScripts: string[] = [INSTRUMENTATION];
    private readonly errorListeners: ((error: Error) => void)[] = [];
    private readonly consoleListeners: ((message: ConsoleMessage) => void)[] = [];
    private pointer = { x: 0, y: 0 };
    viewport = DEFAULT_VIEWPORT;
    private closed = false;

    constructor(private readonly browser: WebKitBrowser, readonly driver: WebDriver) {
        this.keyboard = {
            press: (key) => this.pressKeys(key),
            down: (key) => this.actions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: keyValue(key) }] }]),
            up: (key) => this.actions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyUp', value: keyValue(key) }] }]),
            type: (text) => this.typeText(text),
        };
        this.mouse = {
            move: (x, y, options) => this.moveMouse(x, y, options?.steps ?? 1),
            down: (options) => this.pointerActions([{ type: 'pointerDown', button: BUTTONS[options?.button ?? 'left'] }]),
            up: (options) => this.pointerActions([{ type: 'pointerUp', button: BUTTONS[options?.button ?? 'left'] }]),
            click: (x, y, options) => this.clickAt({ x, y }, [], options?.button ?? 'left'),
        };
        const clockCall = (method: string, argument: unknown = null) =>
            this.evaluate(({ method, argument }) => (window as any).__velmoxClock[method](argument), { method, argument });
        this.clock = {
            install: async (options) => {
                this.initScripts.push(`${inject('pageHelpers').clock}\n;window.__velmoxInstallClock(${JSON.stringify(options?.time ?? Date.now())});`);
            },
            pauseAt: (time) => clockCall('pauseAt', time),
            runFor: (milliseconds) => clockCall('runFor', milliseconds),
            resume: () => clockCall('resume'),
        };
    }

    // One call into the page's helper: `chain` names a locator's elements, null the page itself.
    // A call that waits for a state is asked again until the timeout.
    async call(name: string, chain: Step[] | null, what: string, argument: unknown = null, timeout = 0): Promise<unknown> {
        const until = Date.now() + timeout;
        for (;;) {
            const patience = Math.max(0, Math.min(WAIT_SLICE, until - Date.now()));
            const outcome = await this.callOnce(name, chain, what, argument, patience);
            this.deliver(outcome.events);
            if (outcome.error !== undefined)
                throw new Error(`${what}: ${outcome.error}`);
            if (outcome.pending === undefined)
                return decode(outcome.value ?? null);
            if (Date.now() >= until)
                throw new Error(`Timeout ${timeout}ms exceeded: ${outcome.pending}`);
        }
    }

    private async callOnce(name: string, chain: Step[] | null, what: string, argument: unknown, patience: number): Promise<Outcome> {
        const script = `const [source, call] = arguments;
            if (!window.__velmoxDriver) {
                if (source === null)
                    return null;
                (0, eval)(source);
            }
            return window.__velmoxDriver.run(call);`;
        const call = JSON.stringify({ name, chain, what, argument, patience });
        const started = Date.now();
        let text = await this.executeScript<string | null>(what, script, null, call);
        // The helper is sent along only to a page that lacks it.
        text ??= await this.executeScript<string>(what, script, inject('pageHelpers').inPage, call);
        if (TRACE)
            process.stderr.write(`driver: ${name} ${what} ${Date.now() - started} ms\n`);
        return JSON.parse(text) as Outcome;
    }

    // WebKit times a script with the page's own setTimeout, which a test's fake clock fires when
    // it moves its time on: the session has no script timeout, and a call is timed here instead.
    // A call given up on ends when the page is left.
    private async executeScript<T>(what: string, script: string, ...args: unknown[]): Promise<T> {
        const running = this.driver.executeScript<T>(script, ...args);
        running.catch(() => {});
        let timer: NodeJS.Timeout | undefined;
        const late = new Promise<never>((_, reject) => {
            timer = setTimeout(() => reject(new Error(`${what}: the page did not answer within ${SCRIPT_TIMEOUT / 1000} s`)), SCRIPT_TIMEOUT);
        });
        try {
            return await Promise.race([running, late]);
        } finally {
            clearTimeout(timer);
        }
    }

    private deliver(events: PageEvent[]): void {
        for (const event of events) {
            if (event.kind === 'pageerror') {
                for (const listener of this.errorListeners)
                    listener(new Error(event.message));
            } else {
                const message: ConsoleMessage = { type: () => event.type, text: () => event.text };
                for (const listener of this.consoleListeners)
                    listener(message);
            }
        }
    }

    // Collects what the page reported since the last call.
    async flushEvents(): Promise<void> {
        if (!this.closed)
            await this.call('viewport', null, 'page').catch(() => {});
    }

    async actions(sources: unknown[]): Promise<void> {
        const started = Date.now();
        await this.driver.execute(new Command(Name.ACTIONS).setParameter('actions', sources));
        if (TRACE)
            process.stderr.write(`driver: actions ${JSON.stringify(sources).slice(0, 120)} ${Date.now() - started} ms\n`);
    }

    private pointerActions(actions: unknown[]): Promise<void> {
        return this.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }]);
    }

    private async pressKeys(keys: string): Promise<void> {
        const values = chord(keys).map(keyValue);
        const actions = [
            ...values.map((value) => ({ type: 'keyDown', value })),
            ...values.reverse().map((value) => ({ type: 'keyUp', value })),
        ];
        await this.actions([{ type: 'key', id: 'keyboard', actions }]);
    }

    async typeText(text: string): Promise<void> {
        const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
        if (actions.length > 0)
            await this.actions([{ type: 'key', id: 'keyboard', actions }]);
    }

    // WebDriver places the pointer on whole pixels only, and inside the viewport: a drag past
    // its edge stops at the edge.
    private async moveMouse(x: number, y: number, steps: number): Promise<void> {
        const from = this.pointer;
        const moves = [];
        const place = (value: number, size: number) => Math.min(size - 1, Math.max(0, Math.round(value)));
        for (let step = 1; step <= Math.max(1, steps); step++) {
            const t = step / Math.max(1, steps);
            moves.push({
                type: 'pointerMove', origin: 'viewport', duration: 0,
                x: place(from.x + (x - from.x) * t, this.viewport.width), y: place(from.y + (y - from.y) * t, this.viewport.height),
            });
        }
        await this.pointerActions(moves);
        this.pointer = { x, y };
    }

    async clickAt(point: { x: number; y: number }, modifiers: Modifier[], button: keyof typeof BUTTONS = 'left'): Promise<void> {
        const keys = modifiers.map(keyValue);
        if (keys.length > 0)
            await this.actions([{ type: 'key', id: 'keyboard', actions: keys.map((value) => ({ type: 'keyDown', value })) }]);
        try {
            await this.moveMouse(point.x, point.y, 1);
            await this.pointerActions([{ type: 'pointerDown', button: BUTTONS[button] }, { type: 'pointerUp', button: BUTTONS[button] }]);
        } finally {
            if (keys.length > 0)
                await this.actions([{ type: 'key', id: 'keyboard', actions: keys.reverse().map((value) => ({ type: 'keyUp', value })) }]);
        }
    }

    async goto(url: string): Promise<null> {
        setInitScripts(new URL(url).origin, this.initScripts);
        const started = Date.now();
        await this.driver.get(url);
        if (TRACE)
            process.stderr.write(`driver: goto ${url} ${Date.now() - started} ms\n`);
        return null;
    }

    async reload(): Promise<null> {
        await this.driver.navigate().refresh();
        return null;
    }

    async close(): Promise<void> {
        if (this.closed)
            return;
        await this.flushEvents();
        this.closed = true;
        await this.browser.release(this);
    }

    async setViewportSize(size: { width: number; height: number }): Promise<void> {
        await this.browser.setViewport(this, size);
    }

    forgetInitScripts(): void {
        forgetInitScripts(this.initScripts);
    }

    async addInitScript(script: { content: string }): Promise<void> {
        this.initScripts.push(script.content);
    }

    async addScriptTag(options: { content: string }): Promise<null> {
        await this.call('addScriptTag', null, 'page.addScriptTag', options.content);
        return null;
    }

    async evaluate<R>(fn: string | ((argument: any) => R | Promise<R>), argument?: unknown): Promise<R> {
        return await this.call('evaluate', null, 'page.evaluate', {
            source: fn.toString(), argument: encode(argument), isFunction: typeof fn === 'function',
        }) as R;
    }

    async waitForTimeout(milliseconds: number): Promise<void> {
        await sleep(milliseconds);
    }

    on(event: 'pageerror' | 'console', listener: ((error: Error) => void) | ((message: ConsoleMessage) => void)): this {
        if (event === 'pageerror')
            this.errorListeners.push(listener as (error: Error) => void);
        else
            this.consoleListeners.push(listener as (message: ConsoleMessage) => void);
        return this;
    }

    locator(selector: string): Locator {
        return new WebKitLocator(this, [], '').locator(selector);
    }

    getByRole(role: string, options?: RoleOptions): Locator {
        return new WebKitLocator(this, [], '').getByRole(role, options);
    }

    getByText(text: TextMatch, options?: { exact?: boolean }): Locator {
        return new WebKitLocator(this, [], '').getByText(text, options);
    }

    getByLabel(text: TextMatch, options?: { exact?: boolean }): Locator {
        return new WebKitLocator(this, [], '').getByLabel(text, options);
    }

    getByPlaceholder(text: TextMatch, options?: { exact?: boolean }): Locator {
        return new WebKitLocator(this, [], '').getByPlaceholder(text, options);
    }
}

class WebKitLocator implements Locator {
    constructor(private readonly page: WebKitPage, private readonly chain: Step[], private readonly what: string) {}

    private with(step: Step, description: string): WebKitLocator {
        return new WebKitLocator(this.page, [...this.chain, step], this.what ? `${this.what}.${description}` : description);
    }

    private call(name: string, argument: unknown = null, timeout = 0): Promise<unknown> {
        return this.page.call(name, this.chain, `locator(${this.what})`, argument, timeout);
    }

    locator(selector: string): Locator {
        return this.with({ css: selector }, `locator(${JSON.stringify(selector)})`);
    }

    getByRole(role: string, options: RoleOptions = {}): Locator {
        const { name, ...rest } = options;
        const step = { role, ...rest, ...(name === undefined ? {} : { name: textMatch(name) }) };
        return this.with(step, `getByRole(${JSON.stringify(role)}${name === undefined ? '' : `, ${describeMatch(name)}`})`);
    }

    getByText(text: TextMatch, options: { exact?: boolean } = {}): Locator {
        return this.with({ text: textMatch(text), exact: options.exact }, `getByText(${describeMatch(text)})`);
    }

    getByLabel(text: TextMatch, options: { exact?: boolean } = {}): Locator {
        return this.with({ label: textMatch(text), exact: options.exact }, `getByLabel(${describeMatch(text)})`);
    }

    getByPlaceholder(text: TextMatch, options: { exact?: boolean } = {}): Locator {
        return this.with({ placeholder: textMatch(text), exact: options.exact }, `getByPlaceholder(${describeMatch(text)})`);
    }

    filter(options: { hasText?: TextMatch }): Locator {
        return options.hasText === undefined ? this : this.with({ hasText: textMatch(options.hasText) }, `filter(${describeMatch(options.hasText)})`);
    }

    first(): Locator {
        return this.nth(0);
    }

    last(): Locator {
        return this.nth(-1);
    }

    nth(index: number): Locator {
        return this.with({ nth: index }, `nth(${index})`);
    }

    async all(): Promise<Locator[]> {
        const count = await this.count();
        return Array.from({ length: count }, (_, index) => this.nth(index));
    }

    async count(): Promise<number> {
        return await this.call('count') as number;
    }

    private async point(options: { position?: { x: number; y: number }; timeout?: number; enabled?: boolean }): Promise<{ x: number; y: number }> {
        return await this.call('actionPoint', { position: options.position, enabled: options.enabled }, options.timeout ?? DEFAULT_TIMEOUT) as { x: number; y: number };
    }

    // A press that landed on another element reached nothing (see armClick) and is made again.
    async click(options: ClickOptions = {}): Promise<void> {
        const timeout = options.timeout ?? DEFAULT_TIMEOUT;
        const until = Date.now() + timeout;
        for (;;) {
            const point = await this.call('armClick', { position: options.position, enabled: true }, Math.max(0, until - Date.now())) as { x: number; y: number };
            const clicked = this.page.clickAt(point, options.modifiers ?? []);
            await clicked.catch(() => {});
            // A click that left the page finds no guard on the next one.
            const landed = await this.page.call('disarmClick', null, 'page').catch(() => null) as boolean | null;
            await clicked;
            if (landed !== false)
                return;
            if (Date.now() >= until)
                throw new Error(`Timeout ${timeout}ms exceeded: locator(${this.what}).click: the press kept landing on another element`);
        }
    }

    async hover(options: { position?: { x: number; y: number }; timeout?: number } = {}): Promise<void> {
        const point = await this.point(options);
        await this.page.mouse.move(point.x, point.y);
    }

    async dragTo(target: Locator, options: { sourcePosition?: { x: number; y: number }; targetPosition?: { x: number; y: number } } = {}): Promise<void> {
        const from = await this.point({ position: options.sourcePosition });
        await this.page.mouse.move(from.x, from.y);
        await this.page.mouse.down();
        const to = await (target as WebKitLocator).point({ position: options.targetPosition });
        await this.page.mouse.move(to.x, to.y);
        await this.page.mouse.up();
    }

    async fill(value: string, options: { timeout?: number } = {}): Promise<void> {
        await this.call('fill', value, options.timeout ?? DEFAULT_TIMEOUT);
    }

    async press(key: string, options: { timeout?: number } = {}): Promise<void> {
        await this.focus(options);
        await this.page.keyboard.press(key);
    }

    async pressSequentially(text: string, options: { timeout?: number } = {}): Promise<void> {
        await this.focus(options);
        await this.page.typeText(text);
    }

    type(text: string, options: { timeout?: number } = {}): Promise<void> {
        return this.pressSequentially(text, options);
    }

    async check(options: { timeout?: number } = {}): Promise<void> {
        if (await this.isChecked(options))
            return;
        await this.click(options);
        if (!(await this.isChecked(options)))
            throw new Error(`locator(${this.what}).check: clicking the element did not check it`);
    }

    async selectOption(values: SelectValues, options: { timeout?: number } = {}): Promise<string[]> {
        const list: readonly (string | { value?: string; label?: string })[] = Array.isArray(values) ? values : [values as string];
        const wanted = list.map((value) => (typeof value === 'string' ? { either: value } : value));
        return await this.call('selectOption', wanted, options.timeout ?? DEFAULT_TIMEOUT) as string[];
    }

    async focus(options: { timeout?: number } = {}): Promise<void> {
        await this.read('focus', null, options.timeout);
    }

    async blur(options: { timeout?: number } = {}): Promise<void> {
        await this.read('blur', null, options.timeout);
    }

    async waitFor(options: WaitOptions = {}): Promise<void> {
        await this.call('waitFor', options.state ?? 'visible', options.timeout ?? DEFAULT_TIMEOUT);
    }

    // Reading one element waits for it to exist, as Playwright's does.
    private read(name: string, argument: unknown = null, timeout = DEFAULT_TIMEOUT): Promise<unknown> {
        return this.call(name, argument, timeout);
    }

    async textContent(options: { timeout?: number } = {}): Promise<string | null> {
        return await this.read('textContent', null, options.timeout) as string | null;
    }

    async allTextContents(): Promise<string[]> {
        return await this.call('textContents') as string[];
    }

    async inputValue(options: { timeout?: number } = {}): Promise<string> {
        return await this.read('inputValue', null, options.timeout) as string;
    }

    async getAttribute(name: string, options: { timeout?: number } = {}): Promise<string | null> {
        return await this.read('getAttribute', name, options.timeout) as string | null;
    }

    async isVisible(): Promise<boolean> {
        return await this.call('isVisible') as boolean;
    }

    async isHidden(): Promise<boolean> {
        return !(await this.isVisible());
    }

    async isEnabled(options: { timeout?: number } = {}): Promise<boolean> {
        return !(await this.isDisabled(options));
    }

    async isDisabled(options: { timeout?: number } = {}): Promise<boolean> {
        return await this.read('isDisabled', null, options.timeout) as boolean;
    }

    async isChecked(options: { timeout?: number } = {}): Promise<boolean> {
        return await this.read('isChecked', null, options.timeout) as boolean;
    }

    async boundingBox(options: { timeout?: number } = {}): Promise<Box | null> {
        return await this.read('boundingBox', null, options.timeout) as Box | null;
    }

    async evaluate<R>(fn: (element: any, argument: any) => R | Promise<R>, argument?: unknown): Promise<R> {
        return await this.read('evaluate', { source: fn.toString(), argument: encode(argument) }) as R;
    }

    async evaluateAll<R>(fn: (elements: any[], argument: any) => R | Promise<R>, argument?: unknown): Promise<R> {
        return await this.call('evaluateAll', { source: fn.toString(), argument: encode(argument) }) as R;
    }
}

class WebKitContext implements BrowserContext {
    private page: WebKitPage | undefined;

    constructor(private readonly browser: WebKitBrowser, private readonly options: ContextOptions) {}

    async newPage(): Promise<Page> {
        this.page = await this.browser.open(this.options);
        return this.page;
    }

    async close(): Promise<void> {
        await this.page?.close();
    }
}

// One MiniBrowser window, its driver and its X server. A page is that window, navigated afresh;
// only one is open at a time.
class WebKitBrowser implements Browser {
    private current: WebKitPage | undefined;
    // The window's frame around the page: the viewport is the window less this.
    private frame: { width: number; height: number } | undefined;

    constructor(private connection: Connection, private readonly connect: () => Promise<Connection>) {}

    private get driver(): WebDriver {
        return this.connection.driver;
    }

    async newContext(options: ContextOptions = {}): Promise<BrowserContext> {
        return new WebKitContext(this, options);
    }

    async newPage(options: ContextOptions = {}): Promise<Page> {
        return this.open(options);
    }

    async open(options: ContextOptions): Promise<WebKitPage> {
        // A page left open by a test that failed part way is closed for it.
        if (this.current)
            await this.current.close().catch(() => {});
        // WebKit ends the session of a page that crashed or hung: the tests after get a new one.
        if (!(await this.driver.getCurrentUrl().then(() => true, () => false))) {
            await this.connection.stop().catch(() => {});
            this.connection = await this.connect();
            this.frame = undefined;
        }
        const page = new WebKitPage(this, this.driver);
        this.current = page;
        await this.setViewport(page, options.viewport ?? DEFAULT_VIEWPORT);
        return page;
    }

    async setViewport(page: WebKitPage, size: { width: number; height: number }): Promise<void> {
        const window = this.driver.manage().window();
        for (let attempt = 0; attempt < 3; attempt++) {
            if (!this.frame) {
                const rect = await window.getRect();
                const inner = await page.call('viewport', null, 'page') as { width: number; height: number };
                this.frame = { width: rect.width - inner.width, height: rect.height - inner.height };
            }
            await window.setRect({ x: 0, y: 0, width: size.width + this.frame.width, height: size.height + this.frame.height });
            const inner = await page.call('viewport', null, 'page') as { width: number; height: number };
            if (inner.width === size.width && inner.height === size.height) {
                page.viewport = size;
                return;
            }
            this.frame = undefined;
        }
        throw new Error(`the window did not take a viewport of ${size.width} × ${size.height}`);
    }

    // A closed page's storage is cleared and its window left blank, so that the next page starts
    // as a new browser context would.
    async release(page: WebKitPage): Promise<void> {
        if (this.current !== page)
            return;
        this.current = undefined;
        await this.driver.execute(new Command(Name.CLEAR_ACTIONS));
        if ((await this.driver.getCurrentUrl()).startsWith('http'))
            await page.call('clearStorage', null, 'page');
        await this.driver.get('about:blank');
        page.forgetInitScripts();
    }

    async close(): Promise<void> {
        await this.current?.close().catch(() => {});
        await this.connection.stop();
    }
}

// A MiniBrowser session on its own Xvfb: where its driver listens, and the session's id.
export interface WebKitSession {
    url: string;
    sessionId: string;
}

export interface RunningWebKit {
    session: WebKitSession;
    driver: WebDriver;
    stop(): Promise<void>;
}

function executorFor(url: string): Executor {
    return new Executor(new HttpClient(url, new Agent({ keepAlive: true })));
}

// Starts Xvfb, WebKitWebDriver and one MiniBrowser session on them.
export async function startWebKit(): Promise<RunningWebKit> {
    if (!existsSync(MINIBROWSER))
        throw new Error(`${MINIBROWSER} is missing: scripts/setup installs Debian's libwebkit2gtk-4.1-0`);
    let xvfb: ChildProcess | undefined;
    let driverProcess: ChildProcess | undefined;
    let driver: WebDriver | undefined;
    // A process that ends without stopping the browser takes the driver and X server with it.
    const killAll = () => {
        driverProcess?.kill('SIGKILL');
        xvfb?.kill('SIGKILL');
    };
    process.once('exit', killAll);
    const stopAll = async () => {
        process.off('exit', killAll);
        await driver?.quit().catch(() => {});
        await stop(driverProcess);
        await stop(xvfb);
    };
    try {
        const display = await startXvfb();
        xvfb = display.server;
        const started = await startDriver(display.display);
        driverProcess = started.driver;
        const capabilities = new Capabilities({
            'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
        });
        const url = `http://127.0.0.1:${started.port}`;
        driver = await WebDriver.createSession(executorFor(url), capabilities);
        // A page that never loads fails its test rather than holding the worker for minutes.
        // Scripts are timed by the page object (executeScript above).
        await driver.execute(new Command(Name.SET_TIMEOUT).setParameter('pageLoad', 60000).setParameter('script', null));
        await driver.get('about:blank');
        return { session: { url, sessionId: (await driver.getSession()).getId() }, driver, stop: stopAll };
    } catch (error) {
        await stopAll();
        throw error;
    }
}

// A session to drive, and how to be done with it.
interface Connection {
    driver: WebDriver;
    stop(): Promise<void>;
}

// In a test run, the session that the run's service keeps for the worker's slot from one test
// file to the next, which the worker leaves running; else one of the worker's own.
async function connect(): Promise<Connection> {
    const session = await serviceWebKitSession();
    if (!session) {
        const running = await startWebKit();
        return { driver: running.driver, stop: running.stop };
    }
    const driver = new WebDriver(new Session(session.sessionId, new Capabilities()), executorFor(session.url));
    // Whatever the slot's previous test file left behind: keys held down, a page open.
    await driver.execute(new Command(Name.CLEAR_ACTIONS));
    await driver.get('about:blank');
    return { driver, stop: async () => {} };
}

export async function launchWebKit(): Promise<Browser> {
    return new WebKitBrowser(await connect(), connect);
}
