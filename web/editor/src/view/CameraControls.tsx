import { observer } from 'mobx-react-lite';
import type { EditorState } from '../stores/editorState';

// The crash zoom and Ken Burns sliders and buttons in the sidebar's tool details, shown with the
// `zoom` and `kenBurns` tools.
export const CameraControls = observer(function CameraControls({ editor }: { editor: EditorState }) {
    return <div className="cameraControls" data-camera-tool={editor.activeTool} />;
});
