import { observer } from 'mobx-react-lite';
import { useEffect, useMemo, useRef, useState } from 'react';
import { css } from '../../styled-system/css';
import { commandContext } from '../commands/actions';
import { chordOf, RECORDING_FIELD_CLASS, superKeyHeld } from '../commands/keyboard';
import { announceShortcutRecording, assignShortcut, restoreShortcut } from '../commands/shortcutChanges';
import type { CommandDescriptor } from '../model/commandTable';
import { filterItems } from '../model/searchList';
import { heldModifiers, modifiersLabel, shortcutLabel, shortcutsConflict } from '../model/shortcuts';
import { bootstrapRecord } from '../stores/runtime';

export const IDLE_STATUS = 'Choose Edit, then press one shortcut. Escape cancels recording.';
const CANCELLED_STATUS = 'Shortcut recording cancelled.';

const SYSTEM_WIDE = [['captureShortcut', 'capture'], ['recordShortcut', 'record'], ['galleryShortcut', 'library']] as const;

const editorClass = css({ display: 'flex', flexDirection: 'column', gap: '8px' });
const searchClass = css({ padding: '6px 10px', border: '1px solid token(colors.line)', borderRadius: '6px', background: 'background', color: 'text' });
const rowClass = css({ display: 'grid', gridTemplateColumns: '1fr auto auto auto auto', alignItems: 'center', gap: '8px', paddingBlock: '4px' });
const keysClass = css({ fontFamily: 'mono', fontSize: '12px', whiteSpace: 'nowrap' });
const changedClass = css({ fontSize: '11px', color: 'accentText', fontWeight: 600 });
const buttonClass = css({ paddingInline: '8px', paddingBlock: '2px', border: '1px solid token(colors.line)', borderRadius: '5px' });
const fieldClass = css({ width: '150px', padding: '2px 8px', border: '1px solid token(colors.accent)', borderRadius: '5px', background: 'background', color: 'text' });

// The message for a chord that a system-wide shortcut of the preferences already uses.
function systemWideConflict(chord: string): string | null {
    const preferences = bootstrapRecord().preferences;
    const taken = SYSTEM_WIDE.find(([field]) => shortcutsConflict(chord, preferences[field]));
    return taken ? `${shortcutLabel(chord)} is already the system-wide ${taken[1]} shortcut. Choose another binding.` : null;
}

interface RecorderProps {
    command: CommandDescriptor;
    onKey: (event: KeyboardEvent) => void;
    onLeave: () => void;
    held: string;
}

// The field that takes every key while a shortcut is recorded: it listens on the document before
// anything else, so no other shortcut of the page sees the key.
function Recorder({ command, onKey, onLeave, held }: RecorderProps) {
    const field = useRef<HTMLInputElement>(null);
    useEffect(() => {
        field.current?.focus();
        const document = field.current!.ownerDocument;
        const take = (event: KeyboardEvent) => {
            event.preventDefault();
            event.stopImmediatePropagation();
            onKey(event);
        };
        document.addEventListener('keydown', take, true);
        return () => document.removeEventListener('keydown', take, true);
    }, [onKey]);
    return (
        <input ref={field} className={`${RECORDING_FIELD_CLASS} ${fieldClass}`} readOnly placeholder="Press keys…" value={held}
            aria-label={`New shortcut for ${command.label}`} onBlur={onLeave} />
    );
}

// Lists every command with its shortcut and lets the user record another one or go back to the
// default. Unmounting (the settings closing) cancels a recording.
export const ShortcutEditor = observer(function ShortcutEditor() {
    const { registry } = commandContext();
    const [query, setQuery] = useState('');
    const [status, setStatus] = useState(IDLE_STATUS);
    const [recording, setRecording] = useState<string | null>(null);
    const [held, setHeld] = useState('');
    const commands = registry.commands;
    const shown = useMemo(() => filterItems(commands.map((command) => ({
        ...command, shortcut: command.shortcut === undefined ? undefined : shortcutLabel(command.shortcut), command,
    })), query), [commands, query]);
    const recordingRef = useRef(recording);
    recordingRef.current = recording;

    const stop = (message: string) => {
        if (recordingRef.current === null)
            return;
        recordingRef.current = null;
        setRecording(null);
        setHeld('');
        setStatus(message);
        announceShortcutRecording(false);
    };

    useEffect(() => () => stop(CANCELLED_STATUS), []);

    const start = (command: CommandDescriptor) => {
        if (recordingRef.current !== null)
            announceShortcutRecording(false);
        recordingRef.current = command.id;
        setRecording(command.id);
        setHeld('');
        setStatus(`Press the new shortcut for ${command.label}.`);
        announceShortcutRecording(true);
    };

    const onKey = useMemo(() => (event: KeyboardEvent) => {
        const id = recordingRef.current;
        const command = id === null ? undefined : registry.command(id);
        if (!command)
            return;
        if (event.key === 'Escape') {
            stop(CANCELLED_STATUS);
            return;
        }
        const chord = chordOf(event);
        if (chord === null) {
            setHeld(modifiersLabel(heldModifiers(event, superKeyHeld())));
            setStatus('Press a key with any modifiers you want to include.');
            return;
        }
        setHeld(shortcutLabel(chord));
        const systemWide = systemWideConflict(chord);
        if (systemWide) {
            setStatus(systemWide);
            return;
        }
        const change = assignShortcut(command.id, chord);
        if (!change.ok) {
            setStatus(`${shortcutLabel(chord)} is already assigned to ${change.conflict.label}. Choose another binding.`);
            return;
        }
        stop(`${command.label} now uses ${shortcutLabel(chord)}.`);
    }, [registry]);

    const reset = (command: CommandDescriptor) => {
        const change = restoreShortcut(command.id);
        setStatus(change.ok
            ? `${command.label} restored to its default shortcut.`
            : `The default is already assigned to ${change.conflict.label}. Change that binding first.`);
    };

    return (
        <div className={`shortcutCommandEditor ${editorClass}`}>
            <input type="search" className={searchClass} aria-label="Search configurable editor commands" placeholder="Find an editor action…"
                value={query} onChange={(event) => setQuery(event.target.value)} />
            <span className="shortcutCount">{shown.length === 1 ? '1 command' : `${shown.length} commands`}</span>
            <p className="shortcutStatus" role="status">{status}</p>
            <div role="list" aria-label="Editor commands">
                {shown.map(({ command }) => {
                    const overridden = registry.isOverridden(command.id);
                    const blocker = overridden ? registry.resetConflict(command.id) : null;
                    return (
                        <div key={command.id} role="listitem" className={rowClass} data-command={command.id}>
                            <span>{command.label}</span>
                            {recording === command.id
                                ? <Recorder command={command} onKey={onKey} onLeave={() => stop(CANCELLED_STATUS)} held={held} />
                                : <kbd className={keysClass}>{command.shortcut === undefined ? '' : shortcutLabel(command.shortcut)}</kbd>}
                            <span className={changedClass}>{overridden ? 'Changed' : ''}</span>
                            <button type="button" className={buttonClass} onClick={() => start(command)}>{command.shortcut === undefined ? 'Add' : 'Edit'}</button>
                            {overridden ? (
                                <button type="button" className={buttonClass} onClick={() => reset(command)}
                                    aria-label={blocker ? `Reset ${command.label} (blocked by ${blocker.label})` : `Reset ${command.label}`}>Reset</button>
                            ) : <span />}
                        </div>
                    );
                })}
            </div>
        </div>
    );
});
