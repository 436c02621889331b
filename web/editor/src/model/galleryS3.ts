import { objectDisplayName } from './gallerySearch';

export interface S3Bucket {
    name: string;
    region: string | null;
    createdAt: string | null;
}

export interface S3ImageObject {
    key: string;
    name: string;
    size: number;
    lastModified: string | null;
    eTag: string | null;
}

export interface DateRange {
    from: string;
    through: string;
}

export function firstRequestId(nowMs: number): number {
    return Math.floor(nowMs % 1e9);
}

function daysInMonth(year: number, month: number): number {
    if (month === 2)
        return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
    return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

// Empty, or a real calendar date written as YYYY-MM-DD.
export function isValidDateText(text: string): boolean {
    if (text === '')
        return true;
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
    if (!match)
        return false;
    const [year, month, day] = match.slice(1).map(Number);
    return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

export function isValidRange(range: DateRange): boolean {
    return isValidDateText(range.from) && isValidDateText(range.through)
        && (range.from === '' || range.through === '' || range.from <= range.through);
}

function localDate(text: string | null): string | null {
    if (text === null)
        return null;
    const date = new Date(text);
    if (Number.isNaN(date.getTime()))
        return null;
    const pad = (value: number, width: number) => String(value).padStart(width, '0');
    return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

// The loaded objects within the range, by their local modification date; those without one
// are left out once either end is set.
export function objectsInRange(objects: readonly S3ImageObject[], range: DateRange): S3ImageObject[] {
    if (range.from === '' && range.through === '')
        return [...objects];
    if (!isValidRange(range))
        return [];
    return objects.filter((object) => {
        const date = localDate(object.lastModified);
        return date !== null && (range.from === '' || date >= range.from) && (range.through === '' || date <= range.through);
    });
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(bytes: number, locale?: string): string {
    if (!Number.isFinite(bytes) || bytes <= 0)
        return '0 B';
    let unit = 0;
    while (unit < UNITS.length - 1 && bytes >= 1024 ** (unit + 1))
        unit += 1;
    const value = bytes / 1024 ** unit;
    const digits = unit === 0 || value >= 10 ? 0 : 1;
    const text = new Intl.NumberFormat(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value);
    return `${text} ${UNITS[unit]}`;
}

export interface Breadcrumb {
    label: string;
    prefix: string;
}

export function breadcrumbs(prefix: string): Breadcrumb[] {
    const crumbs: Breadcrumb[] = [{ label: 'Bucket root', prefix: '' }];
    let cumulative = '';
    for (const part of prefix.split('/').filter((piece) => piece !== '')) {
        cumulative += `${part}/`;
        crumbs.push({ label: objectDisplayName(part), prefix: cumulative });
    }
    return crumbs;
}

// A folder row: its prefix below the current one, without the closing slash.
export function folderLabel(folder: string, current: string): string {
    const below = folder.startsWith(current) ? folder.slice(current.length) : folder;
    return objectDisplayName(below.endsWith('/') ? below.slice(0, -1) : below);
}

export function lastKeyComponent(key: string): string {
    const parts = key.split('/').filter((piece) => piece !== '');
    return objectDisplayName(parts[parts.length - 1] ?? '');
}

export function plural(count: number, word: string): string {
    return `${count} ${word}${count === 1 ? '' : 's'}`;
}

// New folders of a further page are added once each.
export function mergeFolders(current: readonly string[], added: readonly string[]): string[] {
    const seen = new Set(current);
    const merged = [...current];
    for (const folder of added) {
        if (!seen.has(folder)) {
            seen.add(folder);
            merged.push(folder);
        }
    }
    return merged;
}
