// The settings screen's previews of capture names: the page's own rendering of the host's name
// templates for the capture on screen at the current local time.

export const DEFAULT_FILENAME_TEMPLATE = '{timestamp}-{app}-{hash}.{ext}';
export const DEFAULT_DISPLAY_NAME_TEMPLATE = '{app} — {date:%b %-d, %Y} at {time:%-I:%M %p}';
export const SAMPLE_HASH = 'A7K3M2Q';
export const EMPTY_DISPLAY_NAME = 'Velmox capture';
const DISPLAY_NAME_LIMIT = 200;

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

// What a preview knows of the capture; a missing member takes the host's stand-in.
export interface NamedCapture {
    sourceApp?: string | null;
    windowTitle?: string | null;
    w?: number;
    h?: number;
    kind?: 'still' | 'video';
}

function pad(value: number, width = 2, filler = '0'): string {
    return String(value).padStart(width, filler);
}

function hour12(date: Date): number {
    return date.getHours() % 12 === 0 ? 12 : date.getHours() % 12;
}

function dayOfYear(date: Date): number {
    const start = new Date(date.getFullYear(), 0, 1);
    const today = new Date(date.getFullYear(), date.getMonth(), date.getDate());
    // Whole days between two local midnights, whatever daylight saving did in between.
    return Math.round((today.getTime() - start.getTime()) / 86400000) + 1;
}

function offset(date: Date, separator: string): string {
    const minutes = -date.getTimezoneOffset();
    const sign = minutes < 0 ? '-' : '+';
    const whole = Math.abs(minutes);
    return `${sign}${pad(Math.floor(whole / 60))}${separator}${pad(whole % 60)}`;
}

function ampm(date: Date): string {
    return date.getHours() < 12 ? 'AM' : 'PM';
}

// Longest first, so "%-d" is not read as "%-" and "d".
const DIRECTIVES: [string, (date: Date) => string][] = [
    ['%-d', (d) => String(d.getDate())],
    ['%-I', (d) => String(hour12(d))],
    ['%3f', (d) => pad(d.getMilliseconds(), 3)],
    ['%:z', (d) => offset(d, ':')],
    ['%%', () => '%'],
    ['%Y', (d) => pad(d.getFullYear(), 4)],
    ['%y', (d) => pad(d.getFullYear() % 100)],
    ['%m', (d) => pad(d.getMonth() + 1)],
    ['%b', (d) => MONTHS[d.getMonth()].slice(0, 3)],
    ['%B', (d) => MONTHS[d.getMonth()]],
    ['%h', (d) => MONTHS[d.getMonth()].slice(0, 3)],
    ['%d', (d) => pad(d.getDate())],
    ['%e', (d) => pad(d.getDate(), 2, ' ')],
    ['%a', (d) => DAYS[d.getDay()].slice(0, 3)],
    ['%A', (d) => DAYS[d.getDay()]],
    ['%j', (d) => pad(dayOfYear(d), 3)],
    ['%H', (d) => pad(d.getHours())],
    ['%I', (d) => pad(hour12(d))],
    ['%M', (d) => pad(d.getMinutes())],
    ['%S', (d) => pad(d.getSeconds())],
    ['%p', ampm],
    ['%P', (d) => ampm(d).toLowerCase()],
    // Nanoseconds, of which a page clock knows only the milliseconds.
    ['%f', (d) => `${pad(d.getMilliseconds(), 3)}000000`],
    ['%F', (d) => `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`],
    ['%R', (d) => `${pad(d.getHours())}:${pad(d.getMinutes())}`],
    ['%T', (d) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`],
    ['%D', (d) => `${pad(d.getMonth() + 1)}/${pad(d.getDate())}/${pad(d.getFullYear() % 100)}`],
    ['%r', (d) => `${pad(hour12(d))}:${pad(d.getMinutes())}:${pad(d.getSeconds())} ${ampm(d)}`],
    ['%s', (d) => String(Math.floor(d.getTime() / 1000))],
    ['%z', (d) => offset(d, '')],
];

// Formats the time with the directives above; any other directive stays as written.
export function formatTime(format: string, date: Date): string {
    let result = '';
    let index = 0;
    while (index < format.length) {
        const directive = format[index] === '%' ? DIRECTIVES.find(([name]) => format.startsWith(name, index)) : undefined;
        if (directive) {
            result += directive[1](date);
            index += directive[0].length;
        } else {
            result += format[index];
            index += 1;
        }
    }
    return result;
}

const PLACEHOLDER = /\{(?:date|time|timestamp):([^}]*)\}|\{(timestamp|date|time|app|window|hash|width|height|ext)\}/g;

function extensionOf(capture: NamedCapture): string {
    return capture.kind === 'video' ? 'mp4' : 'png';
}

// One pass, so a value that itself looks like a placeholder (an application called "{hash}")
// stays as it is.
export function expandTemplate(template: string, capture: NamedCapture, now: Date): string {
    const plain: Record<string, () => string> = {
        timestamp: () => formatTime('%Y-%m-%d_%H-%M-%S.%3f', now),
        date: () => formatTime('%Y-%m-%d', now),
        time: () => formatTime('%H-%M-%S.%3f', now),
        app: () => capture.sourceApp || 'Screen',
        window: () => capture.windowTitle || 'Window',
        hash: () => SAMPLE_HASH,
        width: () => String(capture.w ?? 0),
        height: () => String(capture.h ?? 0),
        ext: () => extensionOf(capture),
    };
    return template.replace(PLACEHOLDER, (_, format: string | undefined, name: string | undefined) =>
        format !== undefined ? formatTime(format, now) : plain[name!]());
}

export function filenamePreview(template: string, capture: NamedCapture, now: Date): string {
    const source = template.trim() === '' ? DEFAULT_FILENAME_TEMPLATE : template;
    const extension = extensionOf(capture);
    // eslint-disable-next-line no-control-regex
    const name = expandTemplate(source, capture, now).replace(/[\\/:\u0000-\u001f]/g, '-').trim().replace(/^\.+|\.+$/g, '');
    return name.toLowerCase().endsWith(`.${extension}`) ? name : `${name}.${extension}`;
}

export function displayNamePreview(template: string, capture: NamedCapture, now: Date): string {
    const source = template.trim() === '' ? DEFAULT_DISPLAY_NAME_TEMPLATE : template;
    const name = expandTemplate(source, capture, now).normalize('NFKC')
        .replace(/\p{Cc}/gu, ' ')
        .trim()
        .replace(/\s+/g, ' ');
    const kept = Array.from(name).slice(0, DISPLAY_NAME_LIMIT).join('');
    return kept === '' ? EMPTY_DISPLAY_NAME : kept;
}
