import { observer } from 'mobx-react-lite';
import { css } from '../../styled-system/css';
import { type CommandContext, executeAction } from '../commands/actions';
import { setPendingPrefix } from '../commands/keyboard';
import { commandOffered, sequenceContinuations } from '../model/commandLists';
import { shortcutLabel } from '../model/shortcuts';

const panelClass = css({
    position: 'absolute',
    bottom: '16px',
    left: '50%',
    transform: 'translateX(-50%)',
    display: 'flex',
    flexWrap: 'wrap',
    alignItems: 'center',
    gap: '8px',
    maxWidth: '90%',
    padding: '8px 12px',
    background: 'panel',
    color: 'text',
    border: '1px solid token(colors.line)',
    borderRadius: '8px',
    boxShadow: '0 8px 24px var(--shadow-40)',
    zIndex: 'popover',
    fontSize: '13px',
});
const keysClass = css({ fontFamily: 'mono', fontWeight: 700, color: 'strong' });
const choiceClass = css({ display: 'inline-flex', gap: '6px', paddingInline: '8px', paddingBlock: '3px', borderRadius: '6px', _hover: { background: 'line' } });
const mutedClass = css({ color: 'muted' });

// What may follow a pending sequence prefix; a click runs that command.
export const KeySequencePanel = observer(function KeySequencePanel({ commands: current }: { commands: CommandContext }) {
    const { frame, registry, host } = current;
    const prefix = frame.pendingPrefix;
    if (prefix === null)
        return null;
    const choices = sequenceContinuations(registry.commands, prefix)
        .filter(({ command }) => commandOffered(command, { isVideo: host.isVideo, experimentalTools: true }));
    return (
        <div className={`keySequence ${panelClass}`} role="dialog" aria-label="Key sequence">
            <kbd className={keysClass}>{shortcutLabel(prefix)}</kbd>
            <span className={mutedClass}>then</span>
            {choices.map(({ command, rest }) => (
                <button key={command.id} type="button" className={choiceClass} onClick={() => {
                    setPendingPrefix(current, null);
                    executeAction(frame, command.action);
                }}>
                    <kbd className={keysClass}>{shortcutLabel(rest)}</kbd>
                    <span>{command.label}</span>
                </button>
            ))}
            <span className={mutedClass}><kbd className={keysClass}>Esc</kbd> cancel</span>
        </div>
    );
});
