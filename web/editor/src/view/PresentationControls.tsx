import { observer } from 'mobx-react-lite';
import { type ChangeEvent, useEffect, useRef } from 'react';
import { css } from '../../styled-system/css';
import { commandContext, executeAction } from '../commands/actions';
import {
    type Aspect, ASPECT_TITLES, ASPECTS, type Chrome, CHROME_TITLES, CHROMES, customColourOf, PRESET_NAMES, PRESET_TITLES, presetCanvas,
    SHADOW_TITLES, type ShadowLevel, shadowLevel,
} from '../model/presentation';
import type { EditorState } from '../stores/editorState';
import { captionClass, controlButtonClass, fieldClass } from './chrome';
import { blockClass, headingClass, Slider } from './controlFields';

const controlsClass = css({ display: 'flex', flexDirection: 'column', gap: '10px' });
const presetsClass = css({ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: '4px' });
const toggleClass = css({ display: 'flex', gap: '8px', alignItems: 'flex-start', fontSize: '12px' });
const swatchClass = css({ width: '100%', height: '26px', padding: 0, border: '1px solid token(colors.line)', borderRadius: '4px' });

interface ChoiceProps<T extends string> {
    id: string;
    label: string;
    value: T;
    values: readonly T[];
    titles: Record<T, string>;
    disabled: boolean;
    onChoose: (value: T, title: string) => void;
}

function Choice<T extends string>({ id, label, value, values, titles, disabled, onChoose }: ChoiceProps<T>) {
    const choose = (event: ChangeEvent<HTMLSelectElement>) => onChoose(event.target.value as T, titles[event.target.value as T]);
    return (
        <label className={blockClass}>
            <span className={headingClass}>{label}</span>
            <select id={id} className={fieldClass} value={value} disabled={disabled} onChange={choose}>
                {values.map((option) => <option key={option} value={option}>{titles[option]}</option>)}
            </select>
        </label>
    );
}

// The presentation canvas's controls in the sidebar's tool details, shown with the `presentation`
// tool. They mirror the shown still's canvas, or the rainbow values while it has none.
export const PresentationControls = observer(function PresentationControls({ editor }: { editor: EditorState }) {
    const current = editor.presentation.canvas;
    const shown = current ?? presetCanvas('rainbow');
    const off = current === null;
    const custom = customColourOf(current);
    const colour = useRef<HTMLInputElement>(null);
    useEffect(() => {
        const element = colour.current!;
        const set = () => editor.editPresentation({ kind: 'colour', value: element.value, final: true });
        element.addEventListener('change', set);
        return () => element.removeEventListener('change', set);
    }, [editor]);
    return (
        <div className={`presentationControls ${controlsClass}`} data-capture-kind={editor.isVideo ? 'video' : 'still'}>
            <label className={toggleClass}>
                <input
                    id="artboardEnabled" type="checkbox" checked={!off} disabled={editor.isVideo}
                    onChange={(event) => editor.editPresentation({ kind: 'enabled', on: event.currentTarget.checked })}
                />
                <span>
                    <span className={headingClass}>Presentation canvas</span>
                    <span className={captionClass}>Frame the capture without changing the original.</span>
                </span>
            </label>
            <div className={presetsClass} role="group" aria-label="Presentation presets">
                {PRESET_NAMES.map((name) => (
                    <button
                        key={name} type="button" className={controlButtonClass} data-presentation-preset={name} title={PRESET_TITLES[name]}
                        aria-pressed={!off && shown.preset === name} disabled={off}
                        onClick={() => editor.editPresentation({ kind: 'preset', preset: name })}
                    >
                        {PRESET_TITLES[name]}
                    </button>
                ))}
            </div>
            <input
                ref={colour} id="artboardBackground" type="color" className={swatchClass} aria-label="Custom presentation canvas colour"
                title="Custom presentation canvas colour" value={custom} disabled={off || shown.preset !== 'solid'}
                onChange={(event) => editor.editPresentation({ kind: 'colour', value: event.currentTarget.value, final: false })}
            />
            <Choice<Aspect>
                id="presentationAspect" label="Aspect" value={shown.aspect} values={ASPECTS} titles={ASPECT_TITLES} disabled={off}
                onChoose={(aspect) => editor.editPresentation({ kind: 'aspect', aspect })}
            />
            <Choice<Chrome>
                id="presentationChrome" label="Frame" value={shown.chrome} values={CHROMES} titles={CHROME_TITLES} disabled={off}
                onChoose={(chrome) => editor.editPresentation({ kind: 'chrome', chrome })}
            />
            <Choice<ShadowLevel>
                id="presentationShadow" label="Shadow" value={shadowLevel(shown.shadow)} values={['none', 'soft', 'strong']}
                titles={SHADOW_TITLES} disabled={off} onChoose={(level) => editor.editPresentation({ kind: 'shadow', level })}
            />
            <Slider
                id="presentationPadding" label="Padding" value={shown.padding} shown={`${Math.round(shown.padding)}`} min={24} max={240} step={8}
                disabled={off} onMove={(text, released) => editor.editPresentation({ kind: 'spacing', padding: Number(text), final: released })}
            />
            <Slider
                id="presentationRadius" label="Corners" value={shown.radius} shown={`${Math.round(shown.radius)}`} min={0} max={64} step={2}
                disabled={off} onMove={(text, released) => editor.editPresentation({ kind: 'spacing', radius: Number(text), final: released })}
            />
            <button
                id="presentationApplyAll" type="button" className={controlButtonClass} disabled={off}
                onClick={() => executeAction(commandContext().frame, 'presentation:applyAll')}
            >
                Apply to all images
            </button>
        </div>
    );
});
