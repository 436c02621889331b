import * as Dialog from '@radix-ui/react-dialog';
import { observer } from 'mobx-react-lite';
import { type FormEvent, type ReactNode, useEffect, useRef, useState } from 'react';
import { css } from '../../../styled-system/css';
import {
    AGENT_MARKDOWN_LIMIT, type AgentMetadataAnchor, ALT_TEXT_LIMIT, DISPLAY_NAME_LIMIT, insertAnchorLink, prepareAgentMarkdown, prepareAltText,
    prepareDisplayName, type SharePolicy,
} from '../../model/exportPayload';
import {
    EXPIRY_CHOICES, expirySeconds, PASSPHRASE_MAX, passphraseProblem, protectedSharePolicy, VERIFIER_FAILED,
} from '../../model/shareProtection';
import type { EditorState } from '../../stores/editorState';
import { DEMO_EXPORT_TOAST, type Exports, type StillRendering } from '../../stores/exports';
import type { FrameState } from '../../stores/frame';
import { bootstrapRecord, rootElement } from '../../stores/runtime';
import { controlButtonClass, fieldClass } from '../chrome';
import { contentClass, overlayClass } from '../dialogStyles';

const bodyClass = css({ display: 'flex', flexDirection: 'column', gap: '10px', padding: '16px', fontSize: '13px' });
const titleClass = css({ fontSize: '15px', fontWeight: 600, margin: 0 });
const labelClass = css({ display: 'flex', flexDirection: 'column', gap: '4px' });
const areaClass = css({ minHeight: '120px', resize: 'vertical', fontFamily: 'inherit' });
const buttonsClass = css({ display: 'flex', justifyContent: 'flex-end', gap: '8px' });
const errorClass = css({ color: 'dangerText', minHeight: '1em', margin: 0 });
const mutedClass = css({ color: 'muted', margin: 0 });
const previewClass = css({ position: 'relative', alignSelf: 'center', maxWidth: '100%' });
const pictureClass = css({ display: 'block', maxWidth: '100%', maxHeight: '240px' });
const anchorClass = css({
    position: 'absolute', border: '2px solid var(--accent)', borderRadius: '4px', background: 'transparent', cursor: 'pointer', padding: 0,
    _hover: { background: 'var(--shadow-40)' },
});
const summaryClass = css({ display: 'grid', gridTemplateColumns: 'auto 1fr', gap: '2px 12px', margin: 0 });

interface ShellProps {
    open: boolean;
    title: string;
    // While true, Escape and the backdrop do not close the dialog.
    locked?: boolean;
    onClose: () => void;
    onSubmit: () => void;
    children: ReactNode;
}

// One modal form: Escape, the backdrop and "Cancel" close it, and Tab stays inside.
function DialogShell({ open, title, locked = false, onClose, onSubmit, children }: ShellProps) {
    const keep = (event: Event) => locked && event.preventDefault();
    const submit = (event: FormEvent) => {
        event.preventDefault();
        onSubmit();
    };
    return (
        <Dialog.Root open={open} onOpenChange={(next) => !next && !locked && onClose()}>
            <Dialog.Portal container={rootElement()}>
                <Dialog.Overlay className={overlayClass} />
                <Dialog.Content className={contentClass} aria-describedby={undefined} onEscapeKeyDown={keep} onPointerDownOutside={keep}
                    onInteractOutside={keep} onCloseAutoFocus={(event) => event.preventDefault()}>
                    <form className={bodyClass} onSubmit={submit} noValidate>
                        <Dialog.Title className={titleClass}>{title}</Dialog.Title>
                        {children}
                    </form>
                </Dialog.Content>
            </Dialog.Portal>
        </Dialog.Root>
    );
}

// The text of a prompt, selected when it opens.
function useSelectedText(open: boolean, initial: string) {
    const [text, setText] = useState(initial);
    const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
    useEffect(() => {
        if (!open)
            return;
        setText(initial);
        const frame = requestAnimationFrame(() => field.current?.select());
        return () => cancelAnimationFrame(frame);
    }, [open, initial]);
    return { text, setText, field };
}

interface DialogProps {
    frame: FrameState;
    exports: Exports;
    editor: EditorState;
}

const AltTextDialog = observer(function AltTextDialog({ frame, exports }: DialogProps) {
    const open = frame.dialog === 'markdown';
    const { text, setText, field } = useSelectedText(open, '');
    const [error, setError] = useState('');
    useEffect(() => setError(''), [open]);
    const submit = () => {
        if (bootstrapRecord().demo) {
            frame.toast(DEMO_EXPORT_TOAST);
            return;
        }
        const alt = prepareAltText(text);
        if (alt === '') {
            setError('Enter alt text for the Markdown image.');
            return;
        }
        frame.closeDialog();
        void exports.upload({ markdownText: alt });
    };
    return (
        <DialogShell open={open} title="Describe the image" onClose={() => frame.closeDialog()} onSubmit={submit}>
            <p className={mutedClass}>Add alt text, then upload.</p>
            <label className={labelClass}>
                Alt text
                <input ref={field} className={fieldClass} value={text} maxLength={ALT_TEXT_LIMIT} placeholder="Screenshot of the issue"
                    onChange={(event) => setText(event.target.value)} />
            </label>
            <p className={errorClass} role="alert">{error}</p>
            <div className={buttonsClass}>
                <button type="button" className={controlButtonClass} onClick={() => frame.closeDialog()}>Cancel</button>
                <button type="submit" className={controlButtonClass} disabled={text === ''}>Upload and copy</button>
            </div>
        </DialogShell>
    );
});

const DisplayNameDialog = observer(function DisplayNameDialog({ frame, exports }: DialogProps) {
    const open = frame.dialog === 'captureTitle';
    const { text, setText, field } = useSelectedText(open, frame.titleDialogText);
    const submit = () => {
        frame.closeDialog();
        exports.setTitle(prepareDisplayName(text));
    };
    return (
        <DialogShell open={open} title="Set display name" onClose={() => frame.closeDialog()} onSubmit={submit}>
            <p className={mutedClass}>Overrides the automatic name in the gallery and future shares. Leave blank to use the template.</p>
            <label className={labelClass}>
                Display name
                <input ref={field} className={fieldClass} value={text} maxLength={DISPLAY_NAME_LIMIT} placeholder="Checkout flow regression"
                    onChange={(event) => setText(event.target.value)} />
            </label>
            <div className={buttonsClass}>
                <button type="button" className={controlButtonClass} onClick={() => frame.closeDialog()}>Cancel</button>
                <button type="submit" className={controlButtonClass}>Save name</button>
            </div>
        </DialogShell>
    );
});

type Preparation = { state: 'rendering' } | { state: 'failed'; message: string } | { state: 'ready'; still: StillRendering };

const NOT_PREPARED = 'This capture could not be prepared. Metadata uploads support still images.';
const NOT_RENDERED = 'The metadata preview could not be rendered. Try again.';

const AgentContextDialog = observer(function AgentContextDialog({ frame, exports, editor }: DialogProps) {
    const open = frame.dialog === 'agentContext';
    const [preparation, setPreparation] = useState<Preparation>({ state: 'rendering' });
    const [text, setText] = useState('');
    const [error, setError] = useState('');
    const area = useRef<HTMLTextAreaElement>(null);
    const cursor = useRef<number | null>(null);
    useEffect(() => {
        if (!open)
            return;
        setText('');
        setError('');
        setPreparation({ state: 'rendering' });
        let live = true;
        const view = editor.exportView();
        if (!view || view.isVideo) {
            setPreparation({ state: 'failed', message: NOT_PREPARED });
            return;
        }
        view.persist();
        exports.renderStill().then(
            (still) => live && setPreparation(still ? { state: 'ready', still } : { state: 'failed', message: NOT_PREPARED }),
            () => live && setPreparation({ state: 'failed', message: NOT_RENDERED }),
        );
        return () => {
            live = false;
        };
    }, [open, editor, exports]);
    useEffect(() => {
        if (cursor.current === null || !area.current)
            return;
        area.current.focus();
        area.current.setSelectionRange(cursor.current, cursor.current);
        cursor.current = null;
    }, [text]);
    const insert = (anchor: AgentMetadataAnchor) => {
        const field = area.current;
        const edit = insertAnchorLink(text, field?.selectionStart ?? text.length, field?.selectionEnd ?? text.length, anchor);
        cursor.current = edit.cursor;
        setText(edit.text);
    };
    const ready = preparation.state === 'ready' ? preparation.still : null;
    const submit = () => {
        if (!ready)
            return;
        const markdown = prepareAgentMarkdown(text);
        if (markdown === '') {
            setError('Add Markdown guidance before uploading.');
            return;
        }
        frame.closeDialog();
        void exports.upload({ agentMetadata: { markdown, anchors: ready.anchors } });
    };
    return (
        <DialogShell open={open} title="Upload with agent context" locked={preparation.state === 'rendering'}
            onClose={() => frame.closeDialog()} onSubmit={submit}>
            <p className={mutedClass}>
                Describe the capture in Markdown. Click an Arrow or Number to insert a reference agents can connect to the image.
            </p>
            {preparation.state === 'rendering' && <p className={mutedClass} role="status">Rendering capture…</p>}
            {preparation.state === 'failed' && <p className={errorClass} role="alert">{preparation.message}</p>}
            {ready && (
                <div className={previewClass}>
                    <img className={pictureClass} src={`data:image/png;base64,${ready.png}`} alt="Capture to upload" />
                    {ready.anchors.map((anchor) => (
                        <button key={anchor.id} type="button" className={anchorClass} aria-label={`Insert reference to ${anchor.label}`}
                            title={`Insert reference to ${anchor.label}`} onClick={() => insert(anchor)}
                            style={{ left: `${anchor.x * 100}%`, top: `${anchor.y * 100}%`, width: `${anchor.width * 100}%`, height: `${anchor.height * 100}%` }} />
                    ))}
                </div>
            )}
            {ready && ready.anchors.length === 0 && <p className={mutedClass}>No Arrows or Numbers yet. You can still add capture-wide context.</p>}
            <label className={labelClass}>
                Markdown for agents
                <textarea ref={area} className={`${fieldClass} ${areaClass}`} value={text} maxLength={AGENT_MARKDOWN_LIMIT}
                    placeholder="Explain what matters, what an agent should inspect, and the expected result…"
                    onChange={(event) => setText(event.target.value)} />
            </label>
            <p className={mutedClass}>
                <span aria-label="Characters used">{text.length.toLocaleString('en-US')} / 4,000</span>
                {' · '}Served only on this share as encoded <code>X-Velmox-Agent-*</code> headers.
            </p>
            <p className={errorClass} role="alert">{error}</p>
            <div className={buttonsClass}>
                <button type="button" className={controlButtonClass} onClick={() => frame.closeDialog()}
                    disabled={preparation.state === 'rendering'}>Keep local</button>
                <button type="submit" className={controlButtonClass} disabled={!ready || text === ''}> Upload with context</button>
            </div>
        </DialogShell>
    );
});

// The expiry and passphrase of one upload's link. The passphrase becomes a salted verifier here
// and is never posted.
export function ProtectedLinkDialog({ open, onCancel, onSubmit }: { open: boolean; onCancel: () => void; onSubmit: (policy: SharePolicy) => void }) {
    const [choice, setChoice] = useState('never');
    const [required, setRequired] = useState(false);
    const [passphrase, setPassphrase] = useState('');
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState('');
    const select = useRef<HTMLSelectElement>(null);
    useEffect(() => {
        if (!open)
            return;
        setChoice('never');
        setRequired(false);
        setPassphrase('');
        setBusy(false);
        setError('');
        const frame = requestAnimationFrame(() => select.current?.focus());
        return () => cancelAnimationFrame(frame);
    }, [open]);
    const require = (on: boolean) => {
        setRequired(on);
        if (!on) {
            setPassphrase('');
            setError('');
        }
    };
    const submit = async () => {
        const problem = required ? passphraseProblem(passphrase) : null;
        if (problem) {
            setError(problem);
            return;
        }
        setBusy(true);
        setError('');
        try {
            const policy = await protectedSharePolicy(choice, required ? passphrase : null);
            setPassphrase('');
            setBusy(false);
            onSubmit(policy);
        } catch {
            setError(VERIFIER_FAILED);
            setBusy(false);
        }
    };
    const seconds = expirySeconds(choice);
    const availability = seconds > 0
        ? `Expires ${new Date(Date.now() + seconds * 1000).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' })}`
        : 'No scheduled expiration';
    return (
        <DialogShell open={open} title="Create a protected link" locked={busy} onClose={onCancel} onSubmit={() => void submit()}>
            <p className={mutedClass}>
                Sharing is opt-in. Velmox uploads this PNG only; the original capture, annotations, tags, and OCR text stay on this computer.
            </p>
            <label className={labelClass}>
                Expiration
                <select ref={select} className={fieldClass} value={choice} disabled={busy} onChange={(event) => setChoice(event.target.value)}>
                    {EXPIRY_CHOICES.map((item) => <option key={item.value} value={item.value}>{item.label}</option>)}
                </select>
            </label>
            <label>
                <input type="checkbox" checked={required} disabled={busy} onChange={(event) => require(event.target.checked)} /> Require a passphrase
            </label>
            {required && (
                <label className={labelClass}>
                    Recipient passphrase
                    <input type="password" className={fieldClass} value={passphrase} minLength={8} maxLength={PASSPHRASE_MAX} disabled={busy}
                        placeholder="8 characters minimum" autoComplete="new-password" onChange={(event) => setPassphrase(event.target.value)} />
                </label>
            )}
            <p className={mutedClass}>
                Velmox derives a salted verifier here. The passphrase itself is not stored in the library or sent through the native bridge.
            </p>
            <section aria-label="Link protection">
                <h3 className={titleClass}>Link protection</h3>
                <dl className={summaryClass}>
                    <dt>Availability</dt><dd>{availability}</dd>
                    <dt>Access</dt><dd>{required ? 'Passphrase required' : 'Anyone with the secret link'}</dd>
                </dl>
            </section>
            <p className={errorClass} role="alert">{error}</p>
            <div className={buttonsClass}>
                <button type="button" className={controlButtonClass} disabled={busy} onClick={onCancel}>Keep local</button>
                <button type="submit" className={controlButtonClass} disabled={busy}>{busy ? 'Protecting…' : 'Create link'}</button>
            </div>
        </DialogShell>
    );
}

// The dialogs that lead to an upload, and the display-name prompt.
export const UploadDialogs = observer(function UploadDialogs(props: DialogProps) {
    const { frame, exports } = props;
    const uploadProtected = (policy: SharePolicy) => {
        frame.closeDialog();
        requestAnimationFrame(() => void exports.upload({ sharePolicy: policy }));
    };
    return (
        <>
            <AltTextDialog {...props} />
            <AgentContextDialog {...props} />
            <DisplayNameDialog {...props} />
            <ProtectedLinkDialog open={frame.dialog === 'protectedLink'} onCancel={() => frame.closeDialog()} onSubmit={uploadProtected} />
        </>
    );
});
