import {
    Circle, Crop, EyeOff, Film, Hash, Highlighter, type LucideIcon, Minus, MousePointer2, MoveUpRight, PenLine, Presentation, Smile,
    Square, Star, Type, ZoomIn,
} from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { css } from '../../styled-system/css';
import { executeAction } from '../commands/actions';
import { CREATION_MODES, panelTools } from '../model/toolControls';
import { isFramingTool, TOOLS } from '../model/tools';
import type { EditorState } from '../stores/editorState';
import type { FrameState } from '../stores/frame';
import type { ShortcutRegistry } from '../stores/shortcutRegistry';
import { actionKeys, captionClass, chromeClass, controlButtonClass, NO_SHORTCUT } from './chrome';
import { ToolDetails } from './SidebarToolDetails';
import { Tooltip } from './Tooltip';
import type { Exports } from '../stores/exports';
import { PngEffort } from './upload/PngEffort';

const ICONS: Record<string, LucideIcon> = {
    select: MousePointer2, arrow: MoveUpRight, shape: Star, rect: Square, ellipse: Circle, line: Minus, pen: PenLine, number: Hash,
    text: Type, emoji: Smile, highlight: Highlighter, obscure: EyeOff, crop: Crop, zoom: ZoomIn, kenBurns: Film, presentation: Presentation,
};

const sidebarClass = css({
    display: 'flex',
    flexDirection: 'column',
    gap: '14px',
    width: '232px',
    flexShrink: 0,
    padding: '12px',
    overflowY: 'auto',
    background: 'panel',
    borderRight: '1px solid token(colors.line)',
});
const railClass = css({ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: '4px', padding: '3px', borderRadius: '8px', background: 'background' });
const toolsClass = css({ display: 'flex', flexDirection: 'column', gap: '2px', _hidden: { display: 'none' } });
const toolButtonClass = css({ justifyContent: 'flex-start', width: '100%' });
const toolKeysClass = css({ marginInlineStart: 'auto', fontFamily: 'mono', fontSize: '11px', color: 'muted' });

interface SidebarProps {
    editor: EditorState;
    frame: FrameState;
    registry: ShortcutRegistry;
    exports?: Exports;
}

const ToolButton = observer(function ToolButton({ id, editor, frame, registry }: SidebarProps & { id: string }) {
    const tool = TOOLS.find((info) => info.id === id)!;
    const Icon = ICONS[id];
    const keys = actionKeys(registry, `tool:${id}`);
    const imagesOnly = editor.isVideo && isFramingTool(id);
    const title = `${tool.label}: ${imagesOnly ? 'Available for images only' : tool.description}`;
    return (
        <Tooltip label={tool.label} shortcut={keys} note={imagesOnly ? `${tool.label} is available for images` : undefined}>
            <button
                type="button"
                data-tool={id}
                className={`${controlButtonClass} ${toolButtonClass}`}
                title={title}
                aria-label={`${tool.label} tool (${keys ?? NO_SHORTCUT})`}
                aria-pressed={editor.activeTool === id}
                disabled={!editor.ready || imagesOnly}
                onClick={() => executeAction(frame, `tool:${id}`)}
            >
                <Icon size={16} aria-hidden="true" />
                <span>{tool.label}</span>
                {keys && <kbd className={toolKeysClass}>{keys}</kbd>}
            </button>
        </Tooltip>
    );
});

// The sidebar: the two creation modes, the tools of the shown one and the active tool's details.
export const Sidebar = observer(function Sidebar(props: SidebarProps) {
    const { editor } = props;
    return (
        <aside className={`sidebar editorChrome ${chromeClass} ${sidebarClass}`} aria-label="Object and tool controls">
            <div className={railClass} role="group" aria-label="Creation mode">
                {CREATION_MODES.map(({ mode, label }) => (
                    <button key={mode} type="button" className={controlButtonClass} data-mode={mode} aria-pressed={editor.mode === mode}
                        onClick={() => editor.chooseMode(mode)}>
                        {label}
                    </button>
                ))}
            </div>
            {CREATION_MODES.map(({ mode, label }) => (
                <div key={mode} className={toolsClass} role="group" aria-label={label} hidden={editor.mode !== mode}>
                    {panelTools(mode, editor.experimentalToolsEnabled).map((id) => <ToolButton key={id} id={id} {...props} />)}
                    {mode === 'annotation' && editor.activeTool === 'emoji' && (
                        <p className={captionClass}>Click on canvas to choose Emoji</p>
                    )}
                </div>
            ))}
            <ToolDetails editor={editor} />
            {props.exports ? <PngEffort editor={editor} exports={props.exports} /> : <section className="pngEffort" aria-label="PNG effort" hidden />}
        </aside>
    );
});
