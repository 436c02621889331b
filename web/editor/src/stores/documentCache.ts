import { action, makeObservable, observable } from 'mobx';
import {
    type AnnotationDocument, commitSnapshot, type StickerAsset, documentText, emptyDocument, normaliseDocument, redo, type Snapshot, undo,
} from '../model/annotationDocument';
import type { EditorLibraryEntry } from '../model/bootstrap';
import type { NativeCommand } from '../protocol/messages';
import { hasNativeHost, onNativeEvent, postNativeCommand } from './runtime';

// How the cache reaches the host; the page's runtime unless a test hands in another.
export interface DocumentTransport {
    hasHost(): boolean;
    post(command: NativeCommand): boolean;
    onDocument(handler: (id: string, text: string | null) => void): () => void;
}

export const runtimeTransport: DocumentTransport = {
    hasHost: hasNativeHost,
    post: postNativeCommand,
    onDocument: (handler) => onNativeEvent('document', handler),
};

export const DOCUMENT_WAIT_MS = 1500;

interface CachedDocument {
    document: AnnotationDocument;
    // Opened empty because the host did not answer in time. It stands for a stored document
    // the page has not seen, so it is never written over that document unless the user
    // changes it.
    provisional: boolean;
}

interface PendingLoad {
    promise: Promise<void>;
    resolve: () => void;
    timer: ReturnType<typeof setTimeout>;
}

export type ArrivalListener = (id: string) => void;

// A document asked for before the canvas's cache exists: its text once it has arrived.
interface EarlyDocument {
    arrived: boolean;
    text: string | null;
}

const earlyDocuments = new Map<string, EarlyDocument>();

// Asks the host for the document of the capture the editor opens on while the editor mounts,
// so that the answer is there, or on its way, when the canvas loads it. Returns the detach.
export function askDocumentEarly(id: string, transport: DocumentTransport = runtimeTransport): () => void {
    if (!transport.hasHost() || earlyDocuments.has(id))
        return () => {};
    const early: EarlyDocument = { arrived: false, text: null };
    earlyDocuments.set(id, early);
    const stop = transport.onDocument((arrived, text) => {
        if (arrived !== id)
            return;
        early.arrived = true;
        early.text = text;
        stop();
    });
    transport.post({ a: 'doc', id });
    return () => {
        stop();
        if (earlyDocuments.get(id) === early)
            earlyDocuments.delete(id);
    };
}

// The page's documents by capture id, loaded once and pruned with the library.
export class DocumentCache {
    private readonly documents = observable.map<string, CachedDocument>({}, { deep: false });
    private readonly pending = new Map<string, PendingLoad>();
    private readonly arrivals = new Set<ArrivalListener>();

    constructor(
        private readonly entries: () => readonly EditorLibraryEntry[],
        private readonly transport: DocumentTransport = runtimeTransport,
        private readonly waitMs: number = DOCUMENT_WAIT_MS,
    ) {
        makeObservable<DocumentCache, 'store'>(this, {
            receive: action,
            retain: action,
            commit: action,
            undo: action,
            redo: action,
            addAsset: action,
            store: action,
        });
    }

    // Feeds every `document` event into the cache; returns the detach.
    attach(): () => void {
        return this.transport.onDocument((id, text) => this.receive(id, text));
    }

    // Called with the capture id when a document arrives for a capture that was opened empty
    // while waiting and has not been changed since, so the canvas can show it instead.
    onArrival(listener: ArrivalListener): () => void {
        this.arrivals.add(listener);
        return () => this.arrivals.delete(listener);
    }

    load(index: number): Promise<void> {
        const id = this.entries()[index]?.id;
        if (!id || this.documents.has(id))
            return Promise.resolve();
        const waiting = this.pending.get(id);
        if (waiting)
            return waiting.promise;
        if (!this.transport.hasHost()) {
            this.store(id, emptyDocument(), false);
            return Promise.resolve();
        }
        const early = earlyDocuments.get(id);
        earlyDocuments.delete(id);
        if (early?.arrived) {
            this.receive(id, early.text);
            return Promise.resolve();
        }
        let resolve: () => void = () => {};
        const promise = new Promise<void>((done) => {
            resolve = done;
        });
        const timer = setTimeout(() => {
            this.settle(id);
            if (!this.documents.has(id))
                this.store(id, emptyDocument(), true);
        }, this.waitMs);
        this.pending.set(id, { promise, resolve, timer });
        // One asked early is on its way, and this cache hears it too.
        if (!early)
            this.transport.post({ a: 'doc', id });
        return promise;
    }

    receive(id: string, text: string | null): void {
        const replaced = this.documents.get(id);
        this.store(id, normaliseDocument(text), false);
        this.settle(id);
        if (replaced?.provisional) {
            for (const listener of [...this.arrivals])
                listener(id);
        }
    }

    get(index: number): AnnotationDocument | undefined {
        return this.byId(this.entries()[index]?.id);
    }

    has(index: number): boolean {
        return this.get(index) !== undefined;
    }

    byId(id: string | undefined): AnnotationDocument | undefined {
        return id === undefined ? undefined : this.documents.get(id)?.document;
    }

    isProvisional(id: string): boolean {
        return this.documents.get(id)?.provisional ?? false;
    }

    retain(ids: Iterable<string>): void {
        const kept = new Set(ids);
        for (const id of [...this.documents.keys()]) {
            if (!kept.has(id))
                this.documents.delete(id);
        }
        for (const id of [...this.pending.keys()]) {
            if (!kept.has(id))
                this.settle(id);
        }
    }

    // Stores the snapshot as the capture's next state and persists it; false when it equals
    // the current snapshot or the document is not loaded.
    commit(id: string, snapshot: Snapshot): boolean {
        const cached = this.documents.get(id);
        const next = cached && commitSnapshot(cached.document, snapshot);
        if (!next)
            return false;
        this.store(id, next, false);
        this.persist(id);
        return true;
    }

    // Adds a sticker picture for the next commit to name; a commit keeps only the assets that
    // some snapshot names.
    addAsset(id: string, assetId: string, asset: StickerAsset): boolean {
        const cached = this.documents.get(id);
        if (!cached)
            return false;
        this.store(id, { ...cached.document, assets: { ...cached.document.assets, [assetId]: asset } }, cached.provisional);
        return true;
    }

    undo(id: string): AnnotationDocument | null {
        return this.move(id, undo);
    }

    redo(id: string): AnnotationDocument | null {
        return this.move(id, redo);
    }

    // Posts the document to the host; false when it is not loaded, was opened empty while
    // waiting and never changed, or no host listens.
    persist(id: string): boolean {
        const cached = this.documents.get(id);
        if (!cached || cached.provisional)
            return false;
        return this.transport.post({ a: 'persist', id, doc: documentText(cached.document) });
    }

    private move(id: string, step: (document: AnnotationDocument) => AnnotationDocument | null): AnnotationDocument | null {
        const cached = this.documents.get(id);
        const next = cached && step(cached.document);
        if (!next)
            return null;
        this.store(id, next, false);
        this.persist(id);
        return next;
    }

    private store(id: string, document: AnnotationDocument, provisional: boolean): void {
        this.documents.set(id, { document, provisional });
    }

    private settle(id: string): void {
        const waiting = this.pending.get(id);
        if (!waiting)
            return;
        clearTimeout(waiting.timer);
        this.pending.delete(id);
        waiting.resolve();
    }
}
