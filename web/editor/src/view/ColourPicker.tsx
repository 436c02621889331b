import { autoUpdate, FloatingPortal, type Middleware, useFloating } from '@floating-ui/react';
import { observer } from 'mobx-react-lite';
import { type KeyboardEvent, type PointerEvent, useEffect, useRef, useState } from 'react';
import { css } from '../../styled-system/css';
import { normaliseHexColour, type RememberedColour } from '../model/colourMemory';
import { hexToHsv, type Hsv, hsvToHex, paintWheel, pickerPosition, wheelColourAt, wheelMarker } from '../model/colourWheel';
import type { EditorState } from '../stores/editorState';
import { captionClass, controlButtonClass, fieldClass, useReleasedChange } from './chrome';

export const WHEEL_SIZE = 194;

const pickerClass = css({
    width: '226px',
    display: 'flex',
    flexDirection: 'column',
    gap: '10px',
    padding: '14px',
    borderRadius: '12px',
    background: 'panel',
    color: 'text',
    border: '1px solid token(colors.line)',
    boxShadow: '0 12px 32px var(--shadow-52)',
    zIndex: 'popover',
});
const headClass = css({ display: 'flex', alignItems: 'center', justifyContent: 'space-between' });
const titleClass = css({ fontSize: '11px', letterSpacing: '0.08em', fontWeight: 700, color: 'strong' });
const chipClass = css({ width: '22px', height: '22px', borderRadius: '50%', border: '1px solid token(colors.strong)' });
const wheelClass = css({ alignSelf: 'center', width: '194px', height: '194px', cursor: 'crosshair', touchAction: 'none' });
const rowClass = css({ display: 'flex', alignItems: 'center', gap: '8px', fontSize: '12px' });
const valueClass = css({ flex: 1, height: '10px', borderRadius: '5px', appearance: 'none', cursor: 'pointer' });
const swatchesClass = css({ display: 'flex', flexWrap: 'wrap', gap: '6px' });
const swatchClass = css({
    width: '20px',
    height: '20px',
    borderRadius: '50%',
    border: '1px solid token(colors.line)',
    cursor: 'pointer',
    '&.active': { outline: '2px solid token(colors.strong)', outlineOffset: '1px' },
});

const place: Middleware = {
    name: 'velmoxColourPicker',
    fn: ({ rects }) => pickerPosition(rects.reference, rects.floating, { width: window.innerWidth, height: window.innerHeight }),
};

function swatchTitle({ c, uses }: RememberedColour): string {
    return `${c.toUpperCase()} · used ${uses} time${uses === 1 ? '' : 's'}`;
}

function drawWheel(canvas: HTMLCanvasElement, hsv: Hsv): void {
    const context = canvas.getContext('2d');
    if (!context)
        return;
    const { width, height } = canvas;
    const pixels = context.createImageData(width, height);
    paintWheel(pixels.data, width, height, hsv.v);
    context.putImageData(pixels, 0, 0);
    const style = getComputedStyle(canvas);
    const marker = wheelMarker(hsv, width, height);
    for (const [radius, colour] of [[6, style.getPropertyValue('--shadow-62')], [5, style.getPropertyValue('--base07')]] as const) {
        context.beginPath();
        context.arc(marker.x, marker.y, radius, 0, 2 * Math.PI);
        context.strokeStyle = colour.trim() || '#000';
        context.lineWidth = 1.5;
        context.stroke();
    }
}

interface ColourPickerProps {
    editor: EditorState;
    anchor: HTMLElement | null;
    shown: boolean;
}

// The annotation colour picker beside the colour button. Every pick shows on the target
// annotation at once; the end of a pick commits it once and remembers the colour.
export const ColourPicker = observer(function ColourPicker({ editor, anchor, shown }: ColourPickerProps) {
    const colour = editor.annotationColour;
    const [hsv, setHsv] = useState<Hsv>(() => hexToHsv(colour) ?? { h: 0, s: 1, v: 1 });
    const [draft, setDraft] = useState<string | null>(null);
    const wheel = useRef<HTMLCanvasElement>(null);
    const dragging = useRef(false);
    const { refs, floatingStyles } = useFloating({
        open: shown,
        strategy: 'fixed',
        elements: { reference: anchor },
        middleware: [place],
        whileElementsMounted: autoUpdate,
    });

    // A colour chosen elsewhere (a swatch, a hex value, an undo of the picker's own) moves the
    // wheel, unless it is the wheel's own colour: a hue is kept at zero brightness.
    useEffect(() => {
        if (hsvToHex(hsv) !== colour)
            setHsv(hexToHsv(colour) ?? hsv);
    }, [colour]); // eslint-disable-line react-hooks/exhaustive-deps
    useEffect(() => {
        if (shown && wheel.current)
            drawWheel(wheel.current, hsv);
    }, [shown, hsv]);
    useEffect(() => {
        if (!shown)
            return;
        const outside = (event: Event) => {
            const target = event.target as Node | null;
            if (target && (refs.floating.current?.contains(target) || anchor?.contains(target)))
                return;
            editor.setColourPickerOpen(false);
        };
        document.addEventListener('pointerdown', outside, true);
        return () => document.removeEventListener('pointerdown', outside, true);
    }, [shown, anchor, editor, refs.floating]);

    const brightness = useReleasedChange<HTMLInputElement>(() => editor.endColourPick());
    if (!shown)
        return null;

    const pick = (next: Hsv) => {
        setHsv(next);
        editor.pickColour(hsvToHex(next));
    };
    const pickOnWheel = (event: PointerEvent<HTMLCanvasElement>) => {
        const box = event.currentTarget.getBoundingClientRect();
        const x = ((event.clientX - box.left) * WHEEL_SIZE) / box.width;
        const y = ((event.clientY - box.top) * WHEEL_SIZE) / box.height;
        pick({ ...wheelColourAt(x, y, WHEEL_SIZE, WHEEL_SIZE), v: hsv.v });
    };
    const endDrag = () => {
        if (!dragging.current)
            return;
        dragging.current = false;
        editor.endColourPick();
    };
    // A valid hex value is a whole pick; anything else puts the current colour back.
    const applyHex = (): boolean => {
        if (draft === null)
            return true;
        const entered = normaliseHexColour(draft);
        setDraft(null);
        if (entered === null)
            return false;
        setHsv(hexToHsv(entered) ?? hsv);
        editor.pickColour(entered);
        editor.endColourPick();
        return true;
    };
    const hexKey = (event: KeyboardEvent<HTMLInputElement>) => {
        if (event.key !== 'Enter')
            return;
        event.preventDefault();
        if (!applyHex())
            setDraft(colour.toUpperCase());
    };
    const chooseSwatch = (c: string) => {
        setHsv(hexToHsv(c) ?? hsv);
        editor.pickColour(c);
        editor.endColourPick();
    };
    const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
        if (event.key === 'Escape' && !(event.target instanceof HTMLTextAreaElement))
            editor.setColourPickerOpen(false);
    };
    const full = hsvToHex({ ...hsv, v: 1 });
    const percent = Math.round(hsv.v * 100);

    return (
        <FloatingPortal root={anchor?.closest<HTMLElement>('.velmoxEditor') ?? undefined}>
            <div ref={refs.setFloating} id="colourPicker" className={pickerClass} style={floatingStyles} role="dialog"
                aria-label="Annotation colour picker" onKeyDown={onKeyDown}>
                <div className={headClass}>
                    <div>
                        <div className={titleClass}>COLOUR</div>
                        <div className={captionClass}>Build a swatch</div>
                    </div>
                    <span className={chipClass} style={{ background: colour }} aria-hidden="true" />
                </div>
                <canvas
                    ref={wheel}
                    id="colourWheel"
                    className={wheelClass}
                    width={WHEEL_SIZE}
                    height={WHEEL_SIZE}
                    aria-label="Hue and saturation"
                    onPointerDown={(event) => {
                        event.currentTarget.setPointerCapture(event.pointerId);
                        dragging.current = true;
                        pickOnWheel(event);
                    }}
                    onPointerMove={(event) => dragging.current && pickOnWheel(event)}
                    onPointerUp={endDrag}
                    onPointerCancel={endDrag}
                    onLostPointerCapture={endDrag}
                />
                <label className={rowClass}>
                    <span>Brightness</span>
                    <input
                        ref={brightness}
                        id="colourValue"
                        type="range"
                        min={0}
                        max={100}
                        className={valueClass}
                        style={{ background: `linear-gradient(to right, var(--base00), ${full})` }}
                        value={percent}
                        onChange={(event) => pick({ ...hsv, v: Number(event.currentTarget.value) / 100 })}
                    />
                    <span>{percent}%</span>
                </label>
                <div className={rowClass}>
                    <input
                        id="colourHex"
                        className={fieldClass}
                        aria-label="Hex colour"
                        maxLength={7}
                        spellCheck={false}
                        value={draft ?? colour.toUpperCase()}
                        onFocus={() => setDraft(colour.toUpperCase())}
                        onChange={(event) => setDraft(event.target.value)}
                        onKeyDown={hexKey}
                        onBlur={() => applyHex()}
                    />
                    <button id="colourDone" type="button" className={controlButtonClass} onClick={() => {
                        applyHex();
                        editor.setColourPickerOpen(false);
                    }}>
                        Done
                    </button>
                </div>
                <div className={captionClass}>Remembered · frequent + recent</div>
                <div id="rememberedColours" className={swatchesClass} role="group" aria-label="Remembered colours">
                    {editor.remembered.map((entry) => (
                        <button key={entry.c} type="button" className={`rememberedColour ${swatchClass} ${entry.c === colour ? 'active' : ''}`}
                            style={{ background: entry.c }} title={swatchTitle(entry)} aria-label={swatchTitle(entry)}
                            onClick={() => chooseSwatch(entry.c)} />
                    ))}
                </div>
            </div>
        </FloatingPortal>
    );
});
