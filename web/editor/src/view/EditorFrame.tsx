import { reaction } from 'mobx';
import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import { css } from '../../styled-system/css';
import { executeAction } from '../commands/actions';
import type { ColorScheme } from '../model/colorSchemes';
import { EditorState } from '../stores/editorState';
import { FrameState } from '../stores/frame';
import { bootstrapRecord, onNativeEvent, postNativeCommand, rootElement } from '../stores/runtime';
import { applyColorScheme } from '../stores/theme';
import { watchButtonTitles } from './buttonTitles';
import { Canvas } from './Canvas';
import { ColorSchemeDialog } from './ColorSchemeDialog';
import { TooltipGroup } from './Tooltip';
import { TopBar } from './TopBar';

const frameClass = css({ display: 'flex', flexDirection: 'column', height: '100%' });
const surfaceClass = css({ flex: 1, position: 'relative', overflow: 'hidden', background: 'background' });

// The editor's frame: the top bar over the editing surface, and the choosers and dialogs that
// open over both.
export const EditorFrame = observer(function EditorFrame() {
    const [frame] = useState(() => new FrameState(bootstrapRecord()));
    const [editor] = useState(() => new EditorState(bootstrapRecord()));

    useEffect(() => watchButtonTitles(rootElement()), []);
    useEffect(() => reaction(() => editor.currentCapture, (index) => frame.setCurrentCapture(index)), [editor, frame]);
    useEffect(() => onNativeEvent('menu', (action: string) => executeAction(frame, action)), [frame]);
    useEffect(() => {
        const root = rootElement();
        const openProtectedLink = () => frame.openDialog('protectedLink');
        root.addEventListener('velmox:upload-settings-requested', openProtectedLink);
        return () => root.removeEventListener('velmox:upload-settings-requested', openProtectedLink);
    }, [frame]);

    const chooseScheme = (scheme: ColorScheme) => {
        applyColorScheme(rootElement(), scheme);
        frame.chooseScheme(scheme.name);
        frame.closeDialog();
        postNativeCommand({ a: 'config', colorScheme: scheme.name });
    };

    return (
        <TooltipGroup>
            <div className={frameClass}>
                <TopBar frame={frame} />
                <main className={surfaceClass} aria-label="Editor" data-gallery-open={frame.galleryOpen || undefined}>
                    <Canvas editor={editor} />
                </main>
                <ColorSchemeDialog
                    open={frame.dialog === 'colorScheme'}
                    current={frame.schemeName}
                    onChoose={chooseScheme}
                    onClose={() => frame.closeDialog()}
                />
            </div>
        </TooltipGroup>
    );
});

export default EditorFrame;
