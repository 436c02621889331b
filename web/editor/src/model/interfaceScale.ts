// The interface scale: how much larger or smaller than normal the editor draws its controls.

export const UI_SCALE_KEY = 'velmox.uiScale.v1';
export const UI_SCALE_MIN = 0.7;
export const UI_SCALE_MAX = 1.6;
export const UI_SCALE_STEP = 0.1;

const tenths = (value: number): number => Math.round(value * 10) / 10;

// The stored scale, or 1 when it is missing, not a number or out of range.
export function storedUiScale(text: string | null): number {
    const value = text === null || text.trim() === '' ? NaN : Number(text);
    if (!Number.isFinite(value) || value < UI_SCALE_MIN - 1e-9 || value > UI_SCALE_MAX + 1e-9)
        return 1;
    return tenths(value);
}

export function steppedUiScale(scale: number, steps: number): number {
    return Math.min(UI_SCALE_MAX, Math.max(UI_SCALE_MIN, tenths(scale + steps * UI_SCALE_STEP)));
}

export function uiScaleToast(scale: number): string {
    return `UI scale ${Math.round(scale * 100)}%`;
}
