import { dispatchPageEvent, onNativeEvent, rootElement } from '../stores/runtime';
import { armEffect, chooseRedaction, commandContext, dispatchAction, executeAction } from './actions';
import { isTextField, moveInList } from './keyboard';

const FIELD_SELECTOR = 'input, textarea, select';

let queued: string[] = [];
let started = false;

// Listens for the native menu from the moment the runtime exists; choices made before the
// editor is ready wait, in order, until it is.
export function listenForMenuEvents(): () => void {
    const stop = onNativeEvent('menu', (action: string) => {
        if (started)
            handleMenuAction(action);
        else
            queued.push(action);
    });
    return () => {
        stop();
        queued = [];
        started = false;
    };
}

// Called once the editor is ready: runs what waited, then every choice as it comes.
export function startMenuEvents(): () => void {
    started = true;
    const waiting = queued;
    queued = [];
    for (const action of waiting)
        handleMenuAction(action);
    return () => {
        started = false;
    };
}

// The palette's own keys for its next and previous items.
function pressListKey(step: 1 | -1): void {
    const target = document.activeElement ?? rootElement();
    target.dispatchEvent(new KeyboardEvent('keydown', { key: step === 1 ? 'n' : 'p', code: step === 1 ? 'KeyN' : 'KeyP', metaKey: true, bubbles: true, cancelable: true }));
}

// Older and newer move through the palette or the focused list as Control-P and Control-N do;
// elsewhere they show the capture, as the palette's commands do. A key press would also be the
// palette's alternate shortcut and open it instead.
function moveOrShow(action: 'older' | 'newer'): void {
    const step = action === 'newer' ? 1 : -1;
    if (commandContext().frame.paletteOpen) {
        pressListKey(step);
        return;
    }
    if (!moveInList(step))
        executeAction(commandContext().frame, action);
}

function runMenuAction(action: string): void {
    const { host } = commandContext();
    const argument = (prefix: string) => action.slice(prefix.length);
    if (action === 'settings') {
        const button = rootElement().querySelector<HTMLButtonElement>('#settingsBtn');
        if (button)
            button.click();
        else
            dispatchAction(action);
    } else if (['save', 'upload', 'done', 'undo', 'redo', 'uiScale:increase', 'uiScale:decrease', 'toggleToolbar', 'crop:reset', 'shortcuts'].includes(action)) {
        dispatchAction(action);
    } else if (action === 'upload:protected') {
        dispatchPageEvent('velmox:upload-settings-requested');
    } else if (action === 'delete') {
        rootElement().querySelector<HTMLButtonElement>('#del')?.click();
    } else if (action.startsWith('tool:')) {
        if (host.ready)
            host.setTool(argument('tool:'));
    } else if (action.startsWith('effect:')) {
        armEffect(argument('effect:'));
    } else if (action.startsWith('obscure:')) {
        chooseRedaction(host, argument('obscure:'));
    }
}

export function handleMenuAction(action: string): void {
    if (action === 'older' || action === 'newer') {
        moveOrShow(action);
        return;
    }
    const focused = document.activeElement;
    if (isTextField(focused) && (action === 'undo' || action === 'redo' || action === 'delete')) {
        // The field's own editing history, as its context menu would do it.
        document.execCommand(action);
        return;
    }
    if (focused instanceof HTMLElement && focused.matches(FIELD_SELECTOR)) {
        // Leaving the field commits its change before the action reads it.
        focused.blur();
        setTimeout(() => runMenuAction(action), 0);
        return;
    }
    runMenuAction(action);
}
