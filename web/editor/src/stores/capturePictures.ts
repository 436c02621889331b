import type { EditorLibraryEntry } from '../model/bootstrap';
import type { NativeCommand } from '../protocol/messages';
import { hasNativeHost, hostWindow, onNativeEvent, postNativeCommand } from './runtime';

export const PICTURE_WAIT_MS = 5000;
export const PLACEHOLDER_SIZE = { w: 1200, h: 760 } as const;

export const pictureFailures = {
    load: 'could not load capture',
    decode: 'could not decode capture',
    timeout: 'host did not return the capture',
    libraryChanged: 'capture library changed',
    missing: 'capture is no longer in the library',
} as const;

export interface PictureTransport {
    hasHost(): boolean;
    post(command: NativeCommand): boolean;
    onImage(handler: (id: string, url: string | null, error: string | null) => void): () => void;
    // Where the view reads the capture's file itself, when the host serves it so.
    servedUrl?(id: string): string | null;
}

interface HandlersWindow {
    webkit?: { messageHandlers?: Record<string, unknown> };
}

// A host that waits for the page's first frame also serves the captures' files to the view.
export function servedPictureUrl(id: string, view: Window = hostWindow()): string | null {
    const handlers = (view as unknown as HandlersWindow).webkit?.messageHandlers;
    return handlers?.velmoxFirstFrame ? `velmox-picture://capture/${encodeURIComponent(id)}` : null;
}

export const runtimePictureTransport: PictureTransport = {
    hasHost: hasNativeHost,
    post: postNativeCommand,
    onImage: (handler) => onNativeEvent('image', handler),
    servedUrl: servedPictureUrl,
};

interface PendingPicture {
    promise: Promise<HTMLImageElement>;
    resolve: (url: string) => void;
    reject: (error: Error) => void;
    timer: ReturnType<typeof setTimeout>;
}

// Pictures read before the editor mounted, by address; the first decode of the address takes it.
const earlyPictures = new Map<string, Promise<HTMLImageElement>>();

// Starts reading and decoding a picture from another origin now, so that the editor finds it
// ready when it asks for it.
export function readPictureEarly(url: string): void {
    if (earlyPictures.has(url))
        return;
    const picture = decodePicture(url, true);
    // A picture the editor never asks for is no failure of the page.
    picture.catch(() => {});
    earlyPictures.set(url, picture);
}

// A picture from another origin is asked for without credentials, so that a canvas it is drawn
// on can still be exported.
export function decodePicture(url: string, otherOrigin = false): Promise<HTMLImageElement> {
    const early = otherOrigin ? earlyPictures.get(url) : undefined;
    if (early) {
        earlyPictures.delete(url);
        return early;
    }
    const picture = new Image();
    if (otherOrigin)
        picture.crossOrigin = 'anonymous';
    picture.src = url;
    return picture.decode().then(() => picture, () => {
        throw new Error(pictureFailures.decode);
    });
}

// Drawn when the page runs without the host and the entry names no file, so a preview still
// has something to draw on.
export function placeholderPicture(): HTMLCanvasElement {
    const canvas = document.createElement('canvas');
    canvas.width = PLACEHOLDER_SIZE.w;
    canvas.height = PLACEHOLDER_SIZE.h;
    const context = canvas.getContext('2d')!;
    const gradient = context.createLinearGradient(0, 0, canvas.width, canvas.height);
    gradient.addColorStop(0, '#1f2937');
    gradient.addColorStop(1, '#111827');
    context.fillStyle = gradient;
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = '#f9fafb';
    context.textAlign = 'center';
    context.font = '600 44px sans-serif';
    context.fillText('Velmox editor', canvas.width / 2, canvas.height / 2 - 20);
    context.fillStyle = '#9ca3af';
    context.font = '24px sans-serif';
    context.fillText('The native bridge is disconnected.', canvas.width / 2, canvas.height / 2 + 28);
    return canvas;
}

// The pictures of still captures, asked of the host one id at a time.
export class CapturePictures {
    private readonly pending = new Map<string, PendingPicture>();

    constructor(private readonly transport: PictureTransport = runtimePictureTransport, private readonly waitMs = PICTURE_WAIT_MS) {}

    attach(): () => void {
        return this.transport.onImage((id, url, error) => this.receive(id, url, error));
    }

    // Rejects with one of the failure texts, or the host's own error text.
    request(entry: EditorLibraryEntry | undefined): Promise<CanvasImageSource> {
        if (!entry)
            return Promise.reject(new Error(pictureFailures.missing));
        if (!this.transport.hasHost()) {
            if (!entry.file)
                return Promise.resolve(placeholderPicture());
            return decodePicture(entry.file);
        }
        // Read straight from the file, which spares the host a copy of it in a script; asked of
        // the host when that fails, so that its failure text is the one shown.
        const served = this.transport.servedUrl?.(entry.id);
        if (served)
            return decodePicture(served, true).catch(() => this.ask(entry));
        return this.ask(entry);
    }

    private ask(entry: EditorLibraryEntry): Promise<CanvasImageSource> {
        const waiting = this.pending.get(entry.id);
        if (waiting)
            return waiting.promise;
        let resolve: (url: string) => void = () => {};
        let reject: (error: Error) => void = () => {};
        const answered = new Promise<string>((done, failed) => {
            resolve = done;
            reject = failed;
        });
        const promise = answered.then(decodePicture);
        const timer = setTimeout(() => this.settle(entry.id, new Error(pictureFailures.timeout)), this.waitMs);
        this.pending.set(entry.id, { promise, resolve, reject, timer });
        this.transport.post({ a: 'image', id: entry.id });
        return promise;
    }

    // Requests of captures that left the library fail at once.
    retain(ids: Iterable<string>): void {
        const kept = new Set(ids);
        for (const id of [...this.pending.keys()]) {
            if (!kept.has(id))
                this.settle(id, new Error(pictureFailures.libraryChanged));
        }
    }

    private receive(id: string, url: string | null, error: string | null): void {
        if (error)
            this.settle(id, new Error(error));
        else if (!url)
            this.settle(id, new Error(pictureFailures.load));
        else
            this.settle(id, url);
    }

    private settle(id: string, outcome: string | Error): void {
        const waiting = this.pending.get(id);
        if (!waiting)
            return;
        clearTimeout(waiting.timer);
        this.pending.delete(id);
        if (outcome instanceof Error)
            waiting.reject(outcome);
        else
            waiting.resolve(outcome);
    }
}
