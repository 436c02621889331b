import { type ColorScheme, derivedColors, textColors } from '../model/colorSchemes';

export function applyColorScheme(element: HTMLElement, scheme: ColorScheme): void {
    element.dataset.colorScheme = scheme.name;
    element.style.setProperty('color-scheme', scheme.variant);
    const derived = derivedColors(scheme);
    for (const [property, value] of Object.entries({ ...derived, ...textColors(derived) }))
        element.style.setProperty(property, value);
    element.dispatchEvent(new CustomEvent('velmox:color-scheme-changed', { detail: scheme.name }));
}
