import { Check } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { type KeyboardEvent, type ReactNode, useEffect, useRef } from 'react';
import { css } from '../../../styled-system/css';
import { lastPathComponent, type SettingsSection, SYSTEM_SHORTCUT_FIELDS } from '../../model/settingsValues';
import { shortcutLabel } from '../../model/shortcuts';
import type { FirstRunChecklist as Checklist } from '../../stores/firstRun';
import { bootstrapRecord } from '../../stores/runtime';
import { overlayClass } from '../dialogStyles';
import { badgeClass, buttonClass, groupClass, helpClass, leadClass, rowClass, sectionClass, titleClass } from './settingsStyles';

type RowState = 'action' | 'optional' | 'protected' | 'ready';

const BADGES: Record<RowState, string> = { action: 'Needs access', optional: 'Optional', protected: 'Not required', ready: 'Ready' };

const checkedClass = css({ display: 'inline-flex', alignItems: 'center', gap: '4px' });
const listClass = css({ display: 'flex', flexDirection: 'column', gap: '10px', listStyle: 'none', padding: 0, margin: 0 });
const actionsClass = css({ display: 'flex', gap: '8px' });
const keysClass = css({ display: 'flex', gap: '12px', flexWrap: 'wrap', fontSize: '12px' });
const modalClass = css({
    position: 'fixed',
    top: '6%',
    left: '50%',
    transform: 'translateX(-50%)',
    width: 'min(680px, 92vw)',
    maxHeight: '88vh',
    // The rows scroll when the window is short; the footer with the way out always shows.
    display: 'flex',
    flexDirection: 'column',
    overflow: 'hidden',
    padding: '20px',
    background: 'background',
    color: 'text',
    border: '1px solid token(colors.line)',
    borderRadius: '12px',
    boxShadow: '0 12px 40px var(--shadow-50)',
    zIndex: 'modal',
});
const backdropClass = css({ zIndex: 'backdrop' });
const bodyClass = css({ flex: 1, minHeight: 0, overflowY: 'auto' });
const footerClass = css({
    display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: '12px', flexShrink: 0, marginTop: '12px', paddingTop: '12px',
    borderTop: '1px solid token(colors.line)',
});

interface RowProps {
    title: string;
    state: RowState;
    children: ReactNode;
    actions?: ReactNode;
}

function Row({ title, state, children, actions }: RowProps) {
    return (
        <li className={groupClass} data-state={state}>
            <div className={rowClass}>
                <strong>{title}</strong>
                <span className={`setupBadge ${badgeClass} ${checkedClass}`} data-connected={state === 'ready'}>
                    {state === 'ready' && <Check size={11} aria-hidden="true" />}{BADGES[state]}
                </span>
            </div>
            {children}
            {actions && <div className={actionsClass}>{actions}</div>}
        </li>
    );
}

interface ChecklistProps {
    checklist: Checklist;
    modal: boolean;
    // The modal form finishes first; the settings' section only switches sections.
    onOpenSettings: (section: SettingsSection) => void;
}

const ChecklistRows = observer(function ChecklistRows({ checklist, onOpenSettings }: Omit<ChecklistProps, 'modal'>) {
    const preferences = bootstrapRecord().preferences;
    const { granted, requesting, connected, saveDirectory } = checklist;
    return (
        <ul className={listClass}>
            <Row title="Screen Recording" state={granted ? 'ready' : 'action'}
                actions={!granted && (
                    <button type="button" className={buttonClass} disabled={requesting} onClick={() => checklist.allowAccess()}>
                        {requesting ? 'Checking…' : 'Allow access'}
                    </button>
                )}>
                <p className={helpClass}>Lets Velmox capture pixels inside the region you select. Audio, files, and camera access are not included.</p>
                {!granted && (
                    <p className={helpClass}>
                        If the system asks you to allow access, leave this window open—Velmox will detect the grant and continue without a restart.
                    </p>
                )}
            </Row>
            <Row title="Accessibility" state="protected">
                <p className={helpClass}>
                    Velmox registers its own shortcuts instead of reading your keyboard or controlling other apps, so Accessibility access stays off.
                </p>
            </Row>
            <Row title="Shortcuts" state="ready"
                actions={<button type="button" className={buttonClass} onClick={() => onOpenSettings('shortcuts')}>Review</button>}>
                <p className={helpClass}>Capture from anywhere. Record and Library are ready beside it.</p>
                <div className={keysClass}>
                    {SYSTEM_SHORTCUT_FIELDS.map(({ id, label }) => <span key={id}>{label} <kbd>{shortcutLabel(preferences[id])}</kbd></span>)}
                </div>
            </Row>
            <Row title="Save location" state="ready"
                actions={<>
                    <button type="button" className={buttonClass} onClick={() => checklist.chooseSaveLocation()}>Change</button>
                    <button type="button" className={buttonClass} onClick={() => checklist.resetSaveLocation()}>Reset</button>
                </>}>
                <p className={helpClass}>
                    Saved copies go to <span className="saveFolder" title={saveDirectory}>{lastPathComponent(saveDirectory)}</span>. Editable
                    captures stay in Velmox’s private local library.
                </p>
            </Row>
            <Row title="Sharing" state={connected ? 'ready' : 'optional'}
                actions={<button type="button" className={buttonClass} onClick={() => onOpenSettings('account')}>{connected ? 'Review' : 'Set up'}</button>}>
                <p className={helpClass}>
                    {connected
                        ? 'Velmox Cloud is connected. Only exports you choose are uploaded.'
                        : 'Keep everything local, or connect Velmox Cloud when you want managed links.'}
                </p>
            </Row>
        </ul>
    );
});

const INTRO = 'Velmox stays local by default. Confirm one system permission, then keep the defaults or tune where and how you work.';

// The checklist as the settings' Setup section.
export function SetupSection({ checklist, onOpenSettings }: Omit<ChecklistProps, 'modal'>) {
    return (
        <section className={sectionClass} aria-labelledby="setupTitle">
            <h2 id="setupTitle" className={titleClass}>Capture setup</h2>
            <p className={leadClass}>{INTRO}</p>
            <ChecklistRows checklist={checklist} onOpenSettings={onOpenSettings} />
        </section>
    );
}

function focusables(container: HTMLElement): HTMLElement[] {
    return Array.from(container.querySelectorAll<HTMLElement>('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])'))
        .filter((element) => !element.matches(':disabled'));
}

// Tab and Shift-Tab stay inside the dialog, wrapping at either end.
function trapTab(event: KeyboardEvent<HTMLElement>): void {
    if (event.key !== 'Tab')
        return;
    const controls = focusables(event.currentTarget);
    if (controls.length === 0)
        return;
    const first = controls[0];
    const last = controls[controls.length - 1];
    const focused = document.activeElement;
    if (event.shiftKey && (focused === first || !event.currentTarget.contains(focused))) {
        event.preventDefault();
        last.focus();
    } else if (!event.shiftKey && (focused === last || !event.currentTarget.contains(focused))) {
        event.preventDefault();
        first.focus();
    }
}

interface ModalProps extends Omit<ChecklistProps, 'modal'> {
    onFinish: () => void;
}

// The checklist over the editor on a first start.
export const FirstRunModal = observer(function FirstRunModal({ checklist, onOpenSettings, onFinish }: ModalProps) {
    const dialog = useRef<HTMLDivElement>(null);
    useEffect(() => {
        const focusFirst = () => dialog.current?.querySelector<HTMLElement>('button:not(:disabled)')?.focus();
        const frame = requestAnimationFrame(focusFirst);
        // Focus that lands outside (the editor focusing its root as it starts) comes back in.
        const document = dialog.current!.ownerDocument;
        const keepInside = (event: FocusEvent) => {
            if (event.target instanceof Node && !dialog.current?.contains(event.target))
                focusFirst();
        };
        document.addEventListener('focusin', keepInside);
        return () => {
            cancelAnimationFrame(frame);
            document.removeEventListener('focusin', keepInside);
        };
    }, []);
    return (
        <>
            <div className={`${overlayClass} ${backdropClass}`} aria-hidden="true" />
            <div ref={dialog} className={modalClass} role="dialog" aria-modal="true" aria-labelledby="firstRunTitle" onKeyDown={trapTab}>
                <section className={`${sectionClass} ${bodyClass}`}>
                    <h2 id="firstRunTitle" className={titleClass}>Ready for your first capture</h2>
                    <p className={leadClass}>{INTRO}</p>
                    <ChecklistRows checklist={checklist} onOpenSettings={onOpenSettings} />
                </section>
                <footer className={footerClass}>
                    <button type="button" className={buttonClass} onClick={onFinish}>Set up later</button>
                    <span role="status" id="setupStatus">{checklist.granted ? 'Essentials ready' : '1 permission remaining'}</span>
                    <button type="button" className={buttonClass} disabled={!checklist.granted} onClick={onFinish}>Start using Velmox</button>
                </footer>
            </div>
        </>
    );
});
