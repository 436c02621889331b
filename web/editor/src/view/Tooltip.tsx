import {
    FloatingDelayGroup, FloatingPortal, flip, offset, shift, useDelayGroup, useDismiss, useFloating, useFocus, useHover,
    useInteractions, useRole,
} from '@floating-ui/react';
import { cloneElement, type ReactElement, type ReactNode, type Ref, useState } from 'react';
import { css } from '../../styled-system/css';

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
    zIndex: 1000,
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
        hover, useFocus(context), useDismiss(context), useRole(context, { role: 'tooltip' }),
    ]);
    const root = refs.domReference.current?.closest<HTMLElement>('.velmoxEditor') ?? undefined;
    return (
        <>
            {cloneElement(children, { ref: refs.setReference, ...getReferenceProps() })}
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
