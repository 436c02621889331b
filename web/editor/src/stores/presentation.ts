import { action, makeObservable, observable } from 'mobx';
import { currentSnapshot } from '../model/annotationDocument';
import { appliedToImages, EVERY_IMAGE_HAS_IT, type PresentationCanvas, withCanvas } from '../model/presentation';
import type { DocumentCache } from './documentCache';
import type { EditorLibraryEntry } from '../model/bootstrap';

// The shown still's presentation canvas as the controls mirror it: null when it has none.
export class PresentationControls {
    canvas: PresentationCanvas | null = null;

    constructor() {
        makeObservable(this, { canvas: observable.ref, mirror: action });
    }

    mirror(canvas: PresentationCanvas | null): void {
        this.canvas = canvas;
    }
}

// Puts the canvas on every still of the library whose document the host has sent, and says how
// many changed. A still whose document did not arrive in time opened empty: committing the canvas
// to it would store a canvas-only document over its annotations, so it is left alone.
export async function applyCanvasToAll(cache: DocumentCache, library: readonly EditorLibraryEntry[], canvas: PresentationCanvas): Promise<string> {
    const stills = library.map((entry, index) => ({ entry, index })).filter(({ entry }) => entry.kind === 'still');
    await Promise.all(stills.map(({ index }) => cache.load(index)));
    let changed = 0;
    for (const { entry } of stills) {
        const document = cache.byId(entry.id);
        if (!document || cache.isProvisional(entry.id))
            continue;
        if (cache.commit(entry.id, withCanvas(currentSnapshot(document), canvas)))
            ++changed;
    }
    return changed === 0 ? EVERY_IMAGE_HAS_IT : appliedToImages(changed);
}
