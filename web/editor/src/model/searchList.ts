// Matching of the searchable lists (colour schemes, command palette): every query word must
// occur in the item's label, description, section, keywords and shortcut.

export interface SearchItem {
    id: string;
    label: string;
    description: string;
    section: string;
    keywords?: string;
    // The shortcut as the list shows it.
    shortcut?: string;
}

export function searchText(item: SearchItem): string {
    return [item.label, item.description, item.section, item.keywords, item.shortcut]
        .filter((part) => part !== undefined).join(' ').toLowerCase();
}

export function queryWords(query: string): string[] {
    const trimmed = query.toLowerCase().trim();
    return trimmed === '' ? [] : trimmed.split(/\s+/);
}

export function filterItems<T extends SearchItem>(items: readonly T[], query: string): T[] {
    const words = queryWords(query);
    if (words.length === 0)
        return [...items];
    return items.filter((item) => {
        const text = searchText(item);
        return words.every((word) => text.includes(word));
    });
}

// Moves a highlight through a list of the given length, wrapping at both ends.
export function stepIndex(index: number, step: number, length: number): number {
    if (length === 0)
        return -1;
    return (((index + step) % length) + length) % length;
}
