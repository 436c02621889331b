import { commandOffered, sequenceContinuations } from '../model/commandLists';
import type { CommandDescriptor } from '../model/commandTable';
import { hasCommandModifier, type KeyPress, readChord, sameShortcut, SuperKeyTracker } from '../model/shortcuts';
import { rootElement } from '../stores/runtime';
import { commandContext, type CommandContext, dispatchAction, executeAction } from './actions';

export const SEQUENCE_TIMEOUT_MS = 4200;

const SYSTEM_SHORTCUT_FIELDS = new Set(['captureShortcut', 'recordShortcut', 'galleryShortcut']);
const LIST_SELECTOR = '[role="list"], [role="listbox"], [role="menu"], [role="menubar"]';
const ITEM_SELECTOR = '[role="option"], [role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"], [role="listitem"]';
const TEXT_INPUT_TYPES = new Set(['', 'text', 'search', 'email', 'url', 'password', 'number', 'tel']);
export const RECORDING_FIELD_CLASS = 'shortcutRecordingField';

const superKey = new SuperKeyTracker();
let prefixTimer: ReturnType<typeof setTimeout> | undefined;

export function superKeyHeld(): boolean {
    return superKey.held;
}

export function chordOf(press: KeyPress): string | null {
    return readChord(press, superKey.held);
}

export function isTextField(target: EventTarget | null): boolean {
    if (target instanceof HTMLTextAreaElement)
        return true;
    if (target instanceof HTMLInputElement)
        return TEXT_INPUT_TYPES.has(target.type) && !target.readOnly;
    return target instanceof HTMLElement && target.isContentEditable;
}

function usable(element: HTMLElement): boolean {
    return !element.matches(':disabled, [aria-disabled="true"]') && element.getClientRects().length > 0;
}

function focusInList(): boolean {
    const focused = document.activeElement;
    return focused instanceof HTMLSelectElement || (focused instanceof HTMLElement && focused.closest(LIST_SELECTOR) !== null);
}

// Moves through the select or list that holds the focus, as Control-N and Control-P do in a
// list; false when the focus is in neither.
export function moveInList(step: 1 | -1): boolean {
    const focused = document.activeElement;
    if (focused instanceof HTMLSelectElement) {
        const options = Array.from(focused.options);
        for (let index = focused.selectedIndex + step; index >= 0 && index < options.length; index += step) {
            if (options[index].disabled)
                continue;
            focused.selectedIndex = index;
            focused.dispatchEvent(new Event('input', { bubbles: true }));
            focused.dispatchEvent(new Event('change', { bubbles: true }));
            break;
        }
        return true;
    }
    const list = focused instanceof HTMLElement ? focused.closest<HTMLElement>(LIST_SELECTOR) : null;
    if (!list)
        return false;
    const items = Array.from(list.querySelectorAll<HTMLElement>(ITEM_SELECTOR)).filter(usable);
    const index = items.findIndex((item) => item === focused || item.contains(focused));
    const next = items[index + step];
    if (index >= 0 && next) {
        if (next.tabIndex < 0 && !next.hasAttribute('tabindex'))
            next.tabIndex = -1;
        next.focus();
        next.scrollIntoView({ block: 'nearest' });
    }
    return true;
}

export function setPendingPrefix({ frame }: CommandContext, prefix: string | null): void {
    clearTimeout(prefixTimer);
    frame.setPendingPrefix(prefix);
    if (prefix !== null)
        prefixTimer = setTimeout(() => frame.setPendingPrefix(null), SEQUENCE_TIMEOUT_MS);
}

// The command whose primary shortcut is this text, among those the shown capture offers.
function commandWithShortcut({ registry, host }: CommandContext, shortcut: string): CommandDescriptor | undefined {
    return registry.commands.find((command) => command.shortcut !== undefined && sameShortcut(command.shortcut, shortcut)
        && commandOffered(command, { isVideo: host.isVideo, experimentalTools: true }));
}

function panelOpen({ frame, host }: CommandContext): boolean {
    return frame.keyGuideOpen || host.settingsOpen || host.colourPickerOpen;
}

function blockingDialogOpen({ frame }: CommandContext): boolean {
    return frame.dialog !== null || frame.setupShown;
}

function onKeyDown(event: KeyboardEvent): void {
    const current = commandContext();
    const { frame, registry } = current;
    const held = superKey.held;
    // The colour-scheme chooser is the palette's sibling: the palette's shortcut closes it too.
    if (frame.dialog === 'colorScheme' && registry.eventMatches('command-palette', event, held)) {
        event.preventDefault();
        frame.closeDialog();
        return;
    }
    if (blockingDialogOpen(current))
        return;
    const chord = chordOf(event);
    const target = event.target;
    const listKey = chord === '⌃N' || chord === '⌃P';
    const skipPanelKeys = (target instanceof HTMLElement && SYSTEM_SHORTCUT_FIELDS.has(target.id))
        || rootElement().querySelector(`.${RECORDING_FIELD_CLASS}`) !== null;
    // The palette's alternate shortcut ⌃P is also the key for a list's previous item; in the open
    // palette or a focused list it moves, or it could never move back.
    const listTakesKey = listKey && (frame.paletteOpen || focusInList());
    if (!skipPanelKeys && !listTakesKey && registry.eventMatches('command-palette', event, held)) {
        event.preventDefault();
        if (frame.paletteOpen)
            frame.closePalette();
        else
            frame.openPalette();
        return;
    }
    if (!skipPanelKeys && (frame.paletteOpen || panelOpen(current)) && registry.eventMatches('dismiss-panel', event, held)) {
        event.preventDefault();
        if (frame.paletteOpen)
            frame.closePalette();
        else
            dispatchAction('dismissPanels');
        return;
    }
    const inTextField = isTextField(target);
    if (listKey) {
        if (frame.paletteOpen)
            return;
        if (moveInList(chord === '⌃N' ? 1 : -1)) {
            event.preventDefault();
            return;
        }
        if (inTextField || panelOpen(current) || frame.galleryOpen)
            return;
    }
    if (frame.paletteOpen || panelOpen(current) || frame.galleryOpen || chord === null)
        return;
    if (frame.pendingPrefix !== null) {
        event.preventDefault();
        const prefix = frame.pendingPrefix;
        setPendingPrefix(current, null);
        const command = chord === 'Esc' ? undefined : commandWithShortcut(current, `${prefix} ${chord}`);
        if (command)
            executeAction(frame, command.action);
        return;
    }
    const command = commandWithShortcut(current, chord);
    if (command) {
        if (inTextField && !(command.action === 'upload' && hasCommandModifier(chord)))
            return;
        event.preventDefault();
        executeAction(frame, command.action);
        return;
    }
    if (inTextField || event.repeat)
        return;
    if (sequenceContinuations(registry.commands, chord).length > 0) {
        event.preventDefault();
        setPendingPrefix(current, chord);
    }
}

function trackSuper(event: KeyboardEvent): void {
    superKey.note(event.type === 'keydown' ? 'keydown' : 'keyup', event.key);
}

// One capture-phase listener on the editor root takes every key before the page's controls; Super
// is followed on the whole document, since WebKitGTK reports it only as its own key.
export function installKeyboardDispatcher(root: HTMLElement): () => void {
    const document = root.ownerDocument;
    const window = document.defaultView!;
    const clearSuper = () => superKey.clear();
    document.addEventListener('keydown', trackSuper, true);
    document.addEventListener('keyup', trackSuper, true);
    window.addEventListener('blur', clearSuper);
    root.addEventListener('keydown', onKeyDown, true);
    return () => {
        clearTimeout(prefixTimer);
        document.removeEventListener('keydown', trackSuper, true);
        document.removeEventListener('keyup', trackSuper, true);
        window.removeEventListener('blur', clearSuper);
        root.removeEventListener('keydown', onKeyDown, true);
    };
}
