import { useCallback, useRef } from 'react';
import { css } from '../../styled-system/css';
import { shortcutLabel } from '../model/shortcuts';
import type { ShortcutRegistry } from '../stores/shortcutRegistry';

// Every part of the editor's chrome goes with `toggleToolbar`, which leaves the canvas alone.
export const chromeClass = css({ '.chromeless &': { display: 'none !important' } });

export const NO_SHORTCUT = 'no shortcut';

// The action's effective shortcut as shown, or undefined when it has none.
export function actionKeys(registry: ShortcutRegistry, action: string): string | undefined {
    const shortcut = registry.shortcutForAction(action);
    return shortcut === undefined ? undefined : shortcutLabel(shortcut);
}

export const controlButtonClass = css({
    display: 'inline-flex',
    alignItems: 'center',
    justifyContent: 'center',
    gap: '6px',
    minWidth: '28px',
    height: '28px',
    paddingInline: '8px',
    borderRadius: '6px',
    color: 'text',
    background: 'transparent',
    border: '1px solid transparent',
    cursor: 'pointer',
    _hover: { background: 'line' },
    _disabled: { opacity: 0.4, cursor: 'default', _hover: { background: 'transparent' } },
    _pressed: { background: 'line', borderColor: 'accent', color: 'strong' },
    _focusVisible: { outline: '2px solid token(colors.accent)' },
});

export const fieldClass = css({
    width: '100%',
    background: 'background',
    color: 'text',
    border: '1px solid token(colors.line)',
    borderRadius: '4px',
    padding: '4px 6px',
    fontSize: '12px',
});

export const captionClass = css({ fontSize: '11px', color: 'muted', whiteSpace: 'nowrap', _hidden: { display: 'none' } });

// A ref that runs the handler on the element's own change event, which a range input fires when
// the pointer lets go; React's onChange fires on every input event instead.
export function useReleasedChange<T extends HTMLElement>(handler: (element: T) => void): (element: T | null) => (() => void) | undefined {
    const latest = useRef(handler);
    latest.current = handler;
    return useCallback((element: T | null) => {
        if (!element)
            return undefined;
        const changed = () => latest.current(element);
        element.addEventListener('change', changed);
        return () => element.removeEventListener('change', changed);
    }, []);
}
