import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from './browser';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { EditorLibraryEntry } from '../../src/model/bootstrap';
import { fillTemplate } from '../../src/protocol/fakeHost';
import { bundledHarness, hostScripts, installAnsweringHost, type PageServer, pageSession } from './browser';
import { openCanvasPage } from './canvasPage';
import { entry, nativeRecord } from './records';

// Real movies, made here: a half-second one and a four-second one, each with a pointer track.
const library = mkdtempSync(join(tmpdir(), 'velmox-timeline-'));
const session = pageSession(library);
let server: PageServer;
let page: Page;
let harness: string;

function makeMovie(name: string, seconds: number): void {
    execFileSync('ffmpeg', [
        '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=320x240:rate=30:duration=${seconds}`,
        '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', join(library, `${name}.mp4`),
    ]);
}

const TRACK = JSON.stringify({
    v: 1,
    events: [{ t: 0, x: 100, y: 80, k: 'move' }, { t: 2, x: 300, y: 200, k: 'move' }, { t: 2, x: 300, y: 200, k: 'down' }],
});
const EMPTY_TRACK = '{"v":1,"events":[]}';

beforeAll(async () => {
    makeMovie('short', 0.5);
    makeMovie('long', 4);
    writeFileSync(join(library, 'long.pointer.json'), TRACK);
    harness = await bundledHarness('canvasHarness.ts');
});

afterAll(() => rmSync(library, { recursive: true, force: true }));

beforeEach(() => {
    ({ server, page } = session);
});

function recording(id: string, movie: string): EditorLibraryEntry {
    return { ...entry(id, id), kind: 'video', file: `${movie}.mp4`, w: 320, h: 240 };
}

// The editor page with a host that also answers `pointer` with the track given for each id.
async function openRecordings(entries: EditorLibraryEntry[], tracks: Record<string, string | null>, startsOnRecording = true): Promise<void> {
    await installAnsweringHost(page, nativeRecord({ library: entries }));
    const deliver = fillTemplate(hostScripts.event, 'envelope');
    await page.addInitScript({
        content: `(() => {
            const handler = window.webkit.messageHandlers.velmox;
            const post = handler.postMessage.bind(handler);
            const tracks = ${JSON.stringify(tracks)};
            handler.postMessage = (body) => {
                post(body);
                const asked = /^\\{"a":"pointer","id":"([^"]*)"/.exec(String(body));
                if (asked)
                    setTimeout(() => { const envelope = { v: 1, type: 'pointer', args: [asked[1], tracks[asked[1]] ?? null] }; ${deliver} }, 0);
            };
        })();`,
    });
    await page.goto(`${server.origin}/editor.html`);
    if (startsOnRecording)
        await loaded();
}

async function duration(): Promise<number> {
    return Number(await page.locator('#timeline').getAttribute('aria-valuemax'));
}

async function loaded(): Promise<void> {
    await expect.poll(duration, { timeout: 15000 }).toBeGreaterThan(0.4);
    // The page gives its editor the focus in the animation frame after the editor mounts, and on a
    // busy machine the movie's length can arrive first; a focus the test gives before that frame
    // would be taken back.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

async function now(): Promise<number> {
    return Number(await page.locator('#timeline').getAttribute('aria-valuenow'));
}

// Presses the timeline where time t lies.
async function pressAt(t: number): Promise<void> {
    const box = (await page.locator('#timeline').boundingBox())!;
    await page.mouse.click(box.x + (box.width * t) / (await duration()), box.y + box.height / 2);
    await expect.poll(now).toBeCloseTo(t, 2);
}

async function keys(...names: string[]): Promise<void> {
    await page.locator('#timeline').focus();
    for (const name of names)
        await page.keyboard.press(name);
}

async function toast(): Promise<string | null> {
    return page.locator('#toast').textContent();
}

async function leftPercent(id: string): Promise<number> {
    return page.locator(`#${id}`).evaluate((element) => parseFloat((element as HTMLElement).style.left));
}

// Removes [1, 2] of the four-second movie with the timeline's keys.
async function removeOneToTwo(): Promise<void> {
    await keys('Home', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight');
    await page.locator('#cutStart').click();
    await keys('Shift+ArrowRight');
    await page.locator('#cutEnd').click();
    await keys('Delete');
    expect(await toast()).toBe('Selected time removed from the export.');
}

describe('trims and cuts on real movies', () => {
    it('keeps 0.2 s after in when setting out, and refuses an in point that leaves too little after a cut', async () => {
        await openRecordings([recording('short', 'short')], { short: EMPTY_TRACK });
        const d = await duration();
        expect(d).toBeCloseTo(0.5, 1);
        await pressAt(0.1);
        await page.locator('#setOut').click();
        expect(await leftPercent('outH')).toBeCloseTo((0.2 / d) * 100, 1);

        // Back to the whole movie, then 0.2 to 0.45 s removed.
        await page.locator('#outH').dragTo(page.locator('#timeline'), { targetPosition: { x: (await page.locator('#timeline').boundingBox())!.width - 1, y: 5 } });
        await expect.poll(() => leftPercent('outH')).toBeGreaterThan(99);
        await pressAt(0.2);
        await page.locator('#cutStart').click();
        expect(await toast()).toBe('Cut start marked. Move the playhead and mark the cut end.');
        await pressAt(0.45);
        await page.locator('#cutEnd').click();
        expect(await page.locator('#cutEnd').textContent()).toMatch(/^End 0\.[45]s$/);
        await page.locator('#removeSegment').click();
        expect(await page.locator('.deletedSegment').count()).toBe(1);
        await page.locator('#setIn').click();
        expect(await toast()).toBe('That trim would leave no playable time.');
        expect(await leftPercent('inH')).toBe(0);
    });

    it('refuses a cut shorter than 0.2 s, and cannot remove time already removed', async () => {
        await openRecordings([recording('long', 'long')], { long: TRACK });
        await pressAt(0.5);
        await page.locator('#cutStart').click();
        await pressAt(0.65);
        await page.locator('#cutEnd').click();
        expect(await toast()).toBe('Move at least 0.2 seconds past the cut start.');
        expect(await page.locator('#removeSegment').isDisabled()).toBe(true);
        expect(await page.locator('#cutSelection').isHidden()).toBe(true);

        await removeOneToTwo();
        expect(await page.locator('#vstatus').textContent()).toBe('3.0s · 1 cut · 0 annotations');
        expect(await page.locator('#restoreSegments').isDisabled()).toBe(false);
        // From the out point back to 2, then into the cut, which lands on its start.
        await keys('End', 'Shift+ArrowLeft', 'Shift+ArrowLeft');
        expect(await now()).toBe(2);
        await page.locator('#cutEnd').click();
        expect(await toast()).toBe('Mark the cut start first.');
        await keys('Shift+ArrowLeft');
        expect(await now()).toBe(1);
        await page.locator('#cutStart').click();
        expect(await page.locator('#cutSelection').isVisible()).toBe(true);
        expect(await page.locator('#removeSegment').isDisabled()).toBe(true);

        await page.locator('#restoreSegments').click();
        expect(await toast()).toBe('Removed time restored.');
        expect(await page.locator('.deletedSegment').count()).toBe(0);
    });
});

describe('playback', () => {
    it('skips removed time while playing', async () => {
        await openRecordings([recording('long', 'long')], { long: TRACK });
        await removeOneToTwo();
        await keys('Home', 'ArrowRight', 'ArrowRight', 'ArrowRight');
        const watching = page.evaluate(() => new Promise<number[]>((resolve) => {
            const video = document.querySelector<HTMLVideoElement>('#bgVideo')!;
            const seen: number[] = [];
            const started = performance.now();
            const look = () => {
                seen.push(video.currentTime);
                if (video.currentTime > 2.3 || performance.now() - started > 8000)
                    resolve(seen);
                else
                    requestAnimationFrame(look);
            };
            look();
        }));
        await page.locator('#vplay').click();
        const seen = await watching;
        expect(Math.max(...seen)).toBeGreaterThan(2.3);
        // The watcher may look in a frame before the page does, so one late frame of the cut can be
        // seen on a machine busy enough to stall a few hundred milliseconds; never more than that.
        expect(seen.filter((t) => t > 1.3 && t < 1.95).length).toBeLessThanOrEqual(1);
        await page.locator('#vplay').click();
    });

    it('stops at the out point and goes back to the in point', async () => {
        await openRecordings([recording('long', 'long')], { long: TRACK });
        // The trim and play commands' own keys, which reach the bar's buttons.
        await keys('Home', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'Shift+I');
        await expect.poll(() => leftPercent('inH')).toBeCloseTo(25, 0);
        await keys('End', 'Shift+ArrowLeft', 'Shift+O');
        await expect.poll(() => leftPercent('outH')).toBeCloseTo(75, 0);
        await keys('ArrowLeft');
        expect(await now()).toBe(2.75);
        await keys('Space');
        await expect.poll(now, { timeout: 10000 }).toBe(1);
        expect(await page.locator('#vplay').textContent()).toBe('▶');
        expect(await page.locator('#bgVideo').evaluate((video) => (video as HTMLVideoElement).paused)).toBe(true);
        expect(await page.locator('#vnow').textContent()).toBe('0:01');
    });
});

describe('export options', () => {
    it('disable the cursor without pointer events and stay as chosen across captures', async () => {
        await openRecordings([recording('with-track', 'long'), recording('without-track', 'short')], { 'with-track': TRACK, 'without-track': EMPTY_TRACK });
        await page.getByText('Export options').click();
        await expect.poll(() => page.locator('#curFollow').isEnabled()).toBe(true);
        await page.locator('#curFollow').selectOption('spotlight');
        await page.locator('#vformat').selectOption('gif');
        await page.locator('#vgray').check();

        await page.locator('#prev').click();
        await expect.poll(duration).toBeLessThan(1);
        await expect.poll(() => page.locator('#curFollow').inputValue()).toBe('off');
        for (const id of ['curFollow', 'curBeacon', 'curSize', 'curColour'])
            expect(await page.locator(`#${id}`).isDisabled(), id).toBe(true);
        expect(await page.locator('#vformat').inputValue()).toBe('gif');
        expect(await page.locator('#vgray').isChecked()).toBe(true);
    });
});

describe('the video bar', () => {
    it('comes with its controls for a recording shown after a still, takes their commands at once, and hides for the still', async () => {
        await openRecordings([entry('still', 'still'), recording('rec', 'long')], { rec: TRACK }, false);
        await page.locator('main[aria-label="Editor"]:not([aria-busy])').waitFor();
        const bar = page.locator('section.videoBar');
        expect(await bar.isVisible()).toBe(false);
        // Add timed annotation (Shift-A) pressed in the frame that replaces the still with the
        // recording, before the page has rendered the change.
        await page.evaluate(() => new Promise<void>((resolve) => {
            document.querySelector<HTMLButtonElement>('#prev')!.click();
            requestAnimationFrame(() => {
                document.querySelector('.velmoxEditor')!.dispatchEvent(new KeyboardEvent('keydown', {
                    key: 'A', code: 'KeyA', shiftKey: true, bubbles: true, cancelable: true,
                }));
                resolve();
            });
        }));
        await loaded();
        expect(await bar.isVisible()).toBe(true);
        expect(await page.locator('#clipDur').inputValue()).toMatch(/^\d+\.\d$/);
        await page.locator('#next').click();
        await expect.poll(() => bar.isVisible()).toBe(false);
    });
});

describe('timed annotations and the cursor preview', () => {
    // A recording without a movie stands as 12 s behind its poster.
    async function openTimelineCanvas(): Promise<void> {
        await openCanvasPage(page, server.origin, harness, [{ id: 'rec', kind: 'video' }]);
        await expect.poll(() => page.evaluate(() => (window as any).editor.timeline.duration)).toBe(12);
    }

    async function drawRect(from: [number, number], to: [number, number]): Promise<void> {
        const box = (await page.locator('#stage').boundingBox())!;
        await page.mouse.move(box.x + from[0], box.y + from[1]);
        await page.mouse.down();
        await page.mouse.move(box.x + to[0], box.y + to[1], { steps: 4 });
        await page.mouse.up();
    }

    const visibleAt = (t: number) => page.evaluate((time) => {
        const { editor, velmoxKonva } = window as any;
        editor.timeline.seek(time);
        const layer = velmoxKonva.stages[0].getLayers()[1];
        return layer.getChildren((node: any) => typeof node.getAttr('t') === 'string').map((node: any) => node.visible());
    }, t);

    it('shows an annotation drawn without a range throughout, and gives a new one the selected range', async () => {
        await openTimelineCanvas();
        await page.evaluate(() => (window as any).editor.chooseTool('rect'));
        await drawRect([20, 20], [120, 100]);
        for (const t of [0, 6, 11.9])
            expect(await visibleAt(t)).toEqual([true]);

        await page.evaluate(() => {
            const { timeline } = (window as any).editor;
            timeline.seek(4);
            timeline.addClip();
        });
        await drawRect([200, 20], [300, 100]);
        const state = await page.evaluate(() => {
            const { editor, canvas } = window as any;
            const document = canvas.cache.byId('rec');
            return { ranges: editor.timeline.ranges, status: editor.timeline.status, records: document.history[document.cursor] };
        });
        expect(state.ranges).toEqual([{ t0: 4, t1: 7 }]);
        expect(state.status).toBe('12.0s · 0 cuts · 1 annotation');
        expect(state.records.map((record: any) => [record.t0, record.t1])).toEqual([[undefined, undefined], [4, 7]]);

        await page.evaluate(() => (window as any).editor.timeline.setClipDuration('1.5'));
        const ends = await page.evaluate(() => {
            const document = (window as any).canvas.cache.byId('rec');
            return document.history[document.cursor].map((record: any) => record.t1);
        });
        expect(ends).toEqual([undefined, 5.5]);
    });

    it('draws the pointer effect at the track\'s position and makes sprites of the cursor size', async () => {
        await openTimelineCanvas();
        await page.evaluate((track) => {
            const { deliver } = window as any;
            deliver('pointer', ['another', track]);
        }, TRACK);
        await page.waitForTimeout(50);
        expect(await page.evaluate(() => (window as any).editor.timeline.hasPointerEvents)).toBe(false);
        await page.evaluate((track) => (window as any).deliver('pointer', ['rec', track]), TRACK);
        await expect.poll(() => page.evaluate(() => (window as any).editor.timeline.hasPointerEvents)).toBe(true);

        const preview = await page.evaluate(() => {
            const { editor, velmoxKonva } = window as any;
            editor.timeline.setFollow('spotlight');
            editor.timeline.seek(1);
            const layers = velmoxKonva.stages[0].getLayers();
            return layers[layers.length - 1].getChildren().map((circle: any) => ({
                x: circle.x(), y: circle.y(), radius: circle.radius(), opacity: circle.opacity(),
            }));
        });
        expect(preview).toEqual([{ x: 200, y: 140, radius: 32, opacity: 0.22 }]);

        const sprites = await page.evaluate(async () => {
            const cursor = (window as any).editor.timeline.cursor();
            const size = async (base64: string) => {
                const picture = new Image();
                picture.src = `data:image/png;base64,${base64}`;
                await picture.decode();
                return [picture.naturalWidth, picture.naturalHeight];
            };
            return { follow: cursor.follow, beaconMs: cursor.beaconMs, sprite: await size(cursor.sprite), beacon: await size(cursor.beacon) };
        });
        expect(sprites).toEqual({ follow: 'spotlight', beaconMs: 400, sprite: [96, 96], beacon: [96, 96] });
    });
});
