import { observer } from 'mobx-react-lite';
import { COMPRESSION_EFFORTS } from '../../model/exportPayload';
import type { EditorState } from '../../stores/editorState';
import type { Exports } from '../../stores/exports';
import { captionClass, fieldClass } from '../chrome';

// The PNG effort of the shown capture and the estimate of what it saves. Kept in the sidebar but
// out of sight in the current layout.
export const PngEffort = observer(function PngEffort({ editor, exports }: { editor: EditorState; exports: Exports }) {
    const id = editor.library[editor.currentCapture]?.id;
    return (
        <section className="pngEffort" aria-label="PNG effort" hidden>
            <label>
                Effort
                <select id="captureCompressionLevel" className={fieldClass} disabled={editor.isVideo || id === undefined}
                    value={id === undefined ? 3 : exports.compressionLevel(id)}
                    onChange={(event) => id !== undefined && exports.setCompressionLevel(id, event.target.value)}>
                    {COMPRESSION_EFFORTS.map(({ label, level }) => <option key={level} value={level}>{label}</option>)}
                </select>
            </label>
            <p id="compressionEstimate" className={captionClass}>{exports.estimateText}</p>
        </section>
    );
});
