// Decodes sticker pictures; an export first waits until every decode started so far is done,
// so no sticker is missing from the saved image.
export class PictureLoader {
    private readonly pending = new Set<Promise<HTMLImageElement | null>>();

    // Resolves to the decoded picture, or null when it cannot be decoded.
    load(source: string): Promise<HTMLImageElement | null> {
        const picture = new Image();
        const decoded = new Promise<HTMLImageElement | null>((resolve) => {
            picture.onload = () => resolve(picture);
            picture.onerror = () => resolve(null);
        });
        this.pending.add(decoded);
        void decoded.then(() => this.pending.delete(decoded));
        picture.src = source;
        return decoded;
    }

    async settled(): Promise<void> {
        while (this.pending.size > 0)
            await Promise.all([...this.pending]);
    }
}
