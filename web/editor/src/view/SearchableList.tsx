import { type KeyboardEvent, type ReactNode, useEffect, useId, useMemo, useRef, useState } from 'react';
import { css } from '../../styled-system/css';
import { chordOf } from '../commands/keyboard';
import { filterItems, type SearchItem, stepIndex } from '../model/searchList';

export interface SearchableListItem extends SearchItem {
    preview?: ReactNode;
    disabled?: boolean;
}

interface SearchableListProps<T extends SearchableListItem> {
    items: readonly T[];
    searchLabel: string;
    placeholder: string;
    emptyTitle: string;
    emptyHint: string;
    onChoose: (item: T) => void;
    listId?: string;
}

const inputClass = css({
    width: '100%',
    paddingInline: '12px',
    paddingBlock: '10px',
    background: 'background',
    color: 'text',
    borderBottom: '1px solid token(colors.line)',
    outline: 'none',
    fontSize: '14px',
});
const listClass = css({ maxHeight: '360px', overflowY: 'auto', padding: '4px' });
const itemClass = css({
    display: 'flex',
    alignItems: 'center',
    gap: '10px',
    paddingInline: '10px',
    paddingBlock: '6px',
    borderRadius: '6px',
    cursor: 'pointer',
    // The whole selected row, its grey details too, in the one colour that reads on the accent.
    '&[aria-selected=true]': { background: 'accent', color: 'primaryForeground', '& *': { color: 'inherit' } },
});
const detailsClass = css({ display: 'flex', gap: '10px', alignItems: 'baseline', marginInlineStart: 'auto' });
const descriptionClass = css({ color: 'muted', fontSize: '12px' });
const sectionClass = css({ color: 'muted', fontSize: '11px', textTransform: 'uppercase' });
const keysClass = css({ fontFamily: 'mono', fontSize: '11px', color: 'muted', whiteSpace: 'nowrap' });
const disabledClass = css({ opacity: 0.45, cursor: 'default' });
const emptyClass = css({ padding: '16px', textAlign: 'center', color: 'muted' });

// The list under a search field that every chooser shares: arrows, Control-N and Control-P move
// the highlight (wrapping), Enter or a click chooses an enabled item, typing filters by every word.
export function SearchableList<T extends SearchableListItem>(props: SearchableListProps<T>) {
    const { items, onChoose } = props;
    const [query, setQuery] = useState('');
    const [highlight, setHighlight] = useState(0);
    const generatedId = useId();
    const listId = props.listId ?? generatedId;
    const listRef = useRef<HTMLDivElement>(null);
    const shown = useMemo(() => filterItems(items, query), [items, query]);

    useEffect(() => setHighlight(0), [query]);
    useEffect(() => {
        const id = shown[highlight]?.id;
        if (id)
            listRef.current?.querySelector(`#${CSS.escape(id)}`)?.scrollIntoView({ block: 'nearest' });
    }, [highlight, shown]);

    const choose = (item: T | undefined) => {
        if (item && !item.disabled)
            onChoose(item);
    };

    const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
        const chord = chordOf(event.nativeEvent);
        const step = chord === '↓' || chord === '⌃N' ? 1 : chord === '↑' || chord === '⌃P' ? -1 : 0;
        if (step !== 0) {
            event.preventDefault();
            event.stopPropagation();
            setHighlight((current) => stepIndex(current, step, shown.length));
        } else if (event.key === 'Enter') {
            event.preventDefault();
            event.stopPropagation();
            choose(shown[highlight]);
        }
    };

    return (
        <div>
            <input
                className={inputClass}
                type="text"
                role="combobox"
                aria-label={props.searchLabel}
                aria-expanded="true"
                aria-controls={listId}
                aria-activedescendant={shown[highlight]?.id}
                placeholder={props.placeholder}
                value={query}
                autoFocus
                onChange={(event) => setQuery(event.target.value)}
                onKeyDown={onKeyDown}
            />
            <div id={listId} ref={listRef} className={listClass} role="listbox">
                {shown.length === 0 ? (
                    <div className={emptyClass}>
                        <strong>{props.emptyTitle}</strong>
                        <p>{props.emptyHint}</p>
                    </div>
                ) : (
                    shown.map((item, index) => (
                        <div
                            key={item.id}
                            id={item.id}
                            role="option"
                            className={item.disabled ? `${itemClass} ${disabledClass}` : itemClass}
                            aria-selected={index === highlight}
                            aria-disabled={item.disabled || undefined}
                            onPointerMove={() => setHighlight(index)}
                            onClick={() => choose(item)}
                        >
                            {item.preview}
                            <span>{item.label}</span>
                            <span className={detailsClass}>
                                {item.description && <span className={descriptionClass}>{item.description}</span>}
                                <span className={sectionClass}>{item.section}</span>
                                {item.shortcut && <kbd className={keysClass}>{item.shortcut}</kbd>}
                            </span>
                        </div>
                    ))
                )}
            </div>
        </div>
    );
}
