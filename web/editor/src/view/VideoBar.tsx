import { observer } from 'mobx-react-lite';
import type { EditorState } from '../stores/editorState';

// The recording's timeline under the canvas; a still has none.
export const VideoBar = observer(function VideoBar({ editor }: { editor: EditorState }) {
    return <div className="videoBar" hidden={!editor.isVideo} />;
});
