import { observer } from 'mobx-react-lite';
import type { ReactNode } from 'react';
import { bulkDeleteText, shareAvailability, singleDeleteText } from '../../model/galleryOrganise';
import type { GalleryStore } from '../../stores/gallery';
import { hostWindow, rootElement } from '../../stores/runtime';
import { lazyPart, usePart } from '../lazyPart';
import {
    buttonClass, dangerButtonClass, dialogButtonsClass, dialogClass, dialogTextClass, dialogTitleClass, errorClass, fieldClass, inputClass,
    overlayClass,
} from './styles';

export const SHARE_TITLE_LIMIT = 200;

interface GalleryDialogProps {
    open: boolean;
    title: string;
    // Refusing to close while work runs.
    locked?: boolean;
    onClose: () => void;
    className?: string;
    children: ReactNode;
}

// The dialogs' module, compiled when a dialog first opens rather than with the gallery, which
// an editor opening on its library shows in its first frame.
const dialogModule = lazyPart(() => import('@radix-ui/react-dialog'));

// A modal over the gallery: Escape and the backdrop close it, Tab stays inside. Until its module
// has arrived an open dialog shows nothing, a frame or so.
export function GalleryDialog({ open, title, locked = false, onClose, className = dialogClass, children }: GalleryDialogProps) {
    const Dialog = usePart(dialogModule, open);
    if (!Dialog)
        return null;
    return (
        <Dialog.Root open={open} onOpenChange={(next) => !next && !locked && onClose()}>
            <Dialog.Portal container={rootElement()}>
                <Dialog.Overlay className={overlayClass} />
                <Dialog.Content className={className} aria-describedby={undefined}
                    onEscapeKeyDown={(event) => locked && event.preventDefault()}
                    onPointerDownOutside={(event) => locked && event.preventDefault()}>
                    <Dialog.Title className={dialogTitleClass}>{title}</Dialog.Title>
                    {children}
                </Dialog.Content>
            </Dialog.Portal>
        </Dialog.Root>
    );
}

interface QuestionProps {
    open: boolean;
    title: string;
    texts: string[];
    confirm: string;
    onConfirm: () => void;
    onCancel: () => void;
}

export function Question({ open, title, texts, confirm, onConfirm, onCancel }: QuestionProps) {
    return (
        <GalleryDialog open={open} title={title} onClose={onCancel}>
            {texts.map((text) => <p key={text} className={dialogTextClass}>{text}</p>)}
            <div className={dialogButtonsClass}>
                <button type="button" className={buttonClass} onClick={onCancel}>Cancel</button>
                <button type="button" className={dangerButtonClass} onClick={onConfirm} autoFocus>{confirm}</button>
            </div>
        </GalleryDialog>
    );
}

export const DeleteQuestion = observer(function DeleteQuestion({ store }: { store: GalleryStore }) {
    const question = store.deleteQuestion;
    if (question === null)
        return null;
    const entries = question.ids.map((id) => store.entry(id)).filter((entry) => entry !== undefined);
    if (question.from !== null) {
        return (
            <Question open title="Delete this capture?" texts={[singleDeleteText(Boolean(entries[0]?.uploadStatus))]}
                confirm="Delete permanently" onConfirm={() => store.confirmDelete()} onCancel={() => store.cancelDelete()} />
        );
    }
    const shared = entries.filter((entry) => Boolean(entry.uploadStatus)).length;
    return (
        <Question open title={`Delete ${question.ids.length} captures?`}
            texts={[bulkDeleteText(shared), 'Deletion waits briefly after confirmation. Use Undo before the countdown ends to cancel the entire operation.']}
            confirm="Queue permanent deletion" onConfirm={() => store.confirmDelete()} onCancel={() => store.cancelDelete()} />
    );
});

export const ShareDialog = observer(function ShareDialog({ store }: { store: GalleryStore }) {
    const share = store.share;
    const entry = share && store.entry(share.id);
    if (!share || !entry)
        return null;
    const revoked = entry.uploadStatus === 'revoked' || Boolean(entry.shareRevokedAt);
    const busy = share.renaming || share.revoking;
    const openPage = () => hostWindow().open(entry.shareUrl!, '_blank', 'noopener,noreferrer');
    return (
        <GalleryDialog open title={revoked ? 'Revoked link' : 'Manage shared link'} locked={busy} onClose={() => store.closeShare()}>
            <p className={dialogTextClass}>Rename the shared page or revoke its URL without changing the capture, annotations, OCR text, tags, or saved exports.</p>
            {!revoked && (
                <>
                    <label className={fieldClass}>
                        Display name
                        <input className={inputClass} value={share.name} maxLength={SHARE_TITLE_LIMIT}
                            onChange={(event) => store.setShareName(event.target.value)} />
                        <span>Updates the shared page title and link-preview heading.</span>
                    </label>
                    <div className={dialogButtonsClass}>
                        <button type="button" className={buttonClass} disabled={busy} onClick={() => store.saveShareName(true)}>Use automatic name</button>
                        <button type="button" className={buttonClass} disabled={busy || share.name.trim() === ''} onClick={() => store.saveShareName(false)}>
                            {share.renaming ? 'Saving…' : 'Save name'}
                        </button>
                    </div>
                </>
            )}
            <dl className={fieldClass}>
                <dt>Availability</dt>
                <dd data-share-availability="">{shareAvailability(revoked, entry.shareExpiresAt, Date.now())}</dd>
                <dt>Access</dt>
                <dd>{entry.sharePassphraseProtected ? 'Passphrase required' : 'Anyone with the secret link'}</dd>
            </dl>
            {share.error ? <p className={errorClass} role="alert">{share.error}</p> : null}
            <div className={dialogButtonsClass}>
                {!revoked && <button type="button" className={buttonClass} onClick={openPage}>Open shared page</button>}
                {!revoked && (
                    <button type="button" className={dangerButtonClass} disabled={busy} onClick={() => store.revokeShare()}>
                        {share.revoking ? 'Revoking…' : 'Revoke link'}
                    </button>
                )}
                <button type="button" className={buttonClass} disabled={busy} onClick={() => store.closeShare()}>Close</button>
            </div>
        </GalleryDialog>
    );
});
