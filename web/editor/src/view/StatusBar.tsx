import { observer } from 'mobx-react-lite';
import { css } from '../../styled-system/css';
import { statusLine } from '../model/statusLine';
import type { EditorState } from '../stores/editorState';
import type { ShortcutRegistry } from '../stores/shortcutRegistry';
import { actionKeys, captionClass, chromeClass, controlButtonClass, NO_SHORTCUT } from './chrome';

const barClass = css({
    display: 'flex',
    alignItems: 'center',
    gap: '12px',
    minHeight: '30px',
    paddingInline: '12px',
    background: 'panel',
    borderTop: '1px solid token(colors.line)',
    fontSize: '12px',
    '&[data-upload-state="complete"] .statusMessage': { color: 'successText' },
    '&[data-upload-state="error"] .statusMessage': { color: 'dangerText' },
});
const progressClass = css({ width: '120px', accentColor: 'var(--accent)' });
const rightClass = css({ marginInlineStart: 'auto', display: 'flex', gap: '6px', alignItems: 'center', color: 'muted' });
const keysClass = css({ fontFamily: 'mono' });

// The footer that reports the upload or the export under way.
export const StatusBar = observer(function StatusBar({ editor, registry }: { editor: EditorState; registry: ShortcutRegistry }) {
    const line = statusLine(editor);
    const complete = line.attribute === 'complete';
    return (
        <footer className={`statusBar editorChrome ${chromeClass} ${barClass}`} aria-label="Editor status" data-upload-state={line.attribute}>
            <span className="statusMessage" role="status">{line.message}</span>
            {line.active && (
                <progress
                    className={progressClass}
                    aria-label={line.progressLabel}
                    aria-valuetext={`${line.state}: ${line.message}`}
                    max={100}
                    value={complete ? 100 : undefined}
                />
            )}
            {line.hint && <span className={captionClass}>{line.hint}</span>}
            {line.cancellable !== null && (
                <button type="button" className={controlButtonClass}
                    onClick={() => editor.cancelExport(line.cancellable!)}>
                    Cancel export
                </button>
            )}
            <span className={rightClass}>
                <kbd className={keysClass}>{actionKeys(registry, 'app:commandPalette') ?? NO_SHORTCUT}</kbd>
                <span>actions</span>
            </span>
        </footer>
    );
});
