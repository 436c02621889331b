// The annotation size chosen with the size control, kept between editor openings.

import { clamp } from './annotationDocument';
import { SIZE_MAX, SIZE_MIN } from './annotationGeometry';

export const SIZE_KEY = 'velmox.annotationSize.v1';
export const DEFAULT_SIZE = 4;

// The stored size, or 4 when it is missing, not a whole number or out of range.
export function storedSize(text: string | null): number {
    const value = text === null || text.trim() === '' ? NaN : Number(text);
    return Number.isInteger(value) && value >= SIZE_MIN && value <= SIZE_MAX ? value : DEFAULT_SIZE;
}

export function clampedSize(size: number): number {
    return Math.round(clamp(size, SIZE_MIN, SIZE_MAX));
}
