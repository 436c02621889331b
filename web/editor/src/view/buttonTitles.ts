function titleFor(button: HTMLButtonElement): string {
    const text = button.getAttribute('aria-label') ?? button.textContent ?? '';
    return text.replace(/\s+/g, ' ').trim();
}

function giveTitles(scope: ParentNode): void {
    for (const button of scope.querySelectorAll<HTMLButtonElement>('button:not([title])')) {
        const title = titleFor(button);
        if (title)
            button.title = title;
    }
}

// Gives every button under the root that has no title its label as one, now and as buttons
// appear. Returns the function that stops watching.
export function watchButtonTitles(root: HTMLElement): () => void {
    giveTitles(root);
    const observer = new MutationObserver((records) => {
        for (const record of records) {
            for (const node of record.addedNodes) {
                if (node instanceof HTMLButtonElement && !node.hasAttribute('title'))
                    giveTitles(node.parentElement ?? root);
                else if (node instanceof Element)
                    giveTitles(node);
            }
        }
    });
    observer.observe(root, { childList: true, subtree: true });
    return () => observer.disconnect();
}
