import {
    computePosition, FloatingDelayGroup, FloatingPortal, flip, offset, shift, useDelayGroup, useDismiss, useFloating, useFocus, useHover,
    useInteractions, useRole,
} from '@floating-ui/react';
import { cloneElement, type ReactElement, type ReactNode, type Ref, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { css } from '../../styled-system/css';
import { rootElement } from '../stores/runtime';

export const TOOLTIP_OPEN_DELAY_MS = 360;
export const TOOLTIP_NEXT_DELAY_MS = 100;
// How long after one tooltip closes the next one still counts as moving along.
const GROUP_TIMEOUT_MS = 400;

export function TooltipGroup({ children }: { children: ReactNode }) {
    return (
        <FloatingDelayGroup delay={{ open: TOOLTIP_OPEN_DELAY_MS, close: 0 }} timeoutMs={GROUP_TIMEOUT_MS}>
            {children}
        </FloatingDelayGroup>
    );
}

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

interface TooltipProps {
    label: string;
    // The command's effective shortcut as shown, when it has one.
    shortcut?: string;
    // A line under the label, saying why the control is unavailable.
    note?: string;
    children: ReactElement<{ ref?: Ref<HTMLElement> }>;
}

export function Tooltip({ label, shortcut, note, children }: TooltipProps) {
    const [open, setOpen] = useState(false);
    const { refs, floatingStyles, context } = useFloating({
        open,
        onOpenChange: setOpen,
        placement: 'bottom',
        middleware: [offset(6), flip(), shift({ padding: 6 })],
    });
    const { isInstantPhase } = useDelayGroup(context);
    const openDelay = isInstantPhase ? TOOLTIP_NEXT_DELAY_MS : TOOLTIP_OPEN_DELAY_MS;
    const hover = useHover(context, { delay: { open: openDelay, close: 0 }, move: false });
    const { getReferenceProps, getFloatingProps } = useInteractions([
        hover, useFocus(context), useDismiss(context, { referencePress: true }), useRole(context, { role: 'tooltip' }),
    ]);
    const root = refs.domReference.current?.closest<HTMLElement>('.velmoxEditor') ?? undefined;
    return (
        <>
            {cloneElement(children, {
                ref: refs.setReference,
                // The control's own handlers (its click) run beside the tooltip's.
                ...getReferenceProps(children.props as Record<string, unknown>),
                [OWN_TOOLTIP]: '',
            } as Record<string, unknown>)}
            {open && (
                <FloatingPortal root={root}>
                    <div ref={refs.setFloating} className={tooltipClass} style={floatingStyles} {...getFloatingProps()}>
                        {label}
                        {shortcut && <kbd className={keysClass}>{shortcut}</kbd>}
                        {note && <div className={noteClass}>{note}</div>}
                    </div>
                </FloatingPortal>
            )}
        </>
    );
}

// Marks a control whose tooltip the component above draws.
const OWN_TOOLTIP = 'data-own-tooltip';
const TITLED = '[title]';

interface Shown {
    text: string;
    anchor: HTMLElement;
}

// The tooltip of every other control with a title (the page gives each button one), drawn by the
// page with the same delays: the web view's own would stay over the page and take clicks.
export function TitleTooltips() {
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
        const titled = (target: EventTarget | null): HTMLElement | null => {
            const element = target instanceof Element ? target.closest<HTMLElement>(TITLED) : null;
            return element && root.contains(element) && element.title.trim() !== '' && !element.closest(`[${OWN_TOOLTIP}]`) ? element : null;
        };
        const over = (event: PointerEvent) => {
            const element = titled(event.target);
            if (element === pointed || (element !== null && element === pressed))
                return;
            const moving = open || performance.now() - closedAt < GROUP_TIMEOUT_MS;
            close();
            if (!element)
                return;
            pointed = element;
            timer = setTimeout(() => {
                if (pointed !== element || !element.isConnected)
                    return;
                open = true;
                setShown({ text: element.title, anchor: element });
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
        const listeners: [EventTarget, string, (event: never) => void, boolean][] = [
            [root, 'pointerover', over, false], [root, 'pointerout', out, false], [document, 'pointerdown', press, true],
            [document, 'keydown', key, true], [document, 'scroll', close, true], [window, 'blur', close, false],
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
            {shown.text}
        </div>
    );
}
