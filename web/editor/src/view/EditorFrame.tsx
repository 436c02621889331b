import { reaction, when } from 'mobx';
import { observer } from 'mobx-react-lite';
import { useLayoutEffect, useState } from 'react';
import { css } from '../../styled-system/css';
import { type CommandContext, registerActionOwner, setActionDispatcher, startCommands } from '../commands/actions';
import { editorCommandHost, registerEditorActions } from '../commands/commandHost';
import { installKeyboardDispatcher } from '../commands/keyboard';
import { startMenuEvents } from '../commands/menu';
import type { ColorScheme } from '../model/colorSchemes';
import type { SettingsSection } from '../model/settingsValues';
import { EditorState, type ExportState, type UploadState } from '../stores/editorState';
import { keepFocusInEditor } from '../stores/focus';
import { FrameState } from '../stores/frame';
import { PageSettings } from '../stores/pageSettings';
import { bootstrapRecord, dispatchPageEvent, onNativeEvent, rootElement } from '../stores/runtime';
import { ShortcutRegistry } from '../stores/shortcutRegistry';
import { watchButtonTitles } from './buttonTitles';
import { Canvas } from './Canvas';
import { FloatingControls } from './FloatingControls';
import { GalleryLayer } from './gallery/GalleryLayer';
import { Later } from './lazyPart';
import { laterViews } from './parts';
import { finishSetup, openSettingsFromSetup, startSettings } from './settings/settingsActions';
import { Sidebar } from './Sidebar';
import { StatusBar } from './StatusBar';
import { Toast } from './Toast';
import { PageTooltips } from './Tooltip';
import { TopBar } from './TopBar';
import { VideoBar } from './VideoBar';
import { startExports } from './upload/exportActions';
import { Exports } from '../stores/exports';
import { pageCloudAccount } from '../stores/pageSettings';

function frameCommands(editor: EditorState): CommandContext {
    const frame = new FrameState(bootstrapRecord(), editor.toasts);
    const registry = new ShortcutRegistry();
    registry.hydrate(bootstrapRecord().preferences.editorShortcutOverrides);
    return { frame, registry, host: editorCommandHost(frame, editor) };
}

const frameClass = css({ position: 'relative', display: 'flex', flexDirection: 'column', height: '100%' });
// The gallery covers the sidebar and the editor's surface alike.
const bodyClass = css({ flex: 1, display: 'flex', minHeight: 0, position: 'relative', _hidden: { display: 'none' } });
const surfaceClass = css({ flex: 1, display: 'flex', flexDirection: 'column', minWidth: 0, background: 'background' });
const stageAreaClass = css({ flex: 1, position: 'relative', overflow: 'hidden', minHeight: 0 });

// The editor's own use of the colour, size and scale commands, of the colours the canvas draws
// new annotations in, and of the progress the status bar reports.
function startEditorControls(editor: EditorState): () => void {
    const root = rootElement();
    const colourUsed = (event: Event) => {
        const colour = (event as CustomEvent<{ colour?: unknown }>).detail?.colour;
        if (typeof colour === 'string')
            editor.rememberColour(colour, true);
    };
    root.addEventListener('velmox:annotation-colour-used', colourUsed);
    const stops = [
        registerActionOwner('colour', () => editor.setColourPickerOpen(!editor.colourPickerOpen)),
        registerActionOwner('weight:decrease', () => editor.stepSize(-1)),
        registerActionOwner('weight:increase', () => editor.stepSize(1)),
        registerActionOwner('uiScale:increase', () => editor.changeUiScale(1)),
        registerActionOwner('uiScale:decrease', () => editor.changeUiScale(-1)),
        // The picker goes whenever colour is not among the shown controls.
        reaction(() => editor.colourPickerOpen && !editor.shown.colour, (hide) => hide && editor.setColourPickerOpen(false)),
        onNativeEvent('uploadProgress', (state: UploadState, message: string) => editor.setUploadProgress(state, message)),
        onNativeEvent('exportProgress', (state: ExportState, message: string, id: string | null) => editor.setExportProgress(state, message, id)),
        () => root.removeEventListener('velmox:annotation-colour-used', colourUsed),
    ];
    editor.applyUiScale();
    return () => stops.forEach((stop) => stop());
}

// The editor's frame: the top bar over the sidebar and the editing surface, and the choosers and
// dialogs that open over them.
export const EditorFrame = observer(function EditorFrame() {
    const [editor] = useState(() => new EditorState(bootstrapRecord()));
    const [commands] = useState(() => frameCommands(editor));
    const { frame } = commands;
    const [settings] = useState(() => new PageSettings(bootstrapRecord(), frame, commands.registry, editor));
    const [exports] = useState(() => new Exports(editor, pageCloudAccount, () => bootstrapRecord().demo === true));

    // The canvas starts before the first paint (its layout effect), and its showing of the opening
    // capture goes on as soon as that commit ends; everything that hears what that showing
    // changes starts in the same commit, right after it, as it did when both waited for the paint.
    useLayoutEffect(() => watchButtonTitles(rootElement()), []);
    useLayoutEffect(() => keepFocusInEditor(rootElement()), []);
    useLayoutEffect(() => startEditorControls(editor), [editor]);
    useLayoutEffect(() => reaction(() => frame.galleryOpen, (open) => open && editor.setColourPickerOpen(false)), [editor, frame]);
    useLayoutEffect(() => reaction(() => editor.currentCapture, (index) => frame.setCurrentCapture(index)), [editor, frame]);
    useLayoutEffect(() => {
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
    useLayoutEffect(() => startSettings(settings, () => editor.ready), [settings, editor]);
    useLayoutEffect(() => startExports(exports), [exports]);
    useLayoutEffect(() => {
        const root = rootElement();
        const openProtectedLink = () => frame.openDialog('protectedLink');
        root.addEventListener('velmox:upload-settings-requested', openProtectedLink);
        return () => root.removeEventListener('velmox:upload-settings-requested', openProtectedLink);
    }, [frame]);

    return (
        <div className={frameClass}>
            <TopBar frame={frame} registry={commands.registry} editor={editor} />
            <div className={bodyClass} hidden={frame.settingsOpen}>
                <Sidebar editor={editor} frame={frame} registry={commands.registry} exports={exports} />
                <main
                    className={surfaceClass}
                    aria-label="Editor"
                    aria-busy={!editor.ready || undefined}
                    data-gallery-open={frame.galleryOpen || undefined}
                >
                    <div className={stageAreaClass}>
                        <Canvas editor={editor} />
                        <FloatingControls editor={editor} frame={frame} registry={commands.registry} />
                        <Toast frame={frame} />
                    </div>
                    <VideoBar editor={editor} registry={commands.registry} />
                    <StatusBar editor={editor} registry={commands.registry} />
                </main>
                <GalleryLayer frame={frame} />
            </div>
            <Later part={laterViews} view={(views) => views.SettingsScreen} needed={settings.screen.shown} props={{ settings }} />
            <Later part={laterViews} view={(views) => views.KeySequencePanel} needed={frame.pendingPrefix !== null} props={{ commands }} />
            <Later part={laterViews} view={(views) => views.CommandPalette} needed={frame.paletteOpen} props={{ commands }} />
            <Later part={laterViews} view={(views) => views.KeyGuide} needed={frame.keyGuideOpen} props={{ commands }} />
            {frame.setupShown && (
                <Later part={laterViews} view={(views) => views.FirstRunModal} needed props={{
                    checklist: settings.checklist,
                    onFinish: () => finishSetup(settings),
                    onOpenSettings: (section: SettingsSection) => openSettingsFromSetup(settings, section),
                }} />
            )}
            <Later part={laterViews} view={(views) => views.UploadDialogs} needed={frame.dialog !== null} props={{ frame, exports, editor }} />
            <PageTooltips />
            <Later part={laterViews} view={(views) => views.ColorSchemeDialog} needed={frame.dialog === 'colorScheme'} props={{
                open: frame.dialog === 'colorScheme',
                current: frame.schemeName,
                onChoose: (scheme: ColorScheme) => frame.chooseScheme(rootElement(), scheme),
                onClose: () => frame.closeDialog(),
            }} />
        </div>
    );
});

export default EditorFrame;
