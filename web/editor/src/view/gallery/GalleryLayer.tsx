import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import { dispatchAction, executeAction } from '../../commands/actions';
import type { FrameState } from '../../stores/frame';
import { GalleryStore } from '../../stores/gallery';
import { bootstrapRecord, rootElement } from '../../stores/runtime';
import { usePart } from '../lazyPart';
import { galleryView } from '../parts';

// The gallery over the editor. Its store lives as long as the frame, so the library it shows
// follows every change made while it is closed.
export const GalleryLayer = observer(function GalleryLayer({ frame }: { frame: FrameState }) {
    const [store] = useState(() => new GalleryStore({
        run: (action) => dispatchAction(action),
        open: (id) => {
            frame.setGalleryOpen(false);
            // The focused card leaves with the gallery, and keys on the bare page would never reach
            // the editor root's dispatcher.
            requestAnimationFrame(() => {
                if (document.activeElement === null || document.activeElement === document.body)
                    rootElement().focus();
            });
            executeAction(frame, `capture:open:${id}`);
        },
    }));
    useEffect(() => store.start(), [store]);
    const view = usePart(galleryView, frame.galleryOpen);
    if (!frame.galleryOpen || !view)
        return null;
    const { Gallery } = view;
    // Closing goes back to the capture the editor stood on, which a gallery opened at start has
    // not shown yet.
    const { library } = bootstrapRecord();
    const back = library[frame.currentCapture] ?? library[0];
    const close = back ? () => store.openCapture(back.id) : null;
    return <Gallery store={store} onClose={close} />;
});
