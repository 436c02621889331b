import { observer } from 'mobx-react-lite';
import { type KeyboardEvent, startTransition, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { afterFirstFrame, firstFrameHeld } from '../../bootstrap/firstFrame';
import { type CardBox, DIRECTION_KEYS, DoubleG, neighbourCard, pageCard } from '../../model/galleryNavigation';
import type { GalleryStore } from '../../stores/gallery';
import { hostWindow } from '../../stores/runtime';
import { GalleryCard, THUMBNAIL_MARGIN_PX } from './GalleryCard';
import { emptyClass, gridClass, importCardClass, importGridClass, scrollClass, smallButtonClass } from './styles';

const CARD_MIN_WIDTH = 220;
const CARD_HEIGHT = 300;
const GAP = 12;
// Rows drawn beyond the visible ones, more than the thumbnails' look-ahead.
const EXTRA_ROWS = 2;
// The drawn rows move in blocks of this many, so that scrolling redraws the grid every few rows
// instead of on every row.
const ROW_BLOCK = 4;
const BLOCK_SPAN = ROW_BLOCK * (CARD_HEIGHT + GAP);

interface Layout {
    columns: number;
    cardWidth: number;
}

function gridLayout(width: number): Layout {
    const columns = Math.max(1, Math.floor((width + GAP) / (CARD_MIN_WIDTH + GAP)));
    return { columns, cardWidth: Math.max(1, (width - GAP * (columns - 1)) / columns) };
}

// The first and last row drawn for a view `height` high scrolled to `scrollTop`, over a grid
// `gridTop` below the top of what scrolls: the rows in the view, and `ahead` also those of the
// block it is in, the next block and a few more around them.
function drawnRows(scrollTop: number, gridTop: number, height: number, rows: number, ahead: boolean): [number, number] {
    const row = CARD_HEIGHT + GAP;
    if (!ahead)
        return [Math.max(0, Math.floor((scrollTop - gridTop) / row)), Math.min(rows, Math.ceil((scrollTop - gridTop + height) / row)) - 1];
    // The view may be anywhere in the block that holds its top.
    const blockTop = Math.floor(scrollTop / BLOCK_SPAN) * BLOCK_SPAN;
    return [
        Math.max(0, Math.floor((blockTop - gridTop) / row) - EXTRA_ROWS),
        Math.min(rows - 1, Math.ceil((blockTop + BLOCK_SPAN - gridTop + height) / row) + EXTRA_ROWS),
    ];
}

function cardBox(index: number, layout: Layout): CardBox {
    const column = index % layout.columns;
    const row = Math.floor(index / layout.columns);
    return { x: column * (layout.cardWidth + GAP), y: row * (CARD_HEIGHT + GAP), w: layout.cardWidth, h: CARD_HEIGHT };
}

// Only the cards near the visible area are drawn; their places, and so the keys, cover them all.
export const GalleryGrid = observer(function GalleryGrid({ store }: { store: GalleryStore }) {
    const scrollRef = useRef<HTMLDivElement>(null);
    const gridRef = useRef<HTMLDivElement>(null);
    const [size, setSize] = useState({ width: 0, height: 0 });
    const [scrollTop, setScrollTop] = useState(0);
    // Whether rows beyond the visible ones are drawn: not in the page's first frame, which they
    // would only delay.
    const [ahead, setAhead] = useState(() => !firstFrameHeld());
    const [focusIndex, setFocusIndex] = useState<{ index: number } | null>(null);
    const [doubleG] = useState(() => new DoubleG());
    const { entries: cards, snippets } = store.cards;
    const layout = useMemo(() => gridLayout(size.width), [size.width]);
    const rows = Math.ceil(cards.length / layout.columns);
    const height = rows === 0 ? 0 : rows * (CARD_HEIGHT + GAP) - GAP;

    useLayoutEffect(() => {
        const scroller = scrollRef.current!;
        const measure = () => {
            const style = getComputedStyle(scroller);
            const inner = scroller.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
            setSize({ width: Math.max(0, inner), height: scroller.clientHeight });
        };
        measure();
        const observer = new ResizeObserver(measure);
        observer.observe(scroller);
        return () => observer.disconnect();
    }, []);

    // Redrawn only when another block of rows comes within reach, not on every scrolled pixel, and
    // as a transition: rows are drawn ahead of the visible ones, so their drawing can wait for idle
    // moments instead of holding up the frame that scrolls.
    useEffect(() => {
        const scroller = scrollRef.current!;
        const onScroll = () => {
            const top = scroller.scrollTop;
            setAhead(true);
            startTransition(() => setScrollTop((shown) => Math.floor(shown / BLOCK_SPAN) === Math.floor(top / BLOCK_SPAN) ? shown : top));
        };
        scroller.addEventListener('scroll', onScroll, { passive: true });
        return () => scroller.removeEventListener('scroll', onScroll);
    }, []);
    useEffect(() => afterFirstFrame(() => startTransition(() => setAhead(true))), []);

    // Cards within 320 px of the visible area ask for their thumbnails.
    const [observer] = useState(() => new Map<Element, string>());
    const intersection = useRef<IntersectionObserver | null>(null);
    useEffect(() => {
        const watcher = new IntersectionObserver((changes) => {
            for (const change of changes) {
                const id = observer.get(change.target);
                if (id !== undefined)
                    store.cardVisible(id, change.isIntersecting);
            }
        }, { root: scrollRef.current, rootMargin: `${THUMBNAIL_MARGIN_PX}px` });
        intersection.current = watcher;
        for (const element of observer.keys())
            watcher.observe(element);
        return () => watcher.disconnect();
    }, [observer, store]);
    const observe = useCallback((element: Element, id: string) => {
        observer.set(element, id);
        intersection.current?.observe(element);
        return () => {
            observer.delete(element);
            intersection.current?.unobserve(element);
            store.cardVisible(id, false);
        };
    }, [observer, store]);

    const gridTop = gridRef.current?.offsetTop ?? 0;
    const [firstRow, lastRow] = drawnRows(scrollTop, gridTop, size.height, rows, ahead);
    const from = firstRow * layout.columns;
    const to = Math.min(cards.length, (lastRow + 1) * layout.columns);

    const reveal = useCallback((index: number) => {
        const scroller = scrollRef.current!;
        const box = cardBox(index, layout);
        const top = (gridRef.current?.offsetTop ?? 0) + box.y;
        if (top < scroller.scrollTop)
            scroller.scrollTop = top;
        else if (top + box.h > scroller.scrollTop + scroller.clientHeight)
            scroller.scrollTop = top + box.h - scroller.clientHeight;
        setScrollTop(scroller.scrollTop);
        setFocusIndex({ index });
    }, [layout]);

    // Waits for the card to be drawn, then focuses it once: a later redraw must not take the
    // focus back from wherever the user has put it since.
    useEffect(() => {
        if (focusIndex === null)
            return;
        const button = gridRef.current?.querySelector<HTMLElement>(`[data-card-index="${focusIndex.index}"] [data-open-card]`);
        if (!button)
            return;
        button.focus({ preventScroll: true });
        setFocusIndex(null);
    }, [focusIndex, from, to]);

    // The first card on the next frame, or the delete button whose deletion failed; each request
    // once, though a new layout runs this again.
    const request = store.focusRequest;
    const handledRequest = useRef(0);
    useEffect(() => {
        if (request === null || request.serial === handledRequest.current)
            return;
        const frame = requestAnimationFrame(() => {
            handledRequest.current = request.serial;
            if (request.target === 'first') {
                if (store.shownCount > 0)
                    reveal(0);
                return;
            }
            const index = store.cards.entries.findIndex((entry) => entry.id === request.id);
            if (index < 0)
                return;
            reveal(index);
            requestAnimationFrame(() => gridRef.current?.querySelector<HTMLElement>(`[data-delete-card="${CSS.escape(request.id)}"]`)?.focus());
        });
        return () => cancelAnimationFrame(frame);
    }, [request, reveal, store]);

    const onOpenKey = useCallback((event: KeyboardEvent<HTMLButtonElement>, index: number) => {
        if (event.metaKey || event.ctrlKey || event.altKey || store.deleteQuestion !== null)
            return;
        const key = event.key;
        const first = doubleG.press(key, event.timeStamp);
        const count = store.shownCount;
        const boxes = () => Array.from({ length: count }, (_, i) => cardBox(i, layout));
        let target: number | null = null;
        const direction = DIRECTION_KEYS[key.toLowerCase()];
        if (direction)
            target = neighbourCard(boxes(), index, direction);
        else if (key === 'PageUp' || key === 'PageDown')
            target = pageCard(boxes(), index, key === 'PageDown', hostWindow().innerHeight);
        else if (key === 'G')
            target = count - 1;
        else if (first)
            target = 0;
        else if (key !== 'g')
            return;
        event.preventDefault();
        if (target !== null)
            reveal(target);
    }, [doubleG, layout, reveal, store]);

    const busy = store.searching || store.scanning;
    return (
        <div ref={scrollRef} className={scrollClass} data-gallery-scroll="">
            <div role="list" aria-label="Recent captures" aria-busy={busy}>
                {store.importCards.length > 0 && (
                    <div className={importGridClass}>
                        {store.importCards.map((card) => (
                            <div key={card.token} role="listitem" className={importCardClass} data-import-card={card.state}>
                                <strong>{card.name}</strong>
                                {card.state === 'importing'
                                    ? <><div>Copying into your private library…</div><div>Importing</div></>
                                    : <>
                                        <div role="alert">{card.error || 'This image could not be imported.'}</div>
                                        <button type="button" className={smallButtonClass} onClick={() => store.scan()}>Scan again</button>
                                    </>}
                            </div>
                        ))}
                    </div>
                )}
                <div ref={gridRef} className={gridClass} style={{ height }}>
                    {cards.slice(from, to).map((entry, offset) => {
                        const box = cardBox(from + offset, layout);
                        return (
                            <GalleryCard key={entry.id} store={store} entry={entry} snippet={snippets.get(entry.id) ?? null} index={from + offset}
                                x={box.x} y={box.y} width={box.w} height={box.h} observe={observe} onOpenKey={onOpenKey} />
                        );
                    })}
                </div>
            </div>
            {cards.length === 0 && store.importCards.length === 0 && (
                store.searchActive
                    ? <div className={emptyClass}><strong>No matching captures</strong><span>Try fewer words, remove a filter, or finish indexing pending screenshots.</span></div>
                    : <div className={emptyClass}><strong>No captures yet</strong><span>Open Settings to sign in or configure Velmox, or take a screenshot.</span></div>
            )}
        </div>
    );
});
