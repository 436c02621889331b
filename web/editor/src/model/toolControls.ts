// Which controls the editor shows around the canvas for a tool, and the two creation modes that
// split the tools between the sidebar's panels.

import { TOOLS } from './tools';

export type ToolContext = 'shapes' | 'markup' | 'emoji' | 'image';
export type CreationMode = 'annotation' | 'image';
export type ToolDetail = 'shape' | 'text' | 'obscure';

export const CREATION_MODES: readonly { mode: CreationMode; label: string }[] = [
    { mode: 'image', label: 'Image' },
    { mode: 'annotation', label: 'Annotation' },
];

const CONTEXTS: Record<string, ToolContext> = {
    arrow: 'shapes', shape: 'shapes', rect: 'shapes', ellipse: 'shapes', line: 'shapes',
    pen: 'markup', highlight: 'markup', text: 'markup', number: 'markup', obscure: 'markup',
    emoji: 'emoji',
    crop: 'image', zoom: 'image', kenBurns: 'image', presentation: 'image',
};

// Null for `select` and `effect`, which take the context they are chosen in.
export function toolContext(tool: string): ToolContext | null {
    return CONTEXTS[tool] ?? null;
}

export function contextMode(context: ToolContext): CreationMode {
    return context === 'image' ? 'image' : 'annotation';
}

// The mode whose panel holds the tool; null for `effect`, which no panel holds.
export function toolMode(tool: string): CreationMode | null {
    if (tool === 'select')
        return 'annotation';
    const context = toolContext(tool);
    return context === null ? null : contextMode(context);
}

// The tool buttons of a mode's panel, in tool order.
export function panelTools(mode: CreationMode, experimentalTools: boolean): string[] {
    return TOOLS.map((tool) => tool.id).filter((id) => {
        if (id === 'shape' && !experimentalTools)
            return false;
        return mode === 'annotation' ? id === 'select' || toolContext(id) !== 'image' : toolContext(id) === 'image';
    });
}

export interface ShownControls {
    colour: boolean;
    size: boolean;
    detail: ToolDetail | null;
    effect: boolean;
}

const NOTHING: ShownControls = { colour: false, size: false, detail: null, effect: false };
const DRAWN: ShownControls = { colour: true, size: true, detail: null, effect: true };

export function shownControls(tool: string, context: ToolContext): ShownControls {
    switch (tool) {
    case 'select':
    case 'effect':
        if (context === 'image')
            return NOTHING;
        return context === 'emoji' ? shownControls('emoji', context) : DRAWN;
    case 'shape':
    case 'text':
        return { ...DRAWN, detail: tool };
    case 'emoji':
        return { colour: false, size: true, detail: null, effect: true };
    case 'obscure':
        return { ...NOTHING, detail: 'obscure' };
    default:
        return toolContext(tool) === 'image' || toolContext(tool) === null ? NOTHING : DRAWN;
    }
}
