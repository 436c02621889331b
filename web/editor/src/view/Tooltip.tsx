import { computePosition, flip, offset, shift } from '@floating-ui/react';
import { cloneElement, type ReactElement, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { css } from '../../styled-system/css';
import { rootElement } from '../stores/runtime';

const TOOLTIP_OPEN_DELAY_MS = 360;
const TOOLTIP_NEXT_DELAY_MS = 100;
// How long after one tooltip closes the next one still counts as moving along.
const GROUP_TIMEOUT_MS = 400;

const tooltipClass = css({
    background: 'panel',
    color: 'strong',
    border: '1px solid token(colors.line)',
    borderRadius: '4px',
    padding: '4px 8px',
    fontSize: '12px',
    pointerEvents: 'none',
    zIndex: 'tooltip',
});

const noteClass = css({ color: 'muted' });
const keysClass = css({ marginInlineStart: '8px', fontFamily: 'mono', color: 'muted' });

// What a control's own tooltip says, carried on the control for the page's one tooltip below.
const LABEL = 'data-tooltip-label';
const SHORTCUT = 'data-tooltip-shortcut';
const NOTE = 'data-tooltip-note';

interface TooltipProps {
    label: string;
    // The command's effective shortcut as shown, when it has one.
    shortcut?: string;
    // A line under the label, saying why the control is unavailable.
    note?: string;
    children: ReactElement;
}

// A control's tooltip: its label with the shortcut, and a note. The control only carries the
// texts; the page's one tooltip (`PageTooltips`) listens for the pointer and focus and draws it,
// so that the editor's many controls cost no listeners and no state of their own.
export function Tooltip({ label, shortcut, note, children }: TooltipProps) {
    return cloneElement(children, { [LABEL]: label, [SHORTCUT]: shortcut, [NOTE]: note } as Record<string, unknown>);
}

const ANCHORS = `[${LABEL}], [title]`;

interface Shown {
    anchor: HTMLElement;
    label: string;
    shortcut?: string;
    note?: string;
}

// The nearest control under the root that has a tooltip to show: its own, or its title.
function anchorOf(root: HTMLElement, target: EventTarget | null): HTMLElement | null {
    const element = target instanceof Element ? target.closest<HTMLElement>(ANCHORS) : null;
    if (!element || !root.contains(element))
        return null;
    return element.hasAttribute(LABEL) || element.title.trim() !== '' ? element : null;
}

function tooltipOf(anchor: HTMLElement): Shown {
    const label = anchor.getAttribute(LABEL);
    if (label === null)
        return { anchor, label: anchor.title };
    return { anchor, label, shortcut: anchor.getAttribute(SHORTCUT) ?? undefined, note: anchor.getAttribute(NOTE) ?? undefined };
}

// The page's one tooltip, over the control under the pointer: a control's own (`Tooltip`), or
// the title of any other (the page gives each button one), drawn by the page since the web
// view's own would stay over the page and take clicks. It opens after a pause, a shorter one when
// moving from one tooltip to the next, and at once when a control with its own tooltip takes the
// keyboard's focus.
export function PageTooltips() {
    const [shown, setShown] = useState<Shown | null>(null);
    const floating = useRef<HTMLDivElement>(null);

    useEffect(() => {
        const root = rootElement();
        const document = root.ownerDocument;
        const window = document.defaultView!;
        let timer: ReturnType<typeof setTimeout> | undefined;
        let pointed: HTMLElement | null = null;
        let open = false;
        let closedAt = -Infinity;
        // A control just pressed shows no tooltip again until the pointer has left it.
        let pressed: HTMLElement | null = null;
        const close = () => {
            clearTimeout(timer);
            pointed = null;
            if (open) {
                open = false;
                closedAt = performance.now();
                setShown(null);
            }
        };
        const show = (anchor: HTMLElement) => {
            open = true;
            setShown(tooltipOf(anchor));
        };
        const over = (event: PointerEvent) => {
            const element = anchorOf(root, event.target);
            if (element === pointed || (element !== null && element === pressed))
                return;
            const moving = open || performance.now() - closedAt < GROUP_TIMEOUT_MS;
            close();
            if (!element)
                return;
            pointed = element;
            timer = setTimeout(() => {
                if (pointed === element && element.isConnected)
                    show(element);
            }, moving ? TOOLTIP_NEXT_DELAY_MS : TOOLTIP_OPEN_DELAY_MS);
        };
        const out = (event: PointerEvent) => {
            const to = event.relatedTarget instanceof Node ? event.relatedTarget : null;
            if (pressed && !(to && pressed.contains(to)))
                pressed = null;
            if (pointed && !(to && pointed.contains(to)))
                close();
        };
        const press = () => {
            pressed = pointed;
            close();
        };
        const key = (event: KeyboardEvent) => {
            if (event.key === 'Escape')
                close();
        };
        // Focus from the keyboard shows a control's own tooltip; a click's focus shows none.
        const focus = (event: FocusEvent) => {
            const element = event.target instanceof HTMLElement && event.target.hasAttribute(LABEL) ? event.target : null;
            if (!element || !root.contains(element) || !element.matches(':focus-visible'))
                return;
            close();
            pointed = element;
            show(element);
        };
        const blur = (event: FocusEvent) => {
            if (event.target === pointed)
                close();
        };
        const listeners: [EventTarget, string, (event: never) => void, boolean][] = [
            [root, 'pointerover', over, false], [root, 'pointerout', out, false], [document, 'pointerdown', press, true],
            [document, 'keydown', key, true], [document, 'scroll', close, true], [window, 'blur', close, false],
            [root, 'focusin', focus, false], [root, 'focusout', blur, false],
        ];
        for (const [target, type, listener, capture] of listeners)
            target.addEventListener(type, listener as EventListener, capture);
        return () => {
            clearTimeout(timer);
            for (const [target, type, listener, capture] of listeners)
                target.removeEventListener(type, listener as EventListener, capture);
        };
    }, []);

    // A control that leaves the page (a dialog closing under the pointer) takes its tooltip along.
    useEffect(() => {
        if (!shown)
            return;
        const observer = new MutationObserver(() => !shown.anchor.isConnected && setShown(null));
        observer.observe(rootElement(), { childList: true, subtree: true });
        return () => observer.disconnect();
    }, [shown]);

    useLayoutEffect(() => {
        const element = floating.current;
        if (!shown || !element)
            return;
        void computePosition(shown.anchor, element, {
            strategy: 'fixed',
            placement: 'bottom',
            middleware: [offset(6), flip(), shift({ padding: 6 })],
        }).then(({ x, y }) => Object.assign(element.style, { left: `${x}px`, top: `${y}px`, visibility: 'visible' }));
    }, [shown]);

    if (!shown)
        return null;
    return (
        <div ref={floating} className={`titleTooltip ${tooltipClass}`} role="tooltip"
            style={{ position: 'fixed', left: 0, top: 0, visibility: 'hidden' }}>
            {shown.label}
            {shown.shortcut && <kbd className={keysClass}>{shown.shortcut}</kbd>}
            {shown.note && <div className={noteClass}>{shown.note}</div>}
        </div>
    );
}
