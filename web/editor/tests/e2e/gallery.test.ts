import type { Page } from 'playwright-core';
import { beforeEach, describe, expect, it } from 'vitest';
import type { EditorBootstrap, EditorLibraryEntry } from '../../src/model/bootstrap';
import { installAnsweringHost, pageSession, postedCommands, sendNativeEvent } from './browser';
import { entry, nativeRecord } from './records';

const session = pageSession();
let page: Page;

beforeEach(() => {
    ({ page } = session);
});

async function openGallery(overrides: Partial<EditorBootstrap> = {}): Promise<void> {
    await installAnsweringHost(page, nativeRecord({ gallery: true, ...overrides }));
    await page.goto(`${session.server.origin}/editor.html`);
    await page.getByRole('heading', { name: 'Captures' }).waitFor();
}

async function send(type: string, ...args: unknown[]): Promise<void> {
    await sendNativeEvent(page, JSON.stringify({ v: 1, type, args }));
}

// The commands posted so far, parsed, without the canvas's loading requests.
async function posted(name?: string): Promise<Record<string, unknown>[]> {
    const all = (await postedCommands(page)).map((text) => JSON.parse(String(text)) as Record<string, unknown>);
    return all.filter((command) => (name === undefined ? !['doc', 'image'].includes(String(command.a)) : command.a === name));
}

describe('the gallery', () => {
    it('opens with its cards', async () => {
        await openGallery();
        await page.screenshot({ path: '/tmp/w28/open.png' });
        expect(await page.locator('[data-gallery-count]').textContent()).toBe('2 of 2 captures');
        expect(session.pageErrors).toEqual([]);
    });
});
