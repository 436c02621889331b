// Work that the page's first frame does not show and that would hold it up waits until that
// frame is on the screen: the web view's frames wait on the host's main thread, which answers
// such work there (the gallery's folder scan and the text index's reading of a large library),
// and drawing more than the frame shows only delays it.
let held = false;
let waiting: (() => void)[] = [];

// From now until `firstFrameShown`, `afterFirstFrame` keeps its work back. A page that never
// calls this (a test's) runs such work at once.
export function holdUntilFirstFrame(): void {
    held = true;
}

export function firstFrameShown(): void {
    held = false;
    const runs = waiting;
    waiting = [];
    runs.forEach((run) => run());
}

export function firstFrameHeld(): boolean {
    return held;
}

// Runs `run` once the first frame is on the screen, at once when it already is. Gives the
// cancel.
export function afterFirstFrame(run: () => void): () => void {
    if (!held) {
        run();
        return () => {};
    }
    const once = () => run();
    waiting.push(once);
    return () => {
        waiting = waiting.filter((other) => other !== once);
    };
}
