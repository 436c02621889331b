import type Konva from 'konva';
import type { AnnotationPalette } from './annotationPalette';

export interface TextEditingPlacement {
    // Page coordinates of the node's top-left corner.
    left: number;
    top: number;
    scale: number;
}

export interface TextEditingCallbacks {
    // The text as left, trailing white space removed.
    finish(text: string): void;
    // Ctrl-W and Ctrl-Q close the editor even while typing.
    closeEditor(): void;
}

// The text area laid over a text annotation while it is typed into. It ends once: on blur,
// Escape or Ctrl-Return.
export function openTextEditingArea(
    node: Konva.Node, placement: TextEditingPlacement, palette: AnnotationPalette & { textAreaBackground: string },
    isNew: boolean, callbacks: TextEditingCallbacks,
): HTMLTextAreaElement {
    const fontSize = Number(node.getAttr('fontSize') ?? node.getAttr('fs') ?? 24);
    const width = Number(node.getAttr('t') === 'text' && node.getClassName() === 'Text' ? node.width() : node.getAttr('w') ?? 200);
    const text = String(node.getAttr('text') ?? node.getAttr('s') ?? '');
    const { scale } = placement;
    const area = document.createElement('textarea');
    area.className = 'annotationTextEditor';
    area.value = isNew ? '' : text;
    const minHeight = Math.max(1.4 * fontSize, 28) * scale;
    Object.assign(area.style, {
        position: 'fixed', left: `${placement.left}px`, top: `${placement.top}px`, width: `${width * scale}px`,
        minHeight: `${minHeight}px`, height: `${minHeight}px`, fontSize: `${fontSize * scale}px`, lineHeight: '1.25',
        fontFamily: String(node.getAttr('ff') ?? node.getAttr('fontFamily') ?? 'Helvetica'), fontWeight: '600',
        color: String(node.getAttr('c') ?? palette.contrast), background: palette.textAreaBackground,
        border: `1px solid ${palette.accent}`, borderRadius: '4px', padding: '0', margin: '0', resize: 'none',
        whiteSpace: 'pre-wrap', overflow: 'hidden', outline: 'none', zIndex: '20', boxSizing: 'border-box',
        transformOrigin: 'left top', transform: `rotate(${node.rotation()}deg)`,
    } satisfies Partial<CSSStyleDeclaration>);
    const grow = () => {
        area.style.height = `${minHeight}px`;
        area.style.height = `${Math.max(minHeight, area.scrollHeight)}px`;
    };
    let ended = false;
    const end = () => {
        if (ended)
            return;
        ended = true;
        const value = area.value.replace(/\s+$/u, '');
        area.remove();
        callbacks.finish(value);
    };
    area.addEventListener('input', grow);
    area.addEventListener('blur', end);
    area.addEventListener('keydown', (event) => {
        event.stopPropagation();
        const command = event.ctrlKey || event.metaKey;
        if (event.key === 'Escape' || (command && event.key === 'Enter')) {
            event.preventDefault();
            end();
            return;
        }
        if (command && !event.shiftKey && !event.altKey && (event.key === 'w' || event.key === 'q')) {
            event.preventDefault();
            callbacks.closeEditor();
        }
    });
    document.body.appendChild(area);
    grow();
    area.focus();
    if (!isNew)
        area.select();
    return area;
}
