import { type ReactNode, useEffect, useRef } from 'react';
import { css } from '../../styled-system/css';
import { captionClass } from './chrome';

export const blockClass = css({ display: 'flex', flexDirection: 'column', gap: '4px', fontSize: '12px', _hidden: { display: 'none' } });
export const headingClass = css({ display: 'flex', justifyContent: 'space-between', color: 'text', fontWeight: 600 });
const rangeClass = css({ width: '100%', accentColor: 'var(--accent)' });

interface SliderProps {
    id: string;
    label: ReactNode;
    value: number;
    shown: string;
    min: number;
    max: number;
    step: number;
    disabled?: boolean;
    // Called as the slider moves (React's change is the input event) and, with `released`, when it
    // is let go (the element's own change).
    onMove: (text: string, released: boolean) => void;
}

// A labelled range whose value text sits in `{id}Value`.
export function Slider({ id, label, value, shown, min, max, step, disabled, onMove }: SliderProps) {
    const slider = useRef<HTMLInputElement>(null);
    const move = useRef(onMove);
    move.current = onMove;
    useEffect(() => {
        const element = slider.current!;
        const release = () => move.current(element.value, true);
        element.addEventListener('change', release);
        return () => element.removeEventListener('change', release);
    }, []);
    return (
        <label className={blockClass}>
            <span className={headingClass}>{label}<span id={`${id}Value`} className={captionClass}>{shown}</span></span>
            <input
                ref={slider} id={id} type="range" className={rangeClass} min={min} max={max} step={step} value={value} disabled={disabled}
                onChange={(event) => onMove(event.currentTarget.value, false)}
            />
        </label>
    );
}
