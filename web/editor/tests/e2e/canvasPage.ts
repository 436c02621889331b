import type { Page } from './browser';
import { installFakeHost } from './browser';

// The host's answers, by capture id: a stored document text, and for the picture either a URL
// (the test's checkerboard when "checkerboard"), an error text, or no answer at all.
export interface HostAnswers {
    documents?: Record<string, string>;
    pictures?: Record<string, { url: string } | { error: string } | 'silent'>;
    // Captures whose `doc` request the host never answers.
    silentDocuments?: string[];
}

export interface CaptureEntry {
    id: string;
    kind?: 'still' | 'video';
}

export interface CanvasOptions {
    startIndex?: number;
    experimental?: boolean;
    image?: { w: number; h: number };
}

export const IMAGE = { w: 400, h: 300 };

// Opens the canvas on a 900 × 700 area (so a 400 × 300 capture shows at its own size) with a
// host that answers `doc` and `image` as told.
export async function openCanvasPage(
    page: Page, origin: string, harness: string, entries: CaptureEntry[], answers: HostAnswers = {}, options: CanvasOptions = {},
): Promise<void> {
    await installFakeHost(page, null);
    await page.goto(`${origin}/harness.html`);
    await page.addScriptTag({ content: harness });
    await page.evaluate(async ({ entries, answers, image, startIndex, experimental }) => {
        const h = (window as any).velmoxCanvas;
        const root = document.querySelector<HTMLElement>('.velmoxEditor')!;
        root.innerHTML = '<div id="stageWrap" style="width:900px;height:700px;position:relative"><div id="frame"><video id="bgVideo"></video><div id="stage"></div></div></div>';
        // A checkerboard of 20-pixel squares, drawn here so the test shows its own input.
        const board = document.createElement('canvas');
        board.width = image.w;
        board.height = image.h;
        const context = board.getContext('2d')!;
        for (let y = 0; y < image.h; y += 20) {
            for (let x = 0; x < image.w; x += 20) {
                context.fillStyle = (x + y) % 40 === 0 ? '#202020' : '#e0e0e0';
                context.fillRect(x, y, 20, 20);
            }
        }
        const checkerboard = board.toDataURL('image/png');
        const deliver = (type: string, args: unknown[]) =>
            setTimeout(() => root.dispatchEvent(new CustomEvent('velmox:native', { detail: { v: 1, type, args } })), 5);
        (window as any).deliver = deliver;
        const handler = (window as any).webkit.messageHandlers.velmox;
        const post = handler.postMessage.bind(handler);
        handler.postMessage = (text: string) => {
            post(text);
            // Only requests are read: persisted documents can be large.
            if (!/^\{"a":"(doc|image)"/.test(text))
                return;
            const command = JSON.parse(text);
            if (command.a === 'doc' && !answers.silentDocuments?.includes(command.id))
                deliver('document', [command.id, answers.documents?.[command.id] ?? null]);
            if (command.a === 'image') {
                const answer = answers.pictures?.[command.id] ?? { url: 'checkerboard' };
                if (answer === 'silent')
                    return;
                if ('error' in answer)
                    deliver('image', [command.id, null, answer.error]);
                else
                    deliver('image', [command.id, answer.url === 'checkerboard' ? checkerboard : answer.url, null]);
            }
        };
        const library = entries.map((entry: { id: string; kind?: string }) => ({
            id: entry.id, file: '', w: image.w, h: image.h, when: entry.id, kind: entry.kind ?? 'still', displayName: entry.id,
            tags: [], favorite: false, retentionProtected: false,
        }));
        const record = { library, startIndex, gallery: false, fontFamilies: [], preferences: h.defaultPreferences() };
        h.mountEditorRuntime(root, record, 'native');
        const editor = new h.EditorState(record);
        editor.setExperimentalToolsEnabled(experimental);
        const canvas = new h.AnnotationCanvas(editor, {
            root, stageWrap: root.querySelector('#stageWrap'), stage: root.querySelector('#stage'), video: root.querySelector('#bgVideo'),
        });
        editor.attachCanvas(canvas);
        Object.assign(window, { editor, canvas });
        await canvas.start().catch(() => {});
    }, { entries, answers, image: options.image ?? IMAGE, startIndex: options.startIndex ?? 0, experimental: options.experimental ?? false });
}
