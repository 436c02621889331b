import { describe, expect, it } from 'vitest';
import { displayNamePreview, expandTemplate, filenamePreview, formatTime, type NamedCapture } from '../../src/model/namePreview';

// Thursday 5 March 2026, 14:07:09.045 local time.
const NOW = new Date(2026, 2, 5, 14, 7, 9, 45);
const MORNING = new Date(2026, 0, 9, 0, 5, 3, 7);
const TERMINAL: NamedCapture = { sourceApp: 'Terminal', windowTitle: 'zsh', w: 800, h: 600, kind: 'still' };

describe('formatTime', () => {
    it.each([
        ['%d-%m-%Y', NOW, '05-03-2026'],
        ['%-d %b %y, %B %h', NOW, '5 Mar 26, March Mar'],
        ['%e|%a|%A|%j', NOW, ' 5|Thu|Thursday|064'],
        ['%H:%M:%S %I %-I %p %P', NOW, '14:07:09 02 2 PM pm'],
        // Midnight is twelve on a twelve-hour clock.
        ['%I %-I %p %P', MORNING, '12 12 AM am'],
        ['%f', NOW, '045000000'],
        ['%3f', MORNING, '007'],
        ['%F %R %T %D', NOW, '2026-03-05 14:07 14:07:09 03/05/26'],
        ['%r', MORNING, '12:05:03 AM'],
        ['100%% %Q %-m %', NOW, '100% %Q %-m %'],
    ])('formats %j', (format, date, expected) => {
        expect(formatTime(format, date)).toBe(expected);
    });

    it('writes seconds since the epoch and the offset from UTC', () => {
        const minutes = -NOW.getTimezoneOffset();
        const hours = String(Math.floor(Math.abs(minutes) / 60)).padStart(2, '0');
        const rest = String(Math.abs(minutes) % 60).padStart(2, '0');
        const sign = minutes < 0 ? '-' : '+';
        expect(formatTime('%s|%z|%:z', NOW)).toBe(`${Math.floor(NOW.getTime() / 1000)}|${sign}${hours}${rest}|${sign}${hours}:${rest}`);
    });
});

describe('expandTemplate', () => {
    it.each([
        ['{timestamp}', TERMINAL, '2026-03-05_14-07-09.045'],
        ['{date} {time}', TERMINAL, '2026-03-05 14-07-09.045'],
        ['{date:%d-%m-%Y} {time:%-I:%M %p} {timestamp:%H}', TERMINAL, '05-03-2026 2:07 PM 14'],
        ['{app}/{window}/{hash}/{width}x{height}.{ext}', TERMINAL, 'Terminal/zsh/A7K3M2Q/800x600.png'],
        ['{app} {window} {width} {ext}', { kind: 'video' } as NamedCapture, 'Screen Window 0 mp4'],
        ['{unknown} {date:%Q}', TERMINAL, '{unknown} %Q'],
        // A value is never expanded again.
        ['{app}', { sourceApp: '{hash}' }, '{hash}'],
    ])('expands %j', (template, capture, expected) => {
        expect(expandTemplate(template, capture, NOW)).toBe(expected);
    });
});

describe('filenamePreview', () => {
    it.each([
        ['', '2026-03-05_14-07-09.045-Terminal-A7K3M2Q.png'],
        ['a/b:c', 'a-b-c.png'],
        ['back\\slash\ttab', 'back-slash-tab.png'],
        ['  ..hidden..  ', 'hidden.png'],
        ['shot.PNG', 'shot.PNG'],
        ['{date:%d-%m-%Y}', '05-03-2026.png'],
        ['{time:%H:%M}', '14-07.png'],
    ])('turns %j into %j', (template, expected) => {
        expect(filenamePreview(template, TERMINAL, NOW)).toBe(expected);
    });

    it('names a recording with its own extension', () => {
        expect(filenamePreview('{app}.{ext}', { kind: 'video' }, NOW)).toBe('Screen.mp4');
    });
});

describe('displayNamePreview', () => {
    it.each([
        ['', 'Terminal — Mar 5, 2026 at 2:07 PM'],
        ['   ', 'Terminal — Mar 5, 2026 at 2:07 PM'],
        ['{app}\u0007\n  {window}', 'Terminal zsh'],
        // NFKC folds the ligature and the full-width letters.
        ['\ufb01le ＡＢ', 'file AB'],
        ['\u0001\u0002', 'Velmox capture'],
        ['x'.repeat(250), 'x'.repeat(200)],
        ['😀'.repeat(201), '😀'.repeat(200)],
    ])('turns %j into %j', (template, expected) => {
        expect(displayNamePreview(template, TERMINAL, NOW)).toBe(expected);
    });
});
