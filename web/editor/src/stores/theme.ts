import { type ColorScheme, derivedColors } from '../model/colorSchemes';

export function applyColorScheme(element: HTMLElement, scheme: ColorScheme): void {
    element.dataset.colorScheme = scheme.name;
    element.style.setProperty('color-scheme', scheme.variant);
    for (const [property, value] of Object.entries(derivedColors(scheme)))
        element.style.setProperty(property, value);
    element.dispatchEvent(new CustomEvent('velmox:color-scheme-changed', { detail: scheme.name }));
}
