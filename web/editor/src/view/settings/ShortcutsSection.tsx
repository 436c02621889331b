import { observer } from 'mobx-react-lite';
import type { KeyboardEvent } from 'react';
import { chordOf } from '../../commands/keyboard';
import { announceShortcutRecording } from '../../commands/shortcutChanges';
import { SYSTEM_SHORTCUT_FIELDS, type SystemShortcutField } from '../../model/settingsValues';
import { MODIFIER_KEYS, shortcutLabel } from '../../model/shortcuts';
import type { SettingsScreen } from '../../stores/settings';
import { ShortcutEditor } from '../ShortcutEditor';
import { fieldClass, groupClass, groupTitleClass, helpClass, labelClass, leadClass, rowClass, sectionClass, titleClass } from './settingsStyles';

interface ShortcutFieldProps {
    screen: SettingsScreen;
    id: SystemShortcutField;
    label: string;
}

// Takes the shortcut from the keys pressed in it, never from typing.
const ShortcutField = observer(function ShortcutField({ screen, id, label }: ShortcutFieldProps) {
    const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
        // Tab moves on; a modifier alone waits for its key.
        if (event.key === 'Tab' || event.key === 'Escape' || MODIFIER_KEYS.has(event.key))
            return;
        event.preventDefault();
        screen.takeShortcut(id, chordOf(event.nativeEvent));
    };
    return (
        <label className={`${rowClass} ${labelClass}`} htmlFor={id}>
            <span>{label}</span>
            <input id={id} className={fieldClass} value={shortcutLabel(screen.shortcuts[id])} onChange={() => undefined}
                onKeyDown={onKeyDown} spellCheck={false} autoComplete="off"
                onFocus={() => announceShortcutRecording(true)} onBlur={() => announceShortcutRecording(false)} />
        </label>
    );
});

export const ShortcutsSection = observer(function ShortcutsSection({ screen }: { screen: SettingsScreen }) {
    return (
        <section className={sectionClass} aria-labelledby="settingsShortcutsTitle">
            <h2 id="settingsShortcutsTitle" className={titleClass}>Keyboard shortcuts</h2>
            <p className={leadClass}>Set system-wide capture shortcuts and customize every command available in the editor palette.</p>
            <div className={groupClass} role="group" aria-labelledby="systemWideShortcutsTitle">
                <h3 id="systemWideShortcutsTitle" className={groupTitleClass}>System-wide</h3>
                <p className={helpClass}>Available while Velmox runs in the menu bar</p>
                {SYSTEM_SHORTCUT_FIELDS.map(({ id, label }) => <ShortcutField key={id} screen={screen} id={id} label={label} />)}
                <p className={helpClass}>
                    Focus a field and press the shortcut you want. Global shortcut changes take effect after Velmox relaunches.
                </p>
            </div>
            <div className={groupClass} role="group" aria-labelledby="editorCommandShortcutsTitle">
                <h3 id="editorCommandShortcutsTitle" className={groupTitleClass}>Editor commands</h3>
                <p className={helpClass}>Changes apply immediately in this editor window</p>
                <ShortcutEditor />
            </div>
        </section>
    );
});
