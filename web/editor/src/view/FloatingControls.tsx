import { Redo2, Trash2, Undo2 } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { css } from '../../styled-system/css';
import { executeAction } from '../commands/actions';
import { useEffect, useState } from 'react';
import { EFFECTS } from '../model/commandTable';
import type { EditorState } from '../stores/editorState';
import type { FrameState } from '../stores/frame';
import { rootElement } from '../stores/runtime';
import type { ShortcutRegistry } from '../stores/shortcutRegistry';
import { ColourPicker } from './ColourPicker';
import { actionKeys, captionClass, chromeClass, controlButtonClass, fieldClass, NO_SHORTCUT, useReleasedChange } from './chrome';
import { Tooltip } from './Tooltip';

const EFFECT_SELECT_LABELS: Record<string, string> = { screenBounce: 'Screen bounce', screenFill: 'Pop until screen is filled' };
const CRASH_ZOOM_LIMIT = 4;

const floatingClass = css({
    position: 'absolute',
    left: '50%',
    bottom: '14px',
    transform: 'translateX(-50%)',
    display: 'flex',
    alignItems: 'center',
    gap: '12px',
    padding: '6px 10px',
    borderRadius: '10px',
    background: 'panel',
    border: '1px solid token(colors.line)',
    boxShadow: '0 8px 24px var(--shadow-40)',
    zIndex: 'floating',
    _hidden: { display: 'none' },
});
const groupClass = css({ display: 'flex', alignItems: 'center', gap: '6px', _hidden: { display: 'none' } });
const chipClass = css({ width: '16px', height: '16px', flexShrink: 0, borderRadius: '50%', border: '1px solid token(colors.strong)' });
const weightClass = css({ width: '110px', accentColor: 'var(--accent)' });
const selectClass = css({ width: 'auto' });

interface FloatingProps {
    editor: EditorState;
    frame: FrameState;
    registry: ShortcutRegistry;
}

// The size slider: moving it shows the size at once; letting go commits it.
const SizeSlider = observer(function SizeSlider({ editor, hidden }: { editor: EditorState; hidden: boolean }) {
    const slider = useReleasedChange<HTMLInputElement>((element) => editor.commitSize(Number(element.value)));
    return (
        <input
            ref={slider}
            id="weight"
            type="range"
            className={weightClass}
            min={1}
            max={24}
            step={1}
            aria-label="Annotation size"
            hidden={hidden}
            value={editor.annotationSize}
            onChange={(event) => editor.resizeLive(Number(event.currentTarget.value))}
        />
    );
});

// The annotation effect select; choosing an effect arms it for the next annotation clicked.
export const EffectSelect = observer(function EffectSelect({ editor, hidden }: { editor: EditorState; hidden: boolean }) {
    const armed = editor.camera.armedEffect;
    return (
        <select id="effectTool" className={`${fieldClass} ${selectClass}${armed ? ' armed' : ''}`} title="Annotation effect"
            aria-label="Annotation effect" hidden={hidden} value={armed} onChange={(event) => editor.armEffect(event.currentTarget.value)}>
            <option value="">None</option>
            {EFFECTS.map(({ name, label }) => <option key={name} value={name}>{EFFECT_SELECT_LABELS[name] ?? label}</option>)}
        </select>
    );
});

function colourAndSizeLabel(colour: boolean, size: boolean): string {
    if (colour && size)
        return 'Color and Size';
    return colour ? 'Color' : 'Size';
}

// The controls floating over the canvas: colour, size and effect for the active tool, the
// framing tools' confirmations and the history.
export const FloatingControls = observer(function FloatingControls({ editor, frame, registry }: FloatingProps) {
    const { colour, size, effect } = editor.shown;
    const tool = editor.activeTool;
    const colourKeys = actionKeys(registry, 'colour') ?? NO_SHORTCUT;
    // The picker finds its anchor, the colour button, in the page once it is there.
    const [anchor, setAnchor] = useState<HTMLElement | null>(null);
    useEffect(() => setAnchor(rootElement().querySelector<HTMLElement>('#colourButton')), []);
    const history = (action: string, label: string, enabled: boolean, Icon: typeof Undo2, id: string) => (
        <Tooltip label={label} shortcut={actionKeys(registry, action)}>
            <button id={id} type="button" className={controlButtonClass} aria-label={label} disabled={!editor.ready || !enabled}
                onClick={() => executeAction(frame, action)}>
                <Icon size={16} aria-hidden="true" />
            </button>
        </Tooltip>
    );
    const confirm = (id: string, action: string, label: string, shown: boolean, enabled = true) => (
        <button id={id} type="button" className={controlButtonClass} hidden={!shown} disabled={!editor.ready || !enabled}
            onClick={() => executeAction(frame, action)}>
            {label}
        </button>
    );
    return (
        <div className={`floatingControls editorChrome ${chromeClass} ${floatingClass}`} role="toolbar" aria-label="Floating annotation controls"
            hidden={frame.galleryOpen}>
            <div className={groupClass} role="group" aria-label={colourAndSizeLabel(colour, size)} hidden={!colour && !size && !effect}>
                <Tooltip label="Annotation colour" shortcut={actionKeys(registry, 'colour')}>
                    <button id="colourButton" type="button" className={controlButtonClass} aria-label={`Annotation colour (${colourKeys})`}
                        aria-expanded={editor.colourPickerOpen} hidden={!colour} onClick={() => executeAction(frame, 'colour')}>
                        <span id="colourChip" className={chipClass} style={{ background: editor.annotationColour }} />
                    </button>
                </Tooltip>
                <SizeSlider editor={editor} hidden={!size} />
                <span className={captionClass} hidden={!colour && !size}>applies live</span>
                <EffectSelect editor={editor} hidden={!effect} />
                <ColourPicker editor={editor} anchor={anchor} shown={editor.colourPickerOpen && colour && !frame.galleryOpen} />
            </div>
            <div className={groupClass} role="group" aria-label="History">
                {confirm('cropConfirm', 'crop:confirm', 'Apply crop', tool === 'crop')}
                {confirm('crashZoomConfirm', 'zoom:confirm', `Add zoom target ${Math.min(editor.crashZoomCount + 1, CRASH_ZOOM_LIMIT)}`,
                    tool === 'zoom', editor.crashZoomCount < CRASH_ZOOM_LIMIT)}
                {confirm('kenBurnsConfirm', 'kenBurns:confirm', 'Set Ken Burns target', tool === 'kenBurns')}
                {history('undo', 'Undo', editor.canUndo, Undo2, 'undo')}
                {history('redo', 'Redo', editor.canRedo, Redo2, 'redo')}
                {history('delete', 'Delete selected', editor.canDelete, Trash2, 'del')}
            </div>
        </div>
    );
});
