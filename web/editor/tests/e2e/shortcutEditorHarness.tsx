// Bundled on its own for the browser tests: the shortcut editor with the commands behind it, as
// the settings screen holds it.
import { createRoot, type Root } from 'react-dom/client';
import { startCommands } from '../../src/commands/actions';
import { frameCommandHost } from '../../src/commands/commandHost';
import { installKeyboardDispatcher } from '../../src/commands/keyboard';
import { previewBootstrap } from '../../src/model/bootstrap';
import { FrameState } from '../../src/stores/frame';
import { mountEditorRuntime } from '../../src/stores/runtime';
import { ShortcutRegistry } from '../../src/stores/shortcutRegistry';
import { ShortcutEditor } from '../../src/view/ShortcutEditor';

let view: Root | null = null;

function mount(overrides: Record<string, string>): void {
    const root = document.querySelector<HTMLElement>('.velmoxEditor')!;
    const record = previewBootstrap('', location.origin, 'https://api.example.test');
    record.preferences.editorShortcutOverrides = overrides;
    mountEditorRuntime(root, record, 'native');
    const frame = new FrameState(record);
    const registry = new ShortcutRegistry();
    registry.hydrate(overrides);
    startCommands({ frame, registry, host: frameCommandHost(frame) });
    installKeyboardDispatcher(root);
    const container = document.createElement('div');
    root.append(container);
    view = createRoot(container);
    view.render(<ShortcutEditor />);
}

Object.assign(window, { velmoxShortcutEditor: { mount, unmount: () => view?.unmount() } });
