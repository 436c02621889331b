import { activeRuntime } from './runtime';

const OPEN_DIALOG = '[role="dialog"], [role="alertdialog"]';

function editorRoot(): HTMLElement | null {
    try {
        return activeRuntime().root;
    } catch {
        return null;
    }
}

// Nothing holds the focus, or a control that can no longer take keys: one hidden or disabled
// while it had the focus (WebKit leaves the focus on it, and keys then reach no shortcut).
function focusLost(root: HTMLElement): boolean {
    const document = root.ownerDocument;
    const focused = document.activeElement;
    if (focused === null || focused === document.body || focused === document.documentElement)
        return true;
    return focused !== root && focused instanceof HTMLElement && root.contains(focused)
        && (focused.getClientRects().length === 0 || focused.matches(':disabled'));
}

// The editor's shortcuts listen on its root: a key pressed while nothing holds the focus reaches
// none of them.
export function takeBack(root: HTMLElement): void {
    if (root.isConnected && focusLost(root) && root.querySelector(OPEN_DIALOG) === null)
        root.focus({ preventScroll: true });
}

// After the closing element has left the page, so its own focus handling has finished: focus goes
// back to the element, or to the editor root when the element has gone or nothing had the focus.
export function returnFocus(element: HTMLElement | null): void {
    requestAnimationFrame(() => {
        const root = editorRoot();
        if (element && element.isConnected && element !== element.ownerDocument.body && element.getClientRects().length > 0) {
            element.focus({ preventScroll: true });
            if (element.ownerDocument.activeElement === element)
                return;
        }
        if (root)
            takeBack(root);
    });
}

// A focused control that leaves the page or goes out of sight (a closed dialog, the crop's Apply
// button once the crop is done) leaves the keys nowhere; the root takes the focus back, unless a
// dialog is open, which keeps the focus inside itself.
export function keepFocusInEditor(root: HTMLElement): () => void {
    const window = root.ownerDocument.defaultView!;
    let frame = 0;
    // Once a frame at most, after the change has been laid out; a dialog closing hands the focus
    // on itself by then, and the root takes what is left.
    const check = () => {
        if (frame === 0)
            frame = window.requestAnimationFrame(() => {
                frame = 0;
                takeBack(root);
            });
    };
    const observer = new MutationObserver(check);
    observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['hidden', 'disabled', 'class'] });
    root.addEventListener('focusout', check);
    return () => {
        observer.disconnect();
        root.removeEventListener('focusout', check);
        window.cancelAnimationFrame(frame);
    };
}
