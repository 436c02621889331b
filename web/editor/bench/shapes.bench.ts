// 500 annotations on the canvas in Chromium: rebuilding them from a snapshot, a 60-step drag
// of one and the commit after it, against plain Konva dragging one of 500 rectangles. Each
// figure is the median of several rounds; drag steps are timed as the frame work they cause
// (moving the node, the selection chrome, a synchronous redraw). Targets: drag steps at 60 fps
// (p95 ≤ 16.7 ms) and a commit within one frame.
import { appendFileSync } from 'node:fs';
import { it } from 'vitest';
import type { AnnotationRecord } from '../src/model/annotationDocument';
import { bundledHarness, launchChromium, servePage } from '../tests/e2e/browser';
import { openCanvasPage } from '../tests/e2e/canvasPage';

const ROUNDS = 5;
const SIZE = { w: 1600, h: 1000 };

// 500 records of every kind but stickers, 20 of them redactions, spread over the canvas.
function mixedRecords(): AnnotationRecord[] {
    const kinds = ['arrow', 'rect', 'ellipse', 'line', 'pen', 'highlight', 'number', 'text', 'emoji'];
    const records: AnnotationRecord[] = [];
    for (let i = 0; i < 500; i += 1) {
        const x = 20 + ((i * 97) % (SIZE.w - 200));
        const y = 20 + ((i * 61) % (SIZE.h - 150));
        if (i % 25 === 0) {
            records.push({ t: 'obscure', x, y, w: 80, h: 40, style: ['pixelate', 'blur', 'solid', 'mosaic'][i % 4], cx: x, cy: y });
            continue;
        }
        const kind = kinds[i % kinds.length];
        const common = { c: '#ff453a', sw: 4 };
        const byKind: Record<string, AnnotationRecord> = {
            arrow: { t: 'arrow', p: [x, y, x + 120, y + 60], c: '#ff453a', k: 1 },
            rect: { t: 'rect', x, y, w: 100, h: 60, ...common, r: 0 },
            ellipse: { t: 'ellipse', x, y, rx: 50, ry: 30, ...common, r: 0 },
            line: { t: 'line', x: 0, y: 0, pts: [x, y, x + 100, y + 40], ...common, sx: 1, sy: 1 },
            pen: { t: 'pen', x: 0, y: 0, pts: Array.from({ length: 40 }, (_, k) => (k % 2 === 0 ? x + k * 3 : y + Math.sin(k) * 20)), ...common, sx: 1, sy: 1 },
            highlight: { t: 'highlight', x: 0, y: 0, pts: [x, y, x + 140, y], c: '#ffcc00', sw: 20, sx: 1, sy: 1 },
            number: { t: 'number', x, y, n: i, c: '#2563eb', rad: 28 },
            text: { t: 'text', x, y, s: `Step ${i}: look here`, w: 160, h: 0, c: '#ffffff', fs: 18, f: 'Helvetica', v: 'plain', r: 0 },
            emoji: { t: 'emoji', x, y, s: '🎯', fs: 48, sx: 1, sy: 1, r: 0 },
        };
        records.push(byKind[kind]);
    }
    return records;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function report(name: string, ours: number, peer: number): void {
    const out = process.env.VELMOX_BENCH_OUT;
    const line = `${name}\t${ours}\t${peer}\tms\n`;
    if (out)
        appendFileSync(out, line);
    else
        process.stdout.write(line);
}

it('500 shapes', async () => {
    const [browser, server, harness] = await Promise.all([launchChromium(), servePage(), bundledHarness('canvasHarness.ts')]);
    try {
        const page = await (await browser.newContext({ viewport: { width: 1700, height: 1100 } })).newPage();
        const stored = JSON.stringify({ v: 6, history: [mixedRecords()], cursor: 0, assets: {} });
        await openCanvasPage(page, server.origin, harness, [{ id: 'a' }], { documents: { a: stored } }, { image: SIZE });
        // The test host keeps every posted text; the editor's host hands each on and keeps none,
        // so from here on posts go nowhere and cost what handing them over costs.
        await page.evaluate(() => {
            (window as any).webkit.messageHandlers.velmox.postMessage = () => {};
        });
        // The drawing each frame does while a real pointer drags: every layer's draws in one
        // animation frame, summed.
        const timeDraws = () => page.evaluate(() => {
            const layer = (window as any).velmoxKonva.Layer.prototype;
            if (layer.timedDraw)
                return;
            const frames: number[] = [];
            let current = 0;
            (window as any).drawTimes = frames;
            const draw = layer.draw;
            layer.timedDraw = true;
            layer.draw = function timed(this: unknown) {
                const start = performance.now();
                draw.call(this);
                current += performance.now() - start;
                return this;
            };
            const tick = () => {
                if (current > 0)
                    frames.push(current);
                current = 0;
                requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
        });
        const dragTimes = async (from: { x: number; y: number }) => {
            await page.evaluate(() => new Promise(requestAnimationFrame));
            await page.evaluate(() => (window as any).drawTimes.splice(0));
            const stage = await page.locator('#stage, #floor').first().boundingBox();
            await page.mouse.move(stage!.x + from.x, stage!.y + from.y);
            await page.mouse.down();
            for (let step = 1; step <= 60; step += 1)
                await page.mouse.move(stage!.x + from.x + step * 3, stage!.y + from.y + step * 2);
            await page.mouse.up();
            await page.evaluate(() => new Promise(requestAnimationFrame));
            return page.evaluate(() => (window as any).drawTimes.slice() as number[]);
        };

        const ours = { rebuild: [] as number[], steps: [] as number[], commits: [] as number[] };
        await page.evaluate(() => (window as any).editor.chooseTool('select'));
        await timeDraws();
        for (let round = 0; round < ROUNDS; round += 1) {
            ours.rebuild.push(await page.evaluate(() => {
                const start = performance.now();
                (window as any).canvas.buildLayer();
                (window as any).canvas.scene.stage.draw();
                return performance.now() - start;
            }));
            // The first rectangle, at (117, 81): its top edge is under the pointer.
            ours.steps.push(...await dragTimes({ x: 117 + 50, y: 81 }));
            ours.commits.push(await page.evaluate(() => {
                const canvas = (window as any).canvas;
                canvas.scene.nodes().find((node: any) => node.getAttr('t') === 'rect').move({ x: 1, y: 0 });
                const start = performance.now();
                canvas.commit();
                return performance.now() - start;
            }));
        }

        await page.evaluate(() => {
            const Konva = (window as any).velmoxKonva;
            const holder = document.createElement('div');
            holder.id = 'floor';
            document.querySelector('.velmoxEditor')!.replaceChildren(holder);
            (window as any).floor = { Konva, holder };
        });
        const floor = { rebuild: [] as number[], steps: [] as number[], commits: [] as number[] };
        for (let round = 0; round < ROUNDS; round += 1) {
            floor.rebuild.push(await page.evaluate(() => {
                const { Konva, holder } = (window as any).floor;
                (window as any).floor.stage?.destroy();
                const start = performance.now();
                const stage = new Konva.Stage({ container: holder, width: 1600, height: 1000 });
                const layer = new Konva.Layer();
                stage.add(layer);
                for (let i = 0; i < 500; i += 1)
                    layer.add(new Konva.Rect({ x: 20 + ((i * 97) % 1400), y: 20 + ((i * 61) % 850), width: 100, height: 60, stroke: '#ff453a', strokeWidth: 4, draggable: true }));
                stage.draw();
                Object.assign((window as any).floor, { stage, layer });
                return performance.now() - start;
            }));
            floor.steps.push(...await dragTimes({ x: 20 + 50, y: 20 }));
            floor.commits.push(await page.evaluate(() => {
                const start = performance.now();
                JSON.stringify((window as any).floor.layer.getChildren().map((child: any) => child.getAttrs()));
                return performance.now() - start;
            }));
        }
        const p95 = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.95)];
        report('500 shapes: rebuild', median(ours.rebuild), median(floor.rebuild));
        report('500 shapes: drag step p95', p95(ours.steps), p95(floor.steps));
        report('500 shapes: commit', median(ours.commits), median(floor.commits));
    } finally {
        await browser.close();
        await server.close();
    }
});
