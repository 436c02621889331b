import { Bot, ChevronLeft, ChevronRight, CircleCheck, Command, LayoutGrid, Save, Settings, Upload } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import type { PointerEvent } from 'react';
import { css } from '../../styled-system/css';
import { executeAction } from '../commands/actions';
import type { EditorState } from '../stores/editorState';
import type { FrameState } from '../stores/frame';
import { bootstrapRecord } from '../stores/runtime';
import type { ShortcutRegistry } from '../stores/shortcutRegistry';
import { actionKeys, chromeClass, NO_SHORTCUT } from './chrome';
import { Tooltip } from './Tooltip';

// A press on these starts their own interaction, never a window drag.
const CONTROL_SELECTOR = 'button, input, select, textarea, [contenteditable]:not([contenteditable="false"])';

const barClass = css({
    display: 'flex',
    alignItems: 'center',
    gap: '10px',
    height: '44px',
    paddingInline: '12px',
    background: 'panel',
    borderBottom: '1px solid token(colors.line)',
    userSelect: 'none',
});
const trafficLightsClass = css({ width: '68px', flexShrink: 0 });
const badgeClass = css({
    display: 'flex',
    gap: '6px',
    alignItems: 'center',
    paddingInline: '8px',
    paddingBlock: '2px',
    borderRadius: '999px',
    border: '1px solid token(colors.warning)',
    color: 'warningText',
    fontSize: '11px',
    fontWeight: 600,
});
const navClass = css({ display: 'flex', alignItems: 'center', gap: '6px' });
const buttonStyles = {
    display: 'inline-flex',
    alignItems: 'center',
    height: '28px',
    borderRadius: '6px',
    color: 'text',
    _hover: { background: 'line' },
    _disabled: { opacity: 0.4, cursor: 'default' },
    _focusVisible: { outline: '2px solid token(colors.accent)' },
} as const;
const iconButtonClass = css(buttonStyles, { justifyContent: 'center', width: '28px' });
const textButtonStyles = { gap: '6px', paddingInline: '10px', border: '1px solid token(colors.line)' } as const;
const textButtonClass = css(buttonStyles, textButtonStyles);
const primaryButtonClass = css(buttonStyles, textButtonStyles, {
    background: 'accent', color: 'primaryForeground', borderColor: 'accent', _hover: { background: 'accent' },
});
const actionsClass = css({ display: 'flex', alignItems: 'center', gap: '6px', marginInlineStart: 'auto' });
const counterClass = css({ color: 'muted', fontVariantNumeric: 'tabular-nums' });
const whenClass = css({ color: 'info', fontWeight: 600 });

export function withoutScheme(url: string): string {
    return url.replace(/^https?:\/\//, '');
}

export function captureCounter(index: number, count: number): string {
    return count === 0 ? '–' : `${index + 1} / ${count}`;
}

// The label and title of an output button: "Save a new copy (Ctrl+S)" and "Save a new copy · Ctrl+S".
export function outputTexts(label: string, keys: string | undefined): { label: string; title: string } {
    return { label: `${label} (${keys ?? NO_SHORTCUT})`, title: `${label} · ${keys ?? 'No shortcut'}` };
}

interface TopBarProps {
    frame: FrameState;
    registry: ShortcutRegistry;
    editor: EditorState;
}

export const TopBar = observer(function TopBar({ frame, registry, editor }: TopBarProps) {
    const keys = (action: string) => actionKeys(registry, action);
    const record = bootstrapRecord();
    const count = frame.captureCount;
    const index = frame.currentCapture;
    const capture = record.library[index];
    const navigationLocked = frame.galleryOpen || !editor.ready || count === 0;

    const onPointerDown = (event: PointerEvent<HTMLElement>) => {
        if (event.button !== 0)
            return;
        if (event.target instanceof Element && event.target.closest(CONTROL_SELECTOR))
            return;
        executeAction(frame, 'window:drag');
    };

    const locked = frame.galleryOpen || !editor.ready;
    const output = (id: string, label: string, Icon: typeof Save, disabled: boolean, unavailable?: string) => {
        const texts = outputTexts(label, keys(id));
        const name = unavailable ?? texts.label;
        return (
            <Tooltip label={label} shortcut={keys(id)}>
                <button id={id} type="button" className={id === 'done' ? primaryButtonClass : textButtonClass} aria-label={name}
                    title={unavailable ?? texts.title} disabled={disabled} onClick={() => executeAction(frame, id)}>
                    <Icon size={14} aria-hidden="true" />
                    <span>{label}</span>
                </button>
            </Tooltip>
        );
    };

    return (
        <header className={`topbar editorChrome ${chromeClass} ${barClass}`} onPointerDown={onPointerDown}>
            <div className={trafficLightsClass} aria-hidden="true" />
            {record.developmentCloudUrl && (
                <div className={badgeClass} role="status" aria-label="Connected to local development cloud">
                    <span>DEVELOPMENT CLOUD</span>
                    <span>{withoutScheme(record.developmentCloudUrl)}</span>
                </div>
            )}
            <nav className={navClass} aria-label="Capture library">
                <Tooltip label="Capture gallery" shortcut={keys('app:gallery')}>
                    <button type="button" className={iconButtonClass} aria-label="Capture gallery" onClick={() => executeAction(frame, 'app:gallery')}>
                        <LayoutGrid size={16} />
                    </button>
                </Tooltip>
                <Tooltip label="Older capture" shortcut={keys('older')}>
                    <button id="prev" type="button" className={iconButtonClass} aria-label="Older capture"
                        disabled={navigationLocked || index >= count - 1} onClick={() => executeAction(frame, 'older')}>
                        <ChevronLeft size={16} />
                    </button>
                </Tooltip>
                <span id="counter" className={counterClass}>{captureCounter(index, count)}</span>
                <span id="when" className={whenClass}>{capture?.when ?? ''}</span>
                <Tooltip label="Newer capture" shortcut={keys('newer')}>
                    <button id="next" type="button" className={iconButtonClass} aria-label="Newer capture"
                        disabled={navigationLocked || index <= 0} onClick={() => executeAction(frame, 'newer')}>
                        <ChevronRight size={16} />
                    </button>
                </Tooltip>
            </nav>
            <div className={actionsClass} role="group" aria-label="Actions">
                <Tooltip label="All actions" shortcut={keys('app:commandPalette')}>
                    <button type="button" className={iconButtonClass} aria-label="All actions" onClick={() => executeAction(frame, 'app:commandPalette')}>
                        <Command size={16} />
                    </button>
                </Tooltip>
                <Tooltip label="Upload with agent context" shortcut={keys('upload:metadata')}>
                    <button type="button" className={iconButtonClass} aria-label="Upload with agent context"
                        disabled={locked || editor.isVideo || editor.uploading} onClick={() => executeAction(frame, 'upload:metadata')}>
                        <Bot size={16} />
                    </button>
                </Tooltip>
                <Tooltip label="Settings" shortcut={keys('settings')}>
                    <button id="settingsBtn" type="button" className={iconButtonClass} aria-label="Settings" onClick={() => executeAction(frame, 'settings')}>
                        <Settings size={16} />
                    </button>
                </Tooltip>
                {output('save', 'Save a new copy', Save, false)}
                {output('upload', 'Upload and copy link', Upload, editor.uploading)}
                {output('done', 'Save and close', CircleCheck, editor.uploading,
                    editor.uploading ? 'Save and close is available after the upload finishes' : undefined)}
            </div>
        </header>
    );
});
