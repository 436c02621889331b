import { autorun } from 'mobx';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { documentText, emptyDocument, type Snapshot } from '../../src/model/annotationDocument';
import type { EditorLibraryEntry } from '../../src/model/bootstrap';
import type { NativeCommand } from '../../src/protocol/messages';
import { askDocumentEarly, DOCUMENT_WAIT_MS, DocumentCache, type DocumentTransport } from '../../src/stores/documentCache';

// A host that records what the page posts and answers only when the test says so.
class FakeHost implements DocumentTransport {
    posted: NativeCommand[] = [];
    private readonly handlers = new Set<(id: string, text: string | null) => void>();

    constructor(private readonly present = true) {}

    hasHost(): boolean {
        return this.present;
    }

    post(command: NativeCommand): boolean {
        if (!this.present)
            return false;
        this.posted.push(command);
        return true;
    }

    onDocument(handler: (id: string, text: string | null) => void): () => void {
        this.handlers.add(handler);
        return () => this.handlers.delete(handler);
    }

    answer(id: string, text: string | null): void {
        for (const handler of [...this.handlers])
            handler(id, text);
    }

    persisted(id: string): NativeCommand[] {
        return this.posted.filter((command) => command.a === 'persist' && command.id === id);
    }
}

const entry = (id: string) => ({ id }) as EditorLibraryEntry;
const arrow = (x: number): Snapshot => [{ t: 'arrow', p: [x, 0, x + 50, 0], c: '#ff0000', k: 1 }];
const stored = { history: [[], arrow(1), arrow(2)], cursor: 1, assets: {} };

let host: FakeHost;
let library: EditorLibraryEntry[];
let cache: DocumentCache;

function setUp(present = true): void {
    host = new FakeHost(present);
    library = [entry('cap-1'), entry('cap-2'), { ...entry(''), id: '' }];
    cache = new DocumentCache(() => library, host);
    cache.attach();
}

beforeEach(() => {
    vi.useFakeTimers();
    setUp();
});

afterEach(() => {
    vi.useRealTimers();
});

describe('loading', () => {
    it('asks the host once while a load is pending and caches its answer', async () => {
        const first = cache.load(0);
        expect(cache.load(0)).toBe(first);
        expect(host.posted).toEqual([{ a: 'doc', id: 'cap-1' }]);
        expect(cache.has(0)).toBe(false);
        host.answer('cap-1', documentText(stored));
        await first;
        expect(cache.get(0)).toEqual(stored);
        // Cached: no second question, and the timer was cleared with the answer.
        await cache.load(0);
        vi.advanceTimersByTime(5000);
        expect(host.posted).toHaveLength(1);
        expect(cache.isProvisional('cap-1')).toBe(false);
    });

    it('does nothing for an entry without an id or past the library', async () => {
        await cache.load(2);
        await cache.load(7);
        expect(host.posted).toEqual([]);
        expect(cache.has(2)).toBe(false);
    });

    it('opens a null answer and an unreadable one as the empty document', () => {
        host.answer('cap-1', null);
        host.answer('cap-2', 'not json');
        expect(cache.get(0)).toEqual(emptyDocument());
        expect(cache.get(1)).toEqual(emptyDocument());
    });

    it('caches the empty document at once without a host, and persists nothing', async () => {
        setUp(false);
        await cache.load(0);
        expect(cache.get(0)).toEqual(emptyDocument());
        expect(cache.commit('cap-1', arrow(1))).toBe(true);
        expect(cache.persist('cap-1')).toBe(false);
        expect(host.posted).toEqual([]);
    });

    it('drops documents and settles loads of captures gone from the library', async () => {
        host.answer('cap-1', documentText(stored));
        const pending = cache.load(1);
        cache.retain(['cap-3']);
        await pending;
        expect(cache.has(0)).toBe(false);
        expect(cache.has(1)).toBe(false);
        // The timer of the settled load no longer fires.
        vi.advanceTimersByTime(2000);
        expect(cache.has(1)).toBe(false);
    });

    it('lets observers see a document arrive', () => {
        const seen: boolean[] = [];
        autorun(() => seen.push(cache.has(0)));
        host.answer('cap-1', null);
        expect(seen).toEqual([false, true]);
    });
});

// The opening capture's document is asked for while the editor mounts, before the cache exists.
describe('a document asked for early', () => {
    const cases = [
        { when: 'answered before the cache loads it', answerFirst: true },
        { when: 'still on its way when the cache loads it', answerFirst: false },
    ];
    it.each(cases)('is asked for once and opened when $when', async ({ answerFirst }) => {
        const early = new FakeHost();
        const stop = askDocumentEarly('cap-1', early);
        if (answerFirst)
            early.answer('cap-1', documentText(stored));
        cache = new DocumentCache(() => library, early);
        cache.attach();
        const loading = cache.load(0);
        if (!answerFirst)
            early.answer('cap-1', documentText(stored));
        await loading;
        expect(cache.get(0)).toEqual(stored);
        expect(cache.isProvisional('cap-1')).toBe(false);
        expect(early.posted).toEqual([{ a: 'doc', id: 'cap-1' }]);
        stop();
    });

    it('still opens empty after the wait when the host never answers, and a later load asks again', async () => {
        const early = new FakeHost();
        const stop = askDocumentEarly('cap-1', early);
        cache = new DocumentCache(() => library, early);
        cache.attach();
        const loading = cache.load(0);
        vi.advanceTimersByTime(DOCUMENT_WAIT_MS);
        await loading;
        expect(cache.isProvisional('cap-1')).toBe(true);
        stop();
        const other = new DocumentCache(() => library, early);
        other.attach();
        void other.load(0);
        expect(early.posted).toEqual([{ a: 'doc', id: 'cap-1' }, { a: 'doc', id: 'cap-1' }]);
    });
});

describe('committing', () => {
    it('persists the whole document after a commit, an undo and a redo', () => {
        host.answer('cap-1', null);
        expect(cache.commit('cap-1', arrow(1))).toBe(true);
        expect(cache.commit('cap-1', arrow(1))).toBe(false);
        expect(cache.undo('cap-1')?.cursor).toBe(0);
        expect(cache.undo('cap-1')).toBeNull();
        expect(cache.redo('cap-1')?.cursor).toBe(1);
        expect(host.persisted('cap-1').map((command) => JSON.parse(command.doc as string).cursor)).toEqual([1, 0, 1]);
        expect(host.posted[0]).toEqual({ a: 'persist', id: 'cap-1', doc: '{"v":6,"history":[[],[{"t":"arrow","p":[1,0,51,0],"c":"#ff0000","k":1}]],"cursor":1,"assets":{}}' });
    });

    it('commits nothing to a capture whose document is not loaded', () => {
        expect(cache.commit('cap-1', arrow(1))).toBe(false);
        expect(cache.undo('cap-1')).toBeNull();
        expect(host.posted).toEqual([]);
    });
});

describe('a host that does not answer in time', () => {
    async function openUnanswered(): Promise<void> {
        const loaded = cache.load(0);
        vi.advanceTimersByTime(1499);
        expect(cache.has(0)).toBe(false);
        vi.advanceTimersByTime(1);
        await loaded;
        expect(cache.get(0)).toEqual(emptyDocument());
        expect(cache.isProvisional('cap-1')).toBe(true);
    }

    it('never writes the empty document over the stored one when leaving or saving', async () => {
        await openUnanswered();
        // Moving to another capture, then saving this one, each persist first.
        expect(cache.persist('cap-1')).toBe(false);
        void cache.load(1);
        expect(cache.persist('cap-1')).toBe(false);
        expect(host.persisted('cap-1')).toEqual([]);
    });

    it('shows the stored document when it arrives, and a later change appends after its cursor', async () => {
        const arrived: string[] = [];
        cache.onArrival((id) => arrived.push(id));
        await openUnanswered();
        host.answer('cap-1', documentText(stored));
        expect(arrived).toEqual(['cap-1']);
        expect(cache.get(0)).toEqual(stored);
        expect(cache.commit('cap-1', arrow(3))).toBe(true);
        expect(cache.get(0)).toEqual({ history: [[], arrow(1), arrow(3)], cursor: 2, assets: {} });
        expect(JSON.parse(host.persisted('cap-1')[0].doc as string).history).toEqual([[], arrow(1), arrow(3)]);
    });

    it('persists a change made while waiting, and then takes the late answer without a rebuild', async () => {
        const arrived: string[] = [];
        cache.onArrival((id) => arrived.push(id));
        await openUnanswered();
        expect(cache.commit('cap-1', arrow(5))).toBe(true);
        expect(cache.isProvisional('cap-1')).toBe(false);
        expect(host.persisted('cap-1')).toHaveLength(1);
        host.answer('cap-1', documentText(stored));
        expect(arrived).toEqual([]);
        expect(cache.get(0)).toEqual(stored);
    });
});
