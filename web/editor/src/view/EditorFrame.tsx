import { reaction, when } from 'mobx';
import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import { css } from '../../styled-system/css';
import { type CommandContext, setActionDispatcher, startCommands } from '../commands/actions';
import { editorCommandHost, registerEditorActions } from '../commands/commandHost';
import { installKeyboardDispatcher } from '../commands/keyboard';
import { startMenuEvents } from '../commands/menu';
import type { ColorScheme } from '../model/colorSchemes';
import { EditorState } from '../stores/editorState';
import { FrameState } from '../stores/frame';
import { bootstrapRecord, dispatchPageEvent, postNativeCommand, rootElement } from '../stores/runtime';
import { ShortcutRegistry } from '../stores/shortcutRegistry';
import { applyColorScheme } from '../stores/theme';
import { watchButtonTitles } from './buttonTitles';
import { Canvas } from './Canvas';
import { ColorSchemeDialog } from './ColorSchemeDialog';
import { CommandPalette } from './CommandPalette';
import { KeyGuide } from './KeyGuide';
import { KeySequencePanel } from './KeySequencePanel';
import { Toast } from './Toast';
import { TooltipGroup } from './Tooltip';
import { TopBar } from './TopBar';
import { VideoBar } from './VideoBar';

function frameCommands(editor: EditorState): CommandContext {
    const frame = new FrameState(bootstrapRecord());
    const registry = new ShortcutRegistry();
    registry.hydrate(bootstrapRecord().preferences.editorShortcutOverrides);
    return { frame, registry, host: editorCommandHost(frame, editor) };
}

const frameClass = css({ position: 'relative', display: 'flex', flexDirection: 'column', height: '100%' });
const surfaceClass = css({ flex: 1, position: 'relative', overflow: 'hidden', background: 'background' });

// The editor's frame: the top bar over the editing surface, and the choosers and dialogs that
// open over both.
export const EditorFrame = observer(function EditorFrame() {
    const [editor] = useState(() => new EditorState(bootstrapRecord()));
    const [commands] = useState(() => frameCommands(editor));
    const { frame } = commands;

    useEffect(() => watchButtonTitles(rootElement()), []);
    useEffect(() => reaction(() => editor.currentCapture, (index) => frame.setCurrentCapture(index)), [editor, frame]);
    useEffect(() => {
        const stopCommands = startCommands(commands);
        const stopKeys = installKeyboardDispatcher(rootElement());
        const stopOwners = registerEditorActions(editor);
        // Until the exports and the settings claim their actions, each is announced on the root
        // for whatever part of the page carries it out.
        setActionDispatcher((action) => dispatchPageEvent('velmox:action', { action }));
        // Menu choices made while the canvas starts wait for it.
        let stopMenu: () => void = () => undefined;
        const stopWaiting = when(() => editor.ready, () => {
            frame.setReady();
            stopMenu = startMenuEvents();
        });
        return () => {
            stopWaiting();
            stopMenu();
            setActionDispatcher(null);
            stopOwners();
            stopKeys();
            stopCommands();
        };
    }, [commands, editor, frame]);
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
                <TopBar frame={frame} registry={commands.registry} />
                <main
                    className={surfaceClass}
                    aria-label="Editor"
                    aria-busy={!editor.ready || undefined}
                    data-gallery-open={frame.galleryOpen || undefined}
                >
                    <Canvas editor={editor} />
                </main>
                <VideoBar editor={editor} registry={commands.registry} />
                <KeySequencePanel commands={commands} />
                <Toast frame={frame} />
                <CommandPalette commands={commands} />
                <KeyGuide commands={commands} />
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
