import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import { css } from '../../styled-system/css';
import { type CommandContext, setActionDispatcher, startCommands } from '../commands/actions';
import { frameCommandHost } from '../commands/commandHost';
import { installKeyboardDispatcher } from '../commands/keyboard';
import { startMenuEvents } from '../commands/menu';
import type { ColorScheme } from '../model/colorSchemes';
import { FrameState } from '../stores/frame';
import { bootstrapRecord, dispatchPageEvent, postNativeCommand, rootElement } from '../stores/runtime';
import { ShortcutRegistry } from '../stores/shortcutRegistry';
import { applyColorScheme } from '../stores/theme';
import { watchButtonTitles } from './buttonTitles';
import { ColorSchemeDialog } from './ColorSchemeDialog';
import { CommandPalette } from './CommandPalette';
import { KeyGuide } from './KeyGuide';
import { KeySequencePanel } from './KeySequencePanel';
import { Toast } from './Toast';
import { TooltipGroup } from './Tooltip';
import { TopBar } from './TopBar';

function frameCommands(): CommandContext {
    const frame = new FrameState(bootstrapRecord());
    const registry = new ShortcutRegistry();
    registry.hydrate(bootstrapRecord().preferences.editorShortcutOverrides);
    return { frame, registry, host: frameCommandHost(frame) };
}

const frameClass = css({ position: 'relative', display: 'flex', flexDirection: 'column', height: '100%' });
const surfaceClass = css({ flex: 1, position: 'relative', overflow: 'hidden', background: 'background' });

// The editor's frame: the top bar over the editing surface, and the choosers and dialogs that
// open over both.
export const EditorFrame = observer(function EditorFrame() {
    const [commands] = useState(frameCommands);
    const { frame } = commands;

    useEffect(() => watchButtonTitles(rootElement()), []);
    useEffect(() => {
        const stopCommands = startCommands(commands);
        const stopKeys = installKeyboardDispatcher(rootElement());
        // Until the canvas, the exports and the settings claim their actions, each is announced
        // on the root for whatever part of the page carries it out.
        setActionDispatcher((action) => dispatchPageEvent('velmox:action', { action }));
        frame.setReady();
        const stopMenu = startMenuEvents();
        return () => {
            stopMenu();
            setActionDispatcher(null);
            stopKeys();
            stopCommands();
        };
    }, [commands, frame]);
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
                <main className={surfaceClass} aria-label="Editor" data-gallery-open={frame.galleryOpen || undefined} />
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
