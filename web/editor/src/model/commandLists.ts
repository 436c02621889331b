// What the palette, the key guide and the key-sequence panel list from the command table.

import { type CommandDescriptor, SECTIONS, type Section } from './commandTable';
import { normaliseShortcut } from './shortcuts';

// What the palette's item rules read of the editor.
export interface PaletteContext {
    galleryOpen: boolean;
    ready: boolean;
    isVideo: boolean;
    atOldest: boolean;
    atNewest: boolean;
    canUndo: boolean;
    canRedo: boolean;
    canDelete: boolean;
    uploading: boolean;
    signedIn: boolean;
    experimentalTools: boolean;
}

// Whether a command is offered at all: video-only ones need a recording, shapes the feature.
export function commandOffered(command: CommandDescriptor, context: Pick<PaletteContext, 'isVideo' | 'experimentalTools'>): boolean {
    if (command.videoOnly && !context.isVideo)
        return false;
    return command.action !== 'tool:shape' || context.experimentalTools;
}

const GALLERY_ENABLED = new Set([
    'close', 'app:commandPalette', 'app:gallery', 'app:colorScheme', 'capture:still', 'capture:recording', 'settings', 'shortcuts',
    'cloud:login', 'cloud:logout',
]);

const BEFORE_READY_ENABLED = new Set(['close', 'app:commandPalette', 'capture:still', 'app:colorScheme', 'capture:recording', 'cloud:login', 'cloud:logout']);

export function commandDisabled(action: string, context: PaletteContext): boolean {
    if (context.galleryOpen)
        return !GALLERY_ENABLED.has(action);
    const notReady = !context.ready;
    switch (action) {
        case 'older':
            return notReady || context.atOldest;
        case 'newer':
            return notReady || context.atNewest;
        case 'undo':
            return notReady || !context.canUndo;
        case 'redo':
            return notReady || !context.canRedo;
        case 'delete':
            return notReady || !context.canDelete;
        case 'tool:crop':
        case 'crop:reset':
            return notReady || context.isVideo;
        case 'upload:metadata':
            return notReady || context.isVideo || context.uploading;
        case 'upload':
        case 'upload:markdown':
            return notReady || context.uploading;
        case 'cloud:login':
            return context.signedIn;
        case 'cloud:logout':
            return !context.signedIn;
        default:
            return notReady && !BEFORE_READY_ENABLED.has(action);
    }
}

// The commands whose shortcut is a sequence that begins with the chord, and what is left of each.
export function sequenceContinuations(commands: readonly CommandDescriptor[], prefix: string): { command: CommandDescriptor; rest: string }[] {
    const start = `${normaliseShortcut(prefix)} `;
    return commands.flatMap((command) => {
        const shortcut = command.shortcut === undefined ? '' : normaliseShortcut(command.shortcut);
        return shortcut.startsWith(start) ? [{ command, rest: command.shortcut!.trim().split(/\s+/).slice(1).join(' ') }] : [];
    });
}

export function firstSequencePrefix(commands: readonly CommandDescriptor[]): string | null {
    for (const command of commands) {
        const parts = command.shortcut?.trim().split(/\s+/) ?? [];
        if (parts.length > 1)
            return parts[0];
    }
    return null;
}

export interface GuideRow {
    keys: string;
    label: string;
}

export interface GuideSection {
    section: Section;
    rows: GuideRow[];
}

// The gallery answers these keys itself; the guide lists them beside the commands.
export const GALLERY_GUIDE_ROWS: readonly GuideRow[] = [
    { keys: 'H', label: 'Gallery: previous capture' },
    { keys: 'L', label: 'Gallery: next capture' },
    { keys: 'J / K', label: 'Gallery: down / up a row' },
    { keys: 'G G', label: 'Gallery: first capture' },
    { keys: 'G', label: 'Gallery: last capture' },
    { keys: 'PgUp / PgDn', label: 'Gallery: page back / forward' },
];

// The guide's sections, every one but `Video`, with the commands that have a shortcut.
export function keyGuideSections(commands: readonly CommandDescriptor[]): GuideSection[] {
    return SECTIONS.filter((section) => section !== 'Video').map((section) => {
        const rows = commands
            .filter((command) => command.section === section && command.shortcut && !command.videoOnly)
            .map((command) => ({ keys: command.shortcut!, label: command.label.replace(/ tool$/, '') }));
        return { section, rows: section === 'Navigate' ? [...rows, ...GALLERY_GUIDE_ROWS] : rows };
    });
}
