import * as Dialog from '@radix-ui/react-dialog';
import { observer } from 'mobx-react-lite';
import { css } from '../../styled-system/css';
import type { CommandContext } from '../commands/actions';
import { firstSequencePrefix, keyGuideSections } from '../model/commandLists';
import { shortcutLabel } from '../model/shortcuts';
import { rootElement } from '../stores/runtime';
import { hiddenClass, overlayClass } from './dialogStyles';

const guideClass = css({
    position: 'fixed',
    inset: '6%',
    overflowY: 'auto',
    padding: '20px 24px',
    background: 'panel',
    color: 'text',
    border: '1px solid token(colors.line)',
    borderRadius: '10px',
    boxShadow: '0 12px 40px var(--shadow-50)',
    zIndex: 'modal',
});
const headClass = css({ display: 'flex', alignItems: 'baseline', gap: '16px', marginBottom: '16px' });
const eyebrowClass = css({ fontSize: '11px', letterSpacing: '0.12em', color: 'muted', fontWeight: 700 });
const sectionsClass = css({ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(240px, 1fr))', gap: '18px' });
const rowClass = css({ display: 'flex', justifyContent: 'space-between', gap: '12px', paddingBlock: '3px', fontSize: '13px' });
const keysClass = css({ fontFamily: 'mono', fontSize: '12px', color: 'strong', whiteSpace: 'nowrap' });
const footClass = css({ display: 'flex', justifyContent: 'space-between', marginTop: '18px', color: 'muted', fontSize: '12px' });

// The which-key reference: every command with a shortcut, by section. Any click closes it.
export const KeyGuide = observer(function KeyGuide({ commands: context }: { commands: CommandContext }) {
    const { frame, registry } = context;
    const commands = registry.commands;
    const prefix = firstSequencePrefix(commands);
    const close = () => frame.setKeyGuideOpen(false);
    return (
        <Dialog.Root open={frame.keyGuideOpen} onOpenChange={(open) => !open && close()}>
            <Dialog.Portal container={rootElement()}>
                <Dialog.Overlay className={overlayClass} />
                <Dialog.Content id="shortcuts" className={guideClass} aria-label="Keyboard shortcut guide" aria-describedby={undefined}
                    onEscapeKeyDown={(event) => event.preventDefault()} onCloseAutoFocus={(event) => event.preventDefault()} onClick={close}>
                    <Dialog.Title className={hiddenClass}>Keyboard shortcut guide</Dialog.Title>
                    <div className={headClass}>
                        <h2 className={eyebrowClass}>KEY GUIDE</h2>
                        <strong>Everything is within reach.</strong>
                        <span>All actions <kbd className={keysClass}>{shortcutLabel(registry.shortcutFor('command-palette') ?? '')}</kbd></span>
                    </div>
                    <div className={sectionsClass}>
                        {keyGuideSections(commands).map(({ section, rows }) => (
                            <section key={section} aria-label={section}>
                                <h3 className={eyebrowClass}>{section}</h3>
                                {rows.map((row) => (
                                    <div key={`${row.keys} ${row.label}`} className={rowClass}>
                                        <span>{row.label}</span>
                                        <kbd className={keysClass}>{shortcutLabel(row.keys)}</kbd>
                                    </div>
                                ))}
                            </section>
                        ))}
                    </div>
                    <div className={footClass}>
                        <span>{prefix === null ? 'Multi-key sequences appear here when configured.' : `Press ${shortcutLabel(prefix)} to reveal its key sequence.`}</span>
                        <span><kbd className={keysClass}>Esc</kbd> or click anywhere to close</span>
                    </div>
                </Dialog.Content>
            </Dialog.Portal>
        </Dialog.Root>
    );
});
