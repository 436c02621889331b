// The browser the page's end-to-end tests drive, behind the part of Playwright's API they use:
// WebKitGTK, the engine of the editor's own view, driven through WebDriver (webkit.ts), or with
// VELMOX_PAGE_ENGINE=chromium Chromium through Playwright.
import { existsSync } from 'node:fs';

export type TextMatch = string | RegExp;

export interface Box {
    x: number;
    y: number;
    width: number;
    height: number;
}

export interface RoleOptions {
    name?: TextMatch;
    exact?: boolean;
    selected?: boolean;
    checked?: boolean;
    pressed?: boolean;
    expanded?: boolean;
    disabled?: boolean;
    includeHidden?: boolean;
    level?: number;
}

export type Modifier = 'Alt' | 'Control' | 'ControlOrMeta' | 'Meta' | 'Shift';

export interface WaitOptions {
    state?: 'attached' | 'detached' | 'visible' | 'hidden';
    timeout?: number;
}

export interface ClickOptions {
    position?: { x: number; y: number };
    modifiers?: Modifier[];
    timeout?: number;
}

// Options of a select, by value or label (a bare string: either), or by value, label or both.
export type SelectValues = string | readonly string[] | { value?: string; label?: string } | readonly { value?: string; label?: string }[];

export interface Locator {
    locator(selector: string): Locator;
    getByRole(role: string, options?: RoleOptions): Locator;
    getByText(text: TextMatch, options?: { exact?: boolean }): Locator;
    getByLabel(text: TextMatch, options?: { exact?: boolean }): Locator;
    getByPlaceholder(text: TextMatch, options?: { exact?: boolean }): Locator;
    filter(options: { hasText?: TextMatch }): Locator;
    first(): Locator;
    last(): Locator;
    nth(index: number): Locator;
    all(): Promise<Locator[]>;
    count(): Promise<number>;

    click(options?: ClickOptions): Promise<void>;
    hover(options?: { position?: { x: number; y: number }; timeout?: number }): Promise<void>;
    // The target is a locator of the same engine; Playwright types it as its own.
    dragTo(target: any, options?: { sourcePosition?: { x: number; y: number }; targetPosition?: { x: number; y: number } }): Promise<void>;
    fill(value: string, options?: { timeout?: number }): Promise<void>;
    press(key: string, options?: { timeout?: number }): Promise<void>;
    pressSequentially(text: string, options?: { timeout?: number }): Promise<void>;
    /** @deprecated Playwright's older name of pressSequentially. */
    type(text: string, options?: { timeout?: number }): Promise<void>;
    check(options?: { timeout?: number }): Promise<void>;
    selectOption(values: SelectValues, options?: { timeout?: number }): Promise<string[]>;
    focus(options?: { timeout?: number }): Promise<void>;
    blur(options?: { timeout?: number }): Promise<void>;
    waitFor(options?: WaitOptions): Promise<void>;

    textContent(options?: { timeout?: number }): Promise<string | null>;
    allTextContents(): Promise<string[]>;
    inputValue(options?: { timeout?: number }): Promise<string>;
    getAttribute(name: string, options?: { timeout?: number }): Promise<string | null>;
    isVisible(): Promise<boolean>;
    isHidden(): Promise<boolean>;
    isEnabled(options?: { timeout?: number }): Promise<boolean>;
    isDisabled(options?: { timeout?: number }): Promise<boolean>;
    isChecked(options?: { timeout?: number }): Promise<boolean>;
    boundingBox(options?: { timeout?: number }): Promise<Box | null>;
    // The element and the argument are typed by the function, as the test knows what they are.
    evaluate<R>(fn: (element: any, argument: any) => R | Promise<R>, argument?: unknown): Promise<R>;
    evaluateAll<R>(fn: (elements: any[], argument: any) => R | Promise<R>, argument?: unknown): Promise<R>;
}

export interface Keyboard {
    press(key: string): Promise<void>;
    down(key: string): Promise<void>;
    up(key: string): Promise<void>;
    type(text: string): Promise<void>;
}

export interface Mouse {
    move(x: number, y: number, options?: { steps?: number }): Promise<void>;
    down(options?: { button?: 'left' | 'right' | 'middle' }): Promise<void>;
    up(options?: { button?: 'left' | 'right' | 'middle' }): Promise<void>;
    click(x: number, y: number, options?: { button?: 'left' | 'right' | 'middle' }): Promise<void>;
}

export interface Clock {
    install(options?: { time?: number }): Promise<void>;
    pauseAt(time: number): Promise<void>;
    runFor(milliseconds: number): Promise<void>;
    resume(): Promise<void>;
}

export interface ConsoleMessage {
    type(): string;
    text(): string;
}

export interface Page {
    readonly keyboard: Keyboard;
    readonly mouse: Mouse;
    readonly clock: Clock;
    goto(url: string): Promise<unknown>;
    reload(): Promise<unknown>;
    close(): Promise<void>;
    setViewportSize(size: { width: number; height: number }): Promise<void>;
    addInitScript(script: { content: string }): Promise<unknown>;
    addScriptTag(options: { content: string }): Promise<unknown>;
    evaluate<R>(fn: string | ((argument: any) => R | Promise<R>), argument?: unknown): Promise<R>;
    waitForTimeout(milliseconds: number): Promise<void>;
    on(event: 'pageerror', listener: (error: Error) => void): unknown;
    on(event: 'console', listener: (message: ConsoleMessage) => void): unknown;

    locator(selector: string): Locator;
    getByRole(role: string, options?: RoleOptions): Locator;
    getByText(text: TextMatch, options?: { exact?: boolean }): Locator;
    getByLabel(text: TextMatch, options?: { exact?: boolean }): Locator;
    getByPlaceholder(text: TextMatch, options?: { exact?: boolean }): Locator;
}

export interface ContextOptions {
    viewport?: { width: number; height: number };
}

export interface BrowserContext {
    newPage(): Promise<Page>;
    close(): Promise<void>;
}

export interface Browser {
    newContext(options?: ContextOptions): Promise<BrowserContext>;
    newPage(options?: ContextOptions): Promise<Page>;
    close(): Promise<void>;
}

export type EngineName = 'webkit' | 'chromium';

export function engineName(): EngineName {
    const name = process.env.VELMOX_PAGE_ENGINE || 'webkit';
    if (name !== 'webkit' && name !== 'chromium')
        throw new Error(`VELMOX_PAGE_ENGINE must be webkit or chromium, not ${name}`);
    return name;
}

// Playwright's own Chromium, for the benchmarks, which use more of its API than the tests do.
export async function launchChromium(): Promise<import('playwright-core').Browser> {
    const executablePath = process.env.VELMOX_CHROMIUM ?? '/usr/bin/chromium';
    if (!existsSync(executablePath))
        throw new Error(`${executablePath} is missing: scripts/setup installs Debian's chromium`);
    const { chromium } = await import('playwright-core');
    // Tests run as root in CI, where Chromium's sandbox cannot start.
    return chromium.launch({ executablePath, args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'] });
}

// The browser of the engine VELMOX_PAGE_ENGINE names, WebKitGTK unless it names Chromium.
export async function launchBrowser(): Promise<Browser> {
    // Playwright's Browser offers everything this one does, and more.
    if (engineName() === 'chromium')
        return launchChromium();
    const { launchWebKit } = await import('./webkit');
    return launchWebKit();
}
