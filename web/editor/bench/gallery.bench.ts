// The gallery in Chromium on 10,000 captures whose thumbnails are small PNG files in a temporary
// library: the time until the first card shows its thumbnail, then the frame times of 5 s of
// continuous scrolling, against Chromium scrolling a static page of 10,000 plain cards of the
// same size. Target: scrolling at 60 fps (p95 frame ≤ 16.7 ms).
import { appendFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import type { Page } from 'playwright-core';
import { it } from 'vitest';
import { installAnsweringHost, launchChromium, servePage } from '../tests/e2e/browser';
import { entry, nativeRecord } from '../tests/e2e/records';

const CAPTURES = 10_000;
const ROUNDS = 3;
const SCROLL_MS = 5000;
const THUMBNAIL_HOST = 'http://thumbnails.velmox.test';
// Three rounds of opening and scrolling both pages take minutes on a busy machine.
const TIMEOUT_MS = 840_000;

function crc32(bytes: Buffer): number {
    let crc = ~0;
    for (const byte of bytes) {
        crc ^= byte;
        for (let k = 0; k < 8; k += 1)
            crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
    }
    return ~crc >>> 0;
}

// A 160 × 100 PNG of one colour, the size of a small thumbnail.
function thumbnailPng(shade: number): Buffer {
    const chunk = (type: string, data: Buffer) => {
        const body = Buffer.concat([Buffer.from(type), data]);
        const out = Buffer.alloc(body.length + 8);
        out.writeUInt32BE(data.length, 0);
        body.copy(out, 4);
        out.writeUInt32BE(crc32(body), body.length + 4);
        return out;
    };
    const [w, h] = [160, 100];
    const header = Buffer.alloc(13);
    header.writeUInt32BE(w, 0);
    header.writeUInt32BE(h, 4);
    header.set([8, 2, 0, 0, 0], 8);
    const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(w * 3, shade)]);
    const pixels = deflateSync(Buffer.concat(Array.from({ length: h }, () => row)));
    return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const p95 = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.95)];

function report(name: string, ours: number, peer: number): void {
    const line = `${name}\t${ours}\t${peer}\tms\n`;
    const out = process.env.VELMOX_BENCH_OUT;
    if (out)
        appendFileSync(out, line);
    else
        process.stdout.write(line);
}

// Frame intervals while the element scrolls down by a steady step each frame.
function scrollFrames(page: Page, selector: string): Promise<number[]> {
    return page.evaluate(([selector, duration]) => new Promise<number[]>((resolve) => {
        const scroller = document.querySelector<HTMLElement>(selector as string)!;
        scroller.scrollTop = 0;
        const frames: number[] = [];
        let last: number | null = null;
        let start: number | null = null;
        const tick = (now: number) => {
            if (last !== null)
                frames.push(now - last);
            last = now;
            start ??= now;
            scroller.scrollTop += 24;
            if (now - start < (duration as number))
                requestAnimationFrame(tick);
            else
                resolve(frames);
        };
        requestAnimationFrame(tick);
    }), [selector, SCROLL_MS] as const);
}

function floorPage(count: number): string {
    const cards = Array.from({ length: count }, (_, i) =>
        `<div class="card" style="transform:translate(${(i % 5) * 232}px,${Math.floor(i / 5) * 312}px)"><div class="thumb"></div><b>Capture ${i}</b><span>6 Mar 09:15</span><span>800 × 600</span></div>`).join('');
    return `<!doctype html><html><body style="margin:0"><style>
        #scroll{height:100vh;overflow-y:auto;position:relative}
        .card{position:absolute;width:220px;height:300px;box-sizing:border-box;border:1px solid #383838;border-radius:8px;background:#282828;color:#d8d8d8;padding:8px;display:flex;flex-direction:column;gap:4px;font:13px sans-serif}
        .thumb{height:150px;background:#181818;border-radius:6px}
    </style><div id="scroll"><div style="position:relative;height:${Math.ceil(count / 5) * 312}px">${cards}</div></div></body></html>`;
}

it('gallery on 10,000 captures', async () => {
    const library = mkdtempSync(join(tmpdir(), 'velmox-gallery-bench-'));
    const [browser, server] = await Promise.all([launchChromium(), servePage()]);
    try {
        for (let i = 0; i < CAPTURES; i += 1)
            writeFileSync(join(library, `${i}.png`), thumbnailPng(40 + (i % 160)));
        const entries = Array.from({ length: CAPTURES }, (_, i) => ({ ...entry(`cap-${i}`, '6 Mar 09:15'), thumbnail: `${THUMBNAIL_HOST}/${i}.png` }));
        const record = nativeRecord({ gallery: true, library: entries, searchIndex: { indexed: CAPTURES, pending: 0, applications: ['Terminal'], tags: [] } });
        const ours = { open: [] as number[], frames: [] as number[] };
        const floor = { open: [] as number[], frames: [] as number[] };
        for (let round = 0; round < ROUNDS; round += 1) {
            const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
            await context.route(`${THUMBNAIL_HOST}/**`, (route) => route.fulfill({
                contentType: 'image/png', body: readFileSync(join(library, new URL(route.request().url()).pathname.slice(1))),
            }));
            const page = await context.newPage();
            await installAnsweringHost(page, record);
            await page.addInitScript(() => {
                (window as any).webkit.messageHandlers.velmox.postMessage = () => {};
            });
            const start = Date.now();
            await page.goto(`${server.origin}/editor.html`);
            await page.waitForFunction(() => (document.querySelector('[data-open-card] img') as HTMLImageElement | null)?.complete === true);
            ours.open.push(Date.now() - start);
            ours.frames.push(...await scrollFrames(page, '[data-gallery-scroll]'));
            await context.close();

            const plain = await browser.newPage({ viewport: { width: 1200, height: 900 } });
            const floorStart = Date.now();
            await plain.setContent(floorPage(CAPTURES));
            floor.open.push(Date.now() - floorStart);
            floor.frames.push(...await scrollFrames(plain, '#scroll'));
            await plain.close();
        }
        report('gallery 10k: open', median(ours.open), median(floor.open));
        report('gallery 10k: scroll frame p95', p95(ours.frames), p95(floor.frames));
    } finally {
        await browser.close();
        await server.close();
        rmSync(library, { recursive: true, force: true });
    }
}, TIMEOUT_MS);
