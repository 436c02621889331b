// The three colours annotations take from the page theme, read once when the stage is set up.
export interface AnnotationPalette {
    contrast: string;
    textBackground: string;
    accent: string;
}

export const DEFAULT_ANNOTATION_PALETTE: Readonly<AnnotationPalette> = {
    contrast: '#ffffff',
    textBackground: 'rgba(0, 0, 0, 0.62)',
    accent: '#2563eb',
};

export function annotationPalette(element: Element | null): AnnotationPalette {
    if (!element)
        return { ...DEFAULT_ANNOTATION_PALETTE };
    const style = getComputedStyle(element);
    const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
    return {
        contrast: read('--base07', DEFAULT_ANNOTATION_PALETTE.contrast),
        textBackground: read('--shadow-62', DEFAULT_ANNOTATION_PALETTE.textBackground),
        accent: read('--accent', DEFAULT_ANNOTATION_PALETTE.accent),
    };
}
