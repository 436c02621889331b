import type { EditorBootstrap, RunningMode } from '../model/bootstrap';
import { commandText, isValidEnvelope, type NativeCommand } from '../protocol/messages';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type NativeEventHandler = (...args: any[]) => void;

interface MessageHandler {
    postMessage(text: string): void;
}

interface WebkitWindow {
    webkit?: { messageHandlers?: { velmox?: MessageHandler } };
}

export interface EditorRuntime {
    readonly root: HTMLElement;
    readonly bootstrap: EditorBootstrap;
    readonly mode: RunningMode;
    readonly handlers: Map<string, Set<NativeEventHandler>>;
    readonly detach: () => void;
}

let active: EditorRuntime | null = null;

export function mountEditorRuntime(root: HTMLElement, bootstrap: EditorBootstrap, mode: RunningMode): () => void {
    if (active)
        throw new Error('Only one Velmox editor may be mounted per page');
    const handlers = new Map<string, Set<NativeEventHandler>>();
    const listener = (event: Event) => {
        const envelope = (event as CustomEvent<unknown>).detail;
        if (!isValidEnvelope(envelope))
            return;
        const set = handlers.get(envelope.type);
        if (!set)
            return;
        // A set iterates in insertion order and skips members deleted during the walk, so a
        // handler removed by an earlier one is not called.
        for (const handler of set)
            handler(...envelope.args);
    };
    root.addEventListener('velmox:native', listener);
    const runtime: EditorRuntime = {
        root,
        bootstrap,
        mode,
        handlers,
        detach: () => root.removeEventListener('velmox:native', listener),
    };
    active = runtime;
    return () => {
        runtime.detach();
        if (active === runtime)
            active = null;
    };
}

export function activeRuntime(): EditorRuntime {
    if (!active)
        throw new Error('Velmox editor runtime is not active');
    return active;
}

export function bootstrapRecord(): EditorBootstrap {
    return activeRuntime().bootstrap;
}

export function rootElement(): HTMLElement {
    return activeRuntime().root;
}

export function hostWindow(): Window {
    return activeRuntime().root.ownerDocument.defaultView ?? window;
}

function messageHandler(): MessageHandler | undefined {
    return (hostWindow() as unknown as WebkitWindow).webkit?.messageHandlers?.velmox;
}

export function hasNativeHost(): boolean {
    return messageHandler() !== undefined;
}

// Throws a TypeError for a command that does not match its schema: that is a fault of the
// page, never of the user. Returns false when no host listens (a browser preview).
export function postNativeCommand(command: NativeCommand): boolean {
    const text = commandText(command);
    const handler = messageHandler();
    if (!handler)
        return false;
    handler.postMessage(text);
    return true;
}

export function onNativeEvent(type: string, handler: NativeEventHandler): () => void {
    const { handlers } = activeRuntime();
    let set = handlers.get(type);
    if (!set) {
        set = new Set();
        handlers.set(type, set);
    }
    set.add(handler);
    return () => {
        const current = handlers.get(type);
        if (!current)
            return;
        current.delete(handler);
        if (current.size === 0)
            handlers.delete(type);
    };
}

export function elementById<T extends HTMLElement = HTMLElement>(id: string): T {
    const element = rootElement().querySelector<T>(`#${CSS.escape(id)}`);
    if (!element)
        throw new Error(`Velmox editor element #${id} is missing`);
    return element;
}

export function elementsBySelector<T extends Element = Element>(selector: string): T[] {
    return Array.from(rootElement().querySelectorAll<T>(selector));
}

export function dispatchPageEvent(name: string, detail?: unknown): void {
    rootElement().dispatchEvent(new CustomEvent(name, { detail }));
}
