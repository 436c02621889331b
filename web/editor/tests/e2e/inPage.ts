// The WebDriver lane's helper inside the page: it finds the elements a locator names, with the
// Playwright meanings of roles, names and texts, checks whether they can take an action, and
// passes values to and from the page in a form that keeps undefined, NaN and the infinities.
import { computeAccessibleName, getRole } from 'dom-accessibility-api';
import { decode, type Encoded, encode } from './valueCodec';

export type TextMatch = string | { source: string; flags: string };

export type Step =
    | { css: string }
    | { role: string; name?: TextMatch; exact?: boolean; selected?: boolean; checked?: boolean; pressed?: boolean; expanded?: boolean; disabled?: boolean; includeHidden?: boolean; level?: number }
    | { text: TextMatch; exact?: boolean }
    | { label: TextMatch; exact?: boolean }
    | { placeholder: TextMatch; exact?: boolean }
    | { hasText: TextMatch }
    | { nth: number };

export type PageEvent = { kind: 'pageerror'; message: string } | { kind: 'console'; type: string; text: string };

interface Outcome {
    value?: Encoded;
    error?: string;
    // Not yet in the asked state; the caller asks again.
    pending?: string;
    events: PageEvent[];
}

const EVENTS = '__velmoxDriverEvents';

function events(): PageEvent[] {
    const list = ((window as any)[EVENTS] ?? []) as PageEvent[];
    return list.splice(0, list.length);
}

const normalize = (text: string) => text.replace(/[\u200b\u00ad]/g, '').replace(/\s+/g, ' ').trim();

// A string matches as Playwright's: by default anywhere and ignoring case, exactly (after the
// white space is normalised) when asked; a regular expression as it is.
function matcher(match: TextMatch, exact = false): (text: string) => boolean {
    if (typeof match !== 'string') {
        const pattern = new RegExp(match.source, match.flags);
        return (text) => {
            pattern.lastIndex = 0;
            return pattern.test(text);
        };
    }
    const wanted = normalize(match);
    if (exact)
        return (text) => normalize(text) === wanted;
    const lower = wanted.toLowerCase();
    return (text) => normalize(text).toLowerCase().includes(lower);
}

function ancestors(element: Element): Element[] {
    const list: Element[] = [];
    for (let node: Element | null = element; node; node = node.parentElement ?? ((node.getRootNode() as ShadowRoot).host ?? null))
        list.push(node);
    return list;
}

function isVisible(element: Element): boolean {
    const style = getComputedStyle(element);
    if (style.display === 'contents')
        return [...element.children].some(isVisible);
    if (typeof element.checkVisibility === 'function' && !element.checkVisibility())
        return false;
    if (style.visibility !== 'visible')
        return false;
    const rect = element.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0;
}

// Hidden from the accessibility tree, as Playwright's role matching sees it.
function hiddenForAria(element: Element): boolean {
    for (const node of ancestors(element)) {
        if (node.getAttribute('aria-hidden') === 'true' || (node as HTMLElement).inert)
            return true;
        const style = getComputedStyle(node);
        if (style.display === 'none')
            return true;
        if (node === element && style.visibility !== 'visible' && style.display !== 'contents')
            return true;
    }
    return false;
}

const NATIVELY_DISABLABLE = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'OPTION', 'OPTGROUP']);

function isDisabled(element: Element): boolean {
    if (NATIVELY_DISABLABLE.has(element.tagName) && (element as HTMLButtonElement).matches(':disabled'))
        return true;
    return ancestors(element).some((node) => node.getAttribute('aria-disabled') === 'true');
}

function checkedState(element: Element): boolean | 'mixed' | null {
    if (element instanceof HTMLInputElement && (element.type === 'checkbox' || element.type === 'radio'))
        return element.indeterminate ? 'mixed' : element.checked;
    const aria = element.getAttribute('aria-checked');
    if (aria === 'true' || aria === 'false')
        return aria === 'true';
    return aria === 'mixed' ? 'mixed' : null;
}

function selectedState(element: Element): boolean {
    if (element instanceof HTMLOptionElement)
        return element.selected;
    return element.getAttribute('aria-selected') === 'true';
}

function roleOf(element: Element): string | null {
    const explicit = element.getAttribute('role')?.trim().split(/\s+/)[0];
    if (explicit)
        return explicit;
    // A text field with a list of suggestions, and a select shown as one line, are combo boxes.
    if (element instanceof HTMLInputElement && element.hasAttribute('list'))
        return 'combobox';
    if (element instanceof HTMLSelectElement)
        return element.multiple || element.size > 1 ? 'listbox' : 'combobox';
    if (element instanceof HTMLInputElement && element.type === 'search')
        return 'searchbox';
    if (element instanceof HTMLInputElement && ['number'].includes(element.type))
        return 'spinbutton';
    if (element instanceof HTMLInputElement && element.type === 'range')
        return 'slider';
    // A section or form is a landmark only once it has a name.
    if ((element.localName === 'section' || element.localName === 'form') && !computeAccessibleName(element))
        return null;
    return getRole(element);
}

const NO_TEXT = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'HEAD', 'TEMPLATE']);

// An element's text as a reader meets it: without what scripts, styles and the head hold.
function textOf(element: Element): string {
    if (element instanceof HTMLInputElement && (element.type === 'button' || element.type === 'submit'))
        return element.value;
    let text = '';
    for (const node of element.childNodes) {
        if (node.nodeType === Node.TEXT_NODE)
            text += node.nodeValue ?? '';
        else if (node.nodeType === Node.ELEMENT_NODE && !NO_TEXT.has((node as Element).tagName))
            text += textOf(node as Element);
    }
    return text;
}

function allElements(scope: ParentNode): Element[] {
    return [...scope.querySelectorAll('*')];
}

function byText(scope: ParentNode, matches: (text: string) => boolean): Element[] {
    // The innermost elements whose text matches: a match whose child also matches gives way to it.
    const hits = allElements(scope).filter((element) => !NO_TEXT.has(element.tagName) && matches(textOf(element)));
    const set = new Set(hits);
    return hits.filter((element) => ![...element.children].some((child) => set.has(child)));
}

function labelTexts(element: Element): string[] {
    const texts: string[] = [];
    const aria = element.getAttribute('aria-label');
    if (aria)
        texts.push(aria);
    for (const id of (element.getAttribute('aria-labelledby') ?? '').split(/\s+/).filter(Boolean)) {
        const label = element.ownerDocument.getElementById(id);
        if (label)
            texts.push(label.textContent ?? '');
    }
    for (const label of (element as HTMLInputElement).labels ?? [])
        texts.push(label.textContent ?? '');
    return texts;
}

function applyStep(scope: Element[], step: Step): Element[] {
    if ('nth' in step) {
        const index = step.nth < 0 ? scope.length + step.nth : step.nth;
        return scope[index] ? [scope[index]] : [];
    }
    if ('hasText' in step) {
        const matches = matcher(step.hasText);
        return scope.filter((element) => matches(textOf(element)));
    }
    const found = new Set<Element>();
    for (const root of scope) {
        const within: ParentNode = root === document.documentElement ? document : root;
        let hits: Element[];
        if ('css' in step) {
            hits = [...within.querySelectorAll(step.css)];
        } else if ('role' in step) {
            const name = step.name === undefined ? null : matcher(step.name, step.exact);
            hits = allElements(within).filter((element) => roleOf(element) === step.role
                && (step.includeHidden || !hiddenForAria(element))
                && (step.selected === undefined || selectedState(element) === step.selected)
                && (step.checked === undefined || checkedState(element) === step.checked)
                && (step.pressed === undefined || (element.getAttribute('aria-pressed') === 'true') === step.pressed)
                && (step.expanded === undefined || (element.getAttribute('aria-expanded') === 'true') === step.expanded)
                && (step.disabled === undefined || isDisabled(element) === step.disabled)
                && (step.level === undefined || Number(element.getAttribute('aria-level') ?? element.localName.slice(1)) === step.level)
                && (!name || name(computeAccessibleName(element))));
        } else if ('text' in step) {
            hits = byText(within, matcher(step.text, step.exact));
        } else if ('label' in step) {
            const matches = matcher(step.label, step.exact);
            hits = allElements(within).filter((element) => labelTexts(element).some(matches));
        } else {
            const matches = matcher(step.placeholder, step.exact);
            hits = allElements(within).filter((element) => matches(element.getAttribute('placeholder') ?? '') && element.hasAttribute('placeholder'));
        }
        for (const hit of hits)
            found.add(hit);
    }
    // Document order, as one query over the whole scope would give.
    return [...found].sort((a, b) => (a === b ? 0 : a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
}

function resolve(chain: Step[]): Element[] {
    return chain.reduce<Element[]>((scope, step) => applyStep(scope, step), [document.documentElement]);
}

class Retry extends Error {}

function one(chain: Step[], what: string): Element {
    const elements = resolve(chain);
    if (elements.length > 1)
        throw new Error(`strict mode violation: ${what} resolved to ${elements.length} elements`);
    if (elements.length === 0)
        throw new Retry(`waiting for ${what}`);
    return elements[0];
}

// The real timers and time: the tests may have put the page's own under their control.
const real = (): { setTimeout: typeof setTimeout; clearTimeout: typeof clearTimeout; now: () => number } | undefined =>
    (window as any).__velmoxRealTimers;
const realNow = () => real()?.now() ?? performance.now();

// A frame, or a moment when the page draws none; the page's frames do not come while its clock
// is held.
const nextFrame = () => new Promise<void>((done) => {
    const timers = real();
    if (timers) {
        timers.setTimeout(done, 16);
        return;
    }
    const timer = setTimeout(done, 50);
    requestAnimationFrame(() => {
        clearTimeout(timer);
        done();
    });
});

function inViewport(rect: DOMRect): boolean {
    return rect.left >= 0 && rect.top >= 0 && rect.right <= innerWidth && rect.bottom <= innerHeight;
}

// Where a pointer action lands on the element: its centre or the given offset from its corner,
// once the element shows, holds still for a frame, is enabled when asked, and is what a pointer
// there would hit.
async function actionPoint(chain: Step[], what: string, options: { position?: { x: number; y: number }; enabled?: boolean }): Promise<{ x: number; y: number }> {
    const element = one(chain, what);
    if (!isVisible(element))
        throw new Retry(`waiting for ${what} to be visible`);
    if (options.enabled && isDisabled(element))
        throw new Retry(`waiting for ${what} to be enabled`);
    let rect = element.getBoundingClientRect();
    if (!inViewport(rect)) {
        element.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
        rect = element.getBoundingClientRect();
    }
    await nextFrame();
    const after = element.getBoundingClientRect();
    if (after.x !== rect.x || after.y !== rect.y || after.width !== rect.width || after.height !== rect.height)
        throw new Retry(`waiting for ${what} to stop moving`);
    const x = after.left + (options.position ? options.position.x : after.width / 2);
    const y = after.top + (options.position ? options.position.y : after.height / 2);
    const hit = document.elementFromPoint(x, y);
    if (!hit || !(hit === element || element.contains(hit)))
        throw new Retry(`waiting for ${what}: ${hit ? describe(hit) : 'nothing'} would receive the pointer`);
    return { x, y };
}

// The events of one click. WebKit can move the page between the moment the point is taken and
// the moment its pointer events arrive (a scroll it settles late), so a click is armed with its
// element: if the press lands elsewhere, the whole click is held back from the page and tried again.
const CLICK_EVENTS = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'];
let clickGuard: { element: Element; landed: boolean | null; listener: (event: Event) => void } | null = null;

function disarmClick(): boolean | null {
    if (!clickGuard)
        return null;
    for (const type of CLICK_EVENTS)
        window.removeEventListener(type, clickGuard.listener, true);
    const { landed } = clickGuard;
    clickGuard = null;
    return landed;
}

async function armClick(chain: Step[], what: string, options: { position?: { x: number; y: number }; enabled?: boolean }): Promise<{ x: number; y: number }> {
    const point = await actionPoint(chain, what, options);
    disarmClick();
    const guard = {
        element: one(chain, what),
        landed: null as boolean | null,
        listener: (event: Event) => {
            guard.landed ??= event.target instanceof Node && guard.element.contains(event.target);
            if (!guard.landed) {
                event.preventDefault();
                event.stopImmediatePropagation();
            }
        },
    };
    for (const type of CLICK_EVENTS)
        window.addEventListener(type, guard.listener, true);
    clickGuard = guard;
    return point;
}

function describe(element: Element): string {
    const id = element.id ? `#${element.id}` : '';
    const classes = typeof element.className === 'string' && element.className ? `.${element.className.trim().split(/\s+/).join('.')}` : '';
    return `<${element.localName}${id}${classes}>`;
}

function inputValue(element: Element): string {
    if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement)
        return element.value;
    throw new Error('not an <input>, <textarea> or <select> element');
}

const SET_DIRECTLY = new Set(['color', 'date', 'time', 'datetime-local', 'month', 'range', 'week']);

// Replaces what a field holds with the value, as typed text replaces a selection. Focusing,
// selecting and inserting happen in one go: the page may move the focus on any frame between
// separate steps, and the text would then land elsewhere. A field whose value is picked rather
// than typed takes the value at once.
function fill(element: Element, value: string): void {
    if (prepareFill(element, value))
        return;
    if (value === '')
        document.execCommand('delete');
    else
        document.execCommand('insertText', false, value);
}

// Focuses a field and selects what it holds; true when the value was set at once.
function prepareFill(element: Element, value: string): boolean {
    if (element instanceof HTMLInputElement && SET_DIRECTLY.has(element.type)) {
        element.focus();
        // Through the element's own setter, past any a framework put on the instance, so that
        // the framework sees the change in the events below.
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(element, value);
        if (element.value !== value)
            throw new Error(`malformed value "${value}" for an input of type ${element.type}`);
        element.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
        element.dispatchEvent(new Event('change', { bubbles: true }));
        return true;
    }
    if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) {
        if (element.readOnly)
            throw new Error('the element is read-only');
        element.focus();
        element.select();
        return false;
    }
    if ((element as HTMLElement).isContentEditable) {
        (element as HTMLElement).focus();
        const range = document.createRange();
        range.selectNodeContents(element);
        const selection = getSelection()!;
        selection.removeAllRanges();
        selection.addRange(range);
        return false;
    }
    throw new Error('the element is not an <input>, <textarea> or [contenteditable] element');
}

// An option named by its value or label (`either`, as a bare string names it), its value, or its label.
export interface OptionMatch {
    either?: string;
    value?: string;
    label?: string;
}

function selectOptions(element: Element, wanted: OptionMatch[]): string[] {
    if (!(element instanceof HTMLSelectElement))
        throw new Error('the element is not a <select> element');
    const options = [...element.options];
    const chosen = wanted.map((match) => {
        const option = options.find((candidate) => (match.either !== undefined && (candidate.value === match.either || candidate.label === match.either))
            || (match.value !== undefined && candidate.value === match.value && (match.label === undefined || candidate.label === match.label))
            || (match.value === undefined && match.label !== undefined && candidate.label === match.label));
        if (!option)
            throw new Retry(`waiting for an option ${JSON.stringify(match)}`);
        return option;
    });
    for (const option of options)
        option.selected = chosen.includes(option);
    element.dispatchEvent(new Event('input', { bubbles: true, composed: true }));
    element.dispatchEvent(new Event('change', { bubbles: true }));
    return chosen.map((option) => option.value);
}

type Operation = (chain: Step[], what: string, argument: any) => unknown;

const operations: Record<string, Operation> = {
    count: (chain) => resolve(chain).length,
    textContents: (chain) => resolve(chain).map((element) => element.textContent ?? ''),
    textContent: (chain, what) => one(chain, what).textContent,
    getAttribute: (chain, what, name: string) => one(chain, what).getAttribute(name),
    inputValue: (chain, what) => inputValue(one(chain, what)),
    isVisible: (chain, what) => {
        const elements = resolve(chain);
        if (elements.length > 1)
            one(chain, what);
        return elements.length === 1 && isVisible(elements[0]);
    },
    isDisabled: (chain, what) => isDisabled(one(chain, what)),
    isChecked: (chain, what) => {
        const state = checkedState(one(chain, what));
        if (state === null)
            throw new Error('not a checkbox or radio button');
        return state === true;
    },
    boundingBox: (chain, what) => {
        const element = one(chain, what);
        if (!isVisible(element))
            return null;
        const rect = element.getBoundingClientRect();
        return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
    },
    // Resolves once the locator is in the state, or throws Retry.
    waitFor: (chain, what, state: 'attached' | 'detached' | 'visible' | 'hidden') => {
        const elements = resolve(chain);
        if (elements.length > 1 && (state === 'attached' || state === 'visible'))
            one(chain, what);
        const done = state === 'attached' ? elements.length === 1
            : state === 'detached' ? elements.length === 0
                : state === 'visible' ? elements.length === 1 && isVisible(elements[0])
                    : elements.every((element) => !isVisible(element));
        if (!done)
            throw new Retry(`waiting for ${what} to be ${state}`);
        return null;
    },
    actionPoint: (chain, what, options) => actionPoint(chain, what, options),
    armClick: (chain, what, options) => armClick(chain, what, options),
    focus: (chain, what) => {
        (one(chain, what) as HTMLElement).focus();
        return null;
    },
    blur: (chain, what) => {
        (one(chain, what) as HTMLElement).blur();
        return null;
    },
    fill: (chain, what, value: string) => {
        const element = one(chain, what);
        if (!isVisible(element))
            throw new Retry(`waiting for ${what} to be visible`);
        if (isDisabled(element))
            throw new Retry(`waiting for ${what} to be enabled`);
        fill(element, value);
        return null;
    },
    selectOption: (chain, what, values: OptionMatch[]) => {
        const element = one(chain, what);
        if (isDisabled(element))
            throw new Retry(`waiting for ${what} to be enabled`);
        return selectOptions(element, values);
    },
    evaluate: (chain, what, { source, argument }: { source: string; argument: Encoded }) =>
        (0, eval)(`(${source})`)(one(chain, what), decode(argument)),
    evaluateAll: (chain, _what, { source, argument }: { source: string; argument: Encoded }) =>
        (0, eval)(`(${source})`)(resolve(chain), decode(argument)),
};

const pageOperations: Record<string, (argument: any) => unknown> = {
    evaluate: ({ source, argument, isFunction }: { source: string; argument: Encoded; isFunction: boolean }) => {
        const value = (0, eval)(isFunction ? `(${source})` : source);
        return isFunction ? value(decode(argument)) : value;
    },
    addScriptTag: (content: string) => {
        const script = document.createElement('script');
        script.textContent = content;
        (document.head ?? document.documentElement).append(script);
        return null;
    },
    viewport: () => ({ width: innerWidth, height: innerHeight }),
    // Whether the armed click's press landed on its element; null when no press arrived.
    disarmClick: () => disarmClick(),
    clearStorage: () => {
        localStorage.clear();
        sessionStorage.clear();
        return null;
    },
};

// One call from the driver: a locator's operation when a chain is given, else the page's own.
// Waiting operations are tried again within the call for up to `patience` milliseconds. The call
// and its outcome cross as JSON text, which WebDriver passes as it is, members in order.
async function run(callText: string): Promise<string> {
    const { name, chain, what, argument, patience } = JSON.parse(callText) as { name: string; chain: Step[] | null; what: string; argument: unknown; patience: number };
    return JSON.stringify(await attempt(name, chain, what, argument, patience));
}

async function attempt(name: string, chain: Step[] | null, what: string, argument: unknown, patience: number): Promise<Outcome> {
    const until = realNow() + patience;
    for (;;) {
        try {
            const value = chain ? await operations[name](chain, what, argument) : await pageOperations[name](argument);
            return { value: encode(value), events: events() };
        } catch (error) {
            if (!(error instanceof Retry))
                return { error: error instanceof Error ? `${error.name}: ${error.message}` : String(error), events: events() };
            if (realNow() >= until)
                return { pending: error.message, events: events() };
            await nextFrame();
        }
    }
}

(window as any).__velmoxDriver = { run };
