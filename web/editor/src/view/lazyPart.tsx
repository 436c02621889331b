import { type ComponentType, useEffect, useSyncExternalStore } from 'react';

// A part of the page that its first frame does not show (dialogs, the settings screen, the
// gallery when the editor opens on a capture): its code is compiled and run only once it is
// asked for, so the web view spends nothing on it before the first frame. A view of the part
// shows nothing until its code has arrived, and then appears with the state of the moment, so a
// command that opens it early waits for it rather than failing.
export interface LazyPart<M> {
    // Starts loading the part, once; resolves with it.
    load(): Promise<M>;
    // The part when it has loaded.
    current(): M | null;
    subscribe(listener: () => void): () => void;
}

export function lazyPart<M>(importer: () => Promise<M>): LazyPart<M> {
    let loaded: M | null = null;
    let loading: Promise<M> | null = null;
    const listeners = new Set<() => void>();
    return {
        load() {
            loading ??= importer().then((part) => {
                loaded = part;
                for (const listener of [...listeners])
                    listener();
                return part;
            }, (error: unknown) => {
                // A later ask tries again.
                loading = null;
                console.error('Velmox editor part failed to load', error);
                throw error;
            });
            return loading;
        },
        current: () => loaded,
        subscribe(listener) {
            listeners.add(listener);
            return () => listeners.delete(listener);
        },
    };
}

// The part once it has loaded, else null; `needed` starts loading it now.
export function usePart<M>(part: LazyPart<M>, needed: boolean): M | null {
    const loaded = useSyncExternalStore(part.subscribe, part.current);
    useEffect(() => {
        if (needed && !loaded)
            part.load().catch(() => {});
    }, [part, needed, loaded]);
    return loaded;
}

interface LaterProps<M, P> {
    part: LazyPart<M>;
    view: (part: M) => ComponentType<P>;
    // Whether the view shows something now, so the part must load at once.
    needed: boolean;
    props: P;
}

// One view of a lazy part.
export function Later<M, P extends object>({ part, view, needed, props }: LaterProps<M, P>) {
    const loaded = usePart(part, needed);
    if (!loaded)
        return null;
    const View = view(loaded);
    return <View {...props} />;
}
