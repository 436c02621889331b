import { observer } from 'mobx-react-lite';
import type { EditorState } from '../stores/editorState';

// The presentation canvas's controls in the sidebar's tool details, shown with the
// `presentation` tool.
export const PresentationControls = observer(function PresentationControls({ editor }: { editor: EditorState }) {
    return <div className="presentationControls" data-capture-kind={editor.isVideo ? 'video' : 'still'} />;
});
