import type { FrameState } from '../stores/frame';
import { activeRuntime, postNativeCommand } from '../stores/runtime';

export type ActionHandler = (action: string) => void;

let dispatcher: ActionHandler | null = null;

// The command table installs itself here; until it does, actions that are not the frame's own
// have nowhere to go.
export function setActionDispatcher(handler: ActionHandler | null): void {
    dispatcher = handler;
}

export function executeAction(frame: FrameState, action: string): void {
    switch (action) {
        case 'app:commandPalette':
            frame.openPalette();
            return;
        case 'app:colorScheme':
            frame.openDialog('colorScheme');
            return;
        case 'app:gallery':
            frame.setGalleryOpen(true);
            return;
        case 'capture:setTitle': {
            const { library } = activeRuntime().bootstrap;
            frame.openDialog('captureTitle', library[frame.currentCapture]?.displayName ?? '');
            return;
        }
        case 'upload:metadata':
            // Agent context describes a still picture only.
            if (activeRuntime().bootstrap.library[frame.currentCapture]?.kind === 'still')
                frame.openDialog('agentContext');
            return;
        case 'upload:protected':
            frame.openDialog('protectedLink');
            return;
        case 'upload:markdown':
            frame.openDialog('markdown');
            return;
        case 'window:drag':
            postNativeCommand({ a: 'windowDrag' });
            return;
        default:
            requestAnimationFrame(() => dispatcher?.(action));
    }
}
