import { DEMO_EXPORT_TOAST } from '../stores/exports';
import type { FrameState } from '../stores/frame';
import { activeRuntime, postNativeCommand, rootElement } from '../stores/runtime';
import type { ShortcutRegistry } from '../stores/shortcutRegistry';
import type { CommandHost } from './commandHost';

export type ActionHandler = (action: string) => void;

export const DEMO_TOAST = DEMO_EXPORT_TOAST;
export const SHAPES_TOAST = 'Shapes is available when Experimental tools is enabled for your account.';

// Everything a command may touch, started once by the editor frame.
export interface CommandContext {
    frame: FrameState;
    registry: ShortcutRegistry;
    host: CommandHost;
}

let context: CommandContext | null = null;
let dispatcher: ActionHandler | null = null;
const owners = new Map<string, ActionHandler>();

export function startCommands(started: CommandContext): () => void {
    context = started;
    return () => {
        if (context === started)
            context = null;
    };
}

export function commandContext(): CommandContext {
    if (!context)
        throw new Error('Velmox editor commands are not started');
    return context;
}

// The fallback for actions that no owner has claimed: what the canvas, the exports and the
// settings carry out reaches them here until they register themselves.
export function setActionDispatcher(handler: ActionHandler | null): void {
    dispatcher = handler;
}

// Claims an action, or every action beginning with a name ending in ":" ("tool:"). Returns the
// function that gives it up.
export function registerActionOwner(action: string, handler: ActionHandler): () => void {
    owners.set(action, handler);
    return () => {
        if (owners.get(action) === handler)
            owners.delete(action);
    };
}

function ownerOf(action: string): ActionHandler | null {
    const exact = owners.get(action);
    if (exact)
        return exact;
    let best: string | null = null;
    for (const name of owners.keys()) {
        if (name.endsWith(':') && action.startsWith(name) && (best === null || name.length > best.length))
            best = name;
    }
    return best === null ? dispatcher : owners.get(best)!;
}

function handOver(action: string): void {
    ownerOf(action)?.(action);
}

// Actions that stay inside the demo page: nothing may leave it.
function demoBlocked(action: string): boolean {
    return ['close', 'window:drag', 'save', 'upload', 'upload:markdown', 'upload:protected', 'done'].includes(action)
        || action.startsWith('capture:') || action.startsWith('thumbnail:') || action.startsWith('settings');
}

// Sets a control the way a user would, so its own listeners run.
export function chooseOption(id: string, value: string): void {
    const select = rootElement().querySelector<HTMLSelectElement>(`#${CSS.escape(id)}`);
    if (!select)
        return;
    select.value = value;
    select.dispatchEvent(new Event('input', { bubbles: true }));
    select.dispatchEvent(new Event('change', { bubbles: true }));
}

function flipCheckbox(id: string): void {
    const box = rootElement().querySelector<HTMLInputElement>(`#${CSS.escape(id)}`);
    if (!box)
        return;
    box.checked = !box.checked;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    box.dispatchEvent(new Event('change', { bubbles: true }));
}

function pressButton(id: string): void {
    rootElement().querySelector<HTMLButtonElement>(`#${CSS.escape(id)}`)?.click();
}

const VIDEO_BUTTONS: Record<string, string> = {
    'video:setIn': 'setIn',
    'video:setOut': 'setOut',
    'video:cutStart': 'cutStart',
    'video:cutEnd': 'cutEnd',
    'video:removeSegment': 'removeSegment',
    'video:restoreSegments': 'restoreSegments',
    'video:addClip': 'addClip',
};

const VIDEO_SELECTS: Record<string, string> = { 'video:format:': 'vformat', 'video:loop:': 'vloop', 'video:cursor:': 'curFollow' };

// The video bar's fields that focus commands reach.
const VIDEO_FIELDS = ['clipDur', 'timeline', 'vspeed', 'curSize', 'curColour'];

export function chooseRedaction(host: CommandHost, style: string): void {
    chooseOption('obscureStyle', style);
    host.setTool('obscure');
}

export function armEffect(name: string): void {
    chooseOption('effectTool', name);
}

function focusElement(host: CommandHost, id: string): void {
    if (id === 'colourHex' || id === 'colourValue')
        host.openColourPicker();
    // The picker renders its fields on the next frame.
    requestAnimationFrame(() => {
        const element = rootElement().querySelector<HTMLElement>(`#${CSS.escape(id)}`);
        if (!element)
            return;
        const section = element.closest('details');
        if (section && !section.open)
            section.open = true;
        element.focus();
        if (id === 'colourHex' && element instanceof HTMLInputElement)
            element.select();
        if (id === 'curColour')
            element.click();
    });
}

export function dismissPanels({ frame, host }: CommandContext): void {
    host.hideColourPicker();
    if (host.settingsOpen)
        host.closeSettings();
    else if (frame.keyGuideOpen)
        frame.setKeyGuideOpen(false);
}

export function showNeighbour({ host }: CommandContext, step: 1 | -1): void {
    host.showCapture(host.currentCapture + step);
}

function postForAction(action: string): boolean {
    const prefixed = (prefix: string) => action.startsWith(prefix) ? action.slice(prefix.length) : null;
    const thumbnail = prefixed('thumbnail:request:');
    const deleted = prefixed('capture:delete:');
    if (action === 'close')
        postNativeCommand({ a: 'cancel' });
    else if (action === 'window:drag')
        postNativeCommand({ a: 'windowDrag' });
    else if (thumbnail !== null)
        postNativeCommand({ a: 'thumbnail', id: thumbnail });
    else if (deleted !== null)
        postNativeCommand({ a: 'deleteCapture', id: deleted });
    else if (action === 'capture:still' || action === 'capture:recording')
        postNativeCommand({ a: 'newCapture', kind: action === 'capture:still' ? 'still' : 'recording' });
    else
        return false;
    return true;
}

// Carries out an action string: the effects that need no capture, then, once the editor is
// ready, the rest. What another part of the editor owns is handed to it.
export function dispatchAction(action: string): void {
    const current = commandContext();
    const { frame, host } = current;
    if (action === 'tool:shape' && !host.experimentalTools) {
        frame.toast(SHAPES_TOAST);
        return;
    }
    if (activeRuntime().bootstrap.demo && demoBlocked(action)) {
        frame.toast(DEMO_TOAST);
        return;
    }
    if (postForAction(action))
        return;
    if (action.startsWith('uiScale:') || action.startsWith('cloud:')) {
        handOver(action);
        return;
    }
    if (!host.ready)
        return;
    const suffix = (prefix: string) => action.slice(prefix.length);
    const videoSelect = Object.keys(VIDEO_SELECTS).find((prefix) => action.startsWith(prefix));
    // The bar makes its controls for the first recording shown, which may not have rendered yet.
    if (action.startsWith('video:') || (action.startsWith('focus:') && VIDEO_FIELDS.includes(suffix('focus:'))))
        host.makeVideoBar();
    if (action === 'older' || action === 'newer')
        showNeighbour(current, action === 'older' ? 1 : -1);
    else if (action === 'toggleToolbar')
        rootElement().classList.toggle('chromeless');
    else if (action === 'dismissPanels')
        dismissPanels(current);
    else if (action === 'shortcuts')
        frame.setKeyGuideOpen(!frame.keyGuideOpen);
    else if (action.startsWith('focus:'))
        focusElement(host, suffix('focus:'));
    else if (action.startsWith('obscure:'))
        chooseRedaction(host, suffix('obscure:'));
    else if (action.startsWith('effect:'))
        armEffect(suffix('effect:'));
    else if (VIDEO_BUTTONS[action])
        pressButton(VIDEO_BUTTONS[action]);
    else if (videoSelect)
        chooseOption(VIDEO_SELECTS[videoSelect], suffix(videoSelect));
    else if (action.startsWith('video:toggle:'))
        flipCheckbox(suffix('video:toggle:'));
    else if (OWNED_WHEN_READY.some((name) => name.endsWith(':') ? action.startsWith(name) : name === action))
        handOver(action);
}

// Actions carried out by the canvas, the exports, the colour picker and the settings.
const OWNED_WHEN_READY = [
    'save', 'copy:image', 'upload', 'done', 'capture:open:', 'tool:', 'undo', 'redo', 'delete', 'deselect', 'crop:confirm', 'crop:reset',
    'zoom:confirm', 'zoom:preview', 'zoom:remove', 'kenBurns:confirm', 'kenBurns:preview', 'kenBurns:remove', 'presentation:applyAll',
    'weight:decrease', 'weight:increase', 'playPause', 'settings', 'colour',
];

// Runs a command chosen from the palette, a shortcut or a key sequence: dialogs open at once,
// every other action leaves the palette and runs on the next frame.
export function executeAction(frame: FrameState, action: string): void {
    switch (action) {
        case 'app:commandPalette':
            frame.openPalette();
            return;
        case 'app:colorScheme':
            frame.openDialog('colorScheme');
            return;
        case 'app:gallery':
            frame.closePalette();
            frame.setGalleryOpen(true);
            return;
        case 'capture:setTitle': {
            const { library } = activeRuntime().bootstrap;
            frame.openDialog('captureTitle', library[frame.currentCapture]?.title ?? '');
            return;
        }
        case 'upload:metadata': {
            const host = context?.host;
            // Agent context describes a still picture only.
            const kind = activeRuntime().bootstrap.library[frame.currentCapture]?.kind;
            if (kind === 'video')
                frame.toast('Agent metadata is available for images.');
            else if (kind === 'still' && !host?.uploading)
                frame.openDialog('agentContext');
            return;
        }
        case 'upload:protected':
            frame.openDialog('protectedLink');
            return;
        case 'upload:markdown':
            frame.openDialog('markdown');
            return;
        case 'window:drag':
            // The host can only start a drag while the button is still down.
            dispatchAction(action);
            return;
        default:
            frame.closePalette();
            requestAnimationFrame(() => dispatchAction(action));
    }
}
