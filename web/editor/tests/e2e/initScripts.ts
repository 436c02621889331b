// Scripts that a page of the WebDriver lane runs before its own, by the origin that serves it.
// WebDriver cannot add such scripts to a page, so the tests' page server writes them into every
// HTML page it serves, ahead of the page's own scripts.
const byOrigin = new Map<string, readonly string[]>();

export function setInitScripts(origin: string, scripts: readonly string[]): void {
    byOrigin.set(origin, scripts);
}

export function forgetInitScripts(scripts: readonly string[]): void {
    for (const [origin, list] of byOrigin) {
        if (list === scripts)
            byOrigin.delete(origin);
    }
}

// The page with the origin's scripts at the start of its head; a "</script" inside one is
// written so that it cannot end the element early.
export function withInitScripts(origin: string, html: string): string {
    const scripts = byOrigin.get(origin);
    if (!scripts || scripts.length === 0)
        return html;
    const elements = scripts.map((script) => `<script>${script.replace(/<\/(script)/gi, '<\\/$1')}</script>`).join('');
    const head = /<head[^>]*>/i.exec(html);
    const at = head ? head.index + head[0].length : (/<html[^>]*>/i.exec(html)?.[0].length ?? 0) + (/<html[^>]*>/i.exec(html)?.index ?? 0);
    return html.slice(0, at) + elements + html.slice(at);
}
