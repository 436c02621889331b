import { observer } from 'mobx-react-lite';
import { type ChangeEvent, useEffect, useState } from 'react';
import { css } from '../../styled-system/css';
import { commandContext } from '../commands/actions';
import { DESCRIPTION_LIMIT } from '../model/annotationDocument';
import { REDACTION_STYLES } from '../model/commandTable';
import type { EditorState } from '../stores/editorState';
import { bootstrapRecord } from '../stores/runtime';
import { CameraControls } from './CameraControls';
import { captionClass, fieldClass } from './chrome';
import { PresentationControls } from './PresentationControls';

const SILHOUETTES = [
    ['star', 'Star'], ['octagon', 'Octagon'], ['hexagon', 'Hexagon'], ['burst', 'Kaboom burst'], ['prohibited', 'Prohibited'],
] as const;
const TREATMENTS = [
    ['plain', 'Plain text'], ['heldSign', 'Held sign'], ['kaboom', 'Kaboom burst'], ['stop', 'Stop sign'], ['yield', 'Yield sign'],
    ['noEntry', 'Do not enter sign'],
] as const;

const detailsClass = css({ display: 'flex', flexDirection: 'column', gap: '10px', _hidden: { display: 'none' } });
const fieldBlockClass = css({ display: 'flex', flexDirection: 'column', gap: '4px', fontSize: '12px', _hidden: { display: 'none' } });
const headingClass = css({ display: 'flex', justifyContent: 'space-between', color: 'text', fontWeight: 600 });

// The image-mode tools whose details the sidebar shows.
const IMAGE_DETAIL_TOOLS = ['zoom', 'kenBurns', 'presentation'];

// A redaction, silhouette or treatment chosen, or its select pressed, switches to its tool; the
// tool command would go back to Select when the tool is already active.
function activate(tool: string): void {
    commandContext().host.setTool(tool);
}

function showsFont(editor: EditorState): boolean {
    return editor.activeTool === 'text' || editor.selectedTextFontFamily !== null;
}

export function detailsShown(editor: EditorState): boolean {
    if (editor.mode === 'image')
        return IMAGE_DETAIL_TOOLS.includes(editor.activeTool);
    return editor.shown.detail !== null || editor.selectedNumber !== null || showsFont(editor);
}

// The families the font select lists: the installed ones, after the current one when it is not.
export function fontChoices(installed: readonly string[], current: string): string[] {
    return installed.includes(current) || current === '' ? [...installed] : [current, ...installed];
}

interface StyleSelectProps {
    id: string;
    label: string;
    caption?: string;
    tool: string;
    value: string;
    options: readonly (readonly [string, string])[];
    hidden: boolean;
    onChoose: (value: string) => void;
}

// A native select: commands set it and fire its change as a user would.
function StyleSelect({ id, label, caption, tool, value, options, hidden, onChoose }: StyleSelectProps) {
    const choose = (event: ChangeEvent<HTMLSelectElement>) => {
        onChoose(event.target.value);
        activate(tool);
    };
    return (
        <label className={fieldBlockClass} hidden={hidden}>
            <span className={headingClass}>{label}{caption && <span className={captionClass}>{caption}</span>}</span>
            <select id={id} className={fieldClass} value={value} onChange={choose} onPointerDown={() => activate(tool)}>
                {options.map(([option, name]) => <option key={option} value={option}>{name}</option>)}
            </select>
        </label>
    );
}

const NumberDescription = observer(function NumberDescription({ editor }: { editor: EditorState }) {
    const number = editor.selectedNumber;
    const [draft, setDraft] = useState(editor.selectedNumberDescription);
    useEffect(() => setDraft(editor.selectedNumberDescription), [number, editor.selectedNumberDescription]);
    if (number === null)
        return null;
    return (
        <label className={fieldBlockClass}>
            <span className={headingClass}>Number {number} · share description</span>
            <textarea
                id="numberDescription"
                className={fieldClass}
                aria-label={`Share description for number ${number}`}
                rows={4}
                maxLength={DESCRIPTION_LIMIT}
                placeholder="Describe what this number points out…"
                value={draft}
                onChange={(event) => setDraft(event.target.value)}
                onBlur={() => editor.describeSelectedNumber(draft)}
            />
            <span className={captionClass}>{Array.from(draft).length} / {DESCRIPTION_LIMIT}</span>
        </label>
    );
});

// The active tool's details in the sidebar. Every select stays in the page, hidden when its tool
// is not active, so that a command can choose a redaction style or a treatment at any time.
export const ToolDetails = observer(function ToolDetails({ editor }: { editor: EditorState }) {
    const { activeTool: tool, mode } = editor;
    const inAnnotation = mode === 'annotation';
    const installed = bootstrapRecord().fontFamilies;
    const font = editor.selectedTextFontFamily ?? editor.textFontFamily;
    return (
        <section className={`toolDetails ${detailsClass}`} aria-label="Tool details" hidden={!detailsShown(editor)}>
            <StyleSelect
                id="obscureStyle" label="Redact" tool="obscure" value={editor.obscureStyle}
                options={REDACTION_STYLES.map(({ style, name }) => [style, name] as const)}
                hidden={!inAnnotation || tool !== 'obscure'}
                onChoose={(obscureStyle) => editor.setCreationStyle({ obscureStyle })}
            />
            <p className={captionClass} hidden={!inAnnotation || tool !== 'obscure'}> Solid bar redacts securely.</p>
            <StyleSelect
                id="shapeVariant" label="Shape" caption="choose silhouette" tool="shape" value={editor.shapeSilhouette} options={SILHOUETTES}
                hidden={!inAnnotation || tool !== 'shape' || !editor.experimentalToolsEnabled}
                onChoose={(shapeSilhouette) => editor.setCreationStyle({ shapeSilhouette })}
            />
            <StyleSelect
                id="textVariant" label="Text" caption="choose treatment" tool="text" value={editor.textTreatment} options={TREATMENTS}
                hidden={!inAnnotation || tool !== 'text'}
                onChoose={(textTreatment) => editor.setCreationStyle({ textTreatment })}
            />
            <label className={fieldBlockClass} hidden={!inAnnotation || !showsFont(editor)}>
                <span className={headingClass}>Font<span className={captionClass}>{installed.length} installed</span></span>
                <select id="textFontFamily" className={fieldClass} value={font} onChange={(event) => editor.chooseTextFont(event.target.value)}>
                    {fontChoices(installed, font).map((family) => <option key={family} value={family}>{family}</option>)}
                </select>
            </label>
            {inAnnotation && <NumberDescription editor={editor} />}
            {mode === 'image' && (tool === 'zoom' || tool === 'kenBurns') && <CameraControls editor={editor} />}
            {mode === 'image' && tool === 'presentation' && <PresentationControls editor={editor} />}
        </section>
    );
});
