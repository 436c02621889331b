import type { EditorBootstrap } from '../model/bootstrap';
import { lazyPart } from './lazyPart';

// The dialogs, the settings screen, first-run setup, the palette and the key guide.
export const laterViews = lazyPart(() => import('./laterViews'));
// The gallery's view; its store starts with the editor, so no library change is missed.
export const galleryView = lazyPart(() => import('./gallery/Gallery'));

// The parts the page's first frame shows, loaded with the editor rather than after it.
export function loadFirstFrameParts(record: EditorBootstrap): void {
    if (record.gallery)
        void galleryView.load().catch(() => {});
    if (record.settings || (!record.onboardingCompleted && !record.demo))
        void laterViews.load().catch(() => {});
}

// Every part, once the first frame is on the screen.
export function loadLaterParts(): void {
    void laterViews.load().catch(() => {});
    void galleryView.load().catch(() => {});
}
