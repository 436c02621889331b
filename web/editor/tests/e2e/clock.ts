// The page's clock under the tests' control in the WebDriver lane, with the meanings of
// Playwright's page.clock: once installed, Date, performance.now and the page's timers follow a
// time that flows with the real one until paused; paused, it moves only when the test runs it on.
type Callback = (...args: unknown[]) => void;

interface Timer {
    id: number;
    at: number;
    callback: Callback;
    args: unknown[];
    every?: number;
    frame?: boolean;
}

const real = {
    Date,
    setTimeout: window.setTimeout.bind(window),
    clearTimeout: window.clearTimeout.bind(window),
    performanceNow: performance.now.bind(performance),
};

// The real timers and time, for the driver's own waiting in the page.
(window as any).__velmoxRealTimers = { setTimeout: real.setTimeout, clearTimeout: real.clearTimeout, now: real.performanceNow };

function install(startTime: number): void {
    const timers = new Map<number, Timer>();
    let nextId = 1;
    // The fake time: `base` at the real moment `anchor`, flowing on from there unless paused.
    let base = startTime;
    let anchor = real.performanceNow();
    let paused = false;
    const startedAt = startTime;
    let wake: number | undefined;

    const now = () => (paused ? base : base + (real.performanceNow() - anchor));
    const freeze = () => {
        base = now();
        anchor = real.performanceNow();
    };

    const add = (callback: Callback, delay: unknown, args: unknown[], every: boolean, frame = false) => {
        const id = nextId++;
        const wait = Math.max(0, Number(delay) || 0);
        timers.set(id, { id, at: now() + wait, callback, args, every: every ? Math.max(1, wait) : undefined, frame });
        schedule();
        return id;
    };
    const remove = (id: unknown) => {
        timers.delete(Number(id));
    };
    const earliest = (until: number) => {
        let first: Timer | undefined;
        for (const timer of timers.values()) {
            if (timer.at <= until && (!first || timer.at < first.at || (timer.at === first.at && timer.id < first.id)))
                first = timer;
        }
        return first;
    };
    const fire = (timer: Timer) => {
        if (timer.every !== undefined)
            timer.at += timer.every;
        else
            timers.delete(timer.id);
        try {
            if (timer.frame)
                timer.callback(now() - startedAt);
            else
                timer.callback(...timer.args);
        } catch (error) {
            real.setTimeout(() => {
                throw error;
            });
        }
    };
    // While time flows, a real timer wakes the page when its next fake timer is due.
    function schedule(): void {
        if (wake !== undefined)
            real.clearTimeout(wake);
        wake = undefined;
        if (paused || timers.size === 0)
            return;
        const next = Math.min(...[...timers.values()].map((timer) => timer.at));
        wake = real.setTimeout(() => {
            wake = undefined;
            const due = earliest(now());
            if (due)
                fire(due);
            schedule();
        }, Math.max(0, next - now()));
    }
    const breathe = () => new Promise<void>((resolve) => real.setTimeout(resolve, 0));

    function FakeDate(this: unknown, ...args: unknown[]) {
        if (!new.target)
            return new real.Date(now()).toString();
        return args.length === 0 ? new real.Date(now()) : new (real.Date as any)(...args);
    }
    FakeDate.prototype = real.Date.prototype;
    FakeDate.now = () => Math.floor(now());
    FakeDate.parse = real.Date.parse;
    FakeDate.UTC = real.Date.UTC;
    Object.assign(window, {
        Date: FakeDate,
        setTimeout: (callback: Callback, delay?: number, ...args: unknown[]) => add(callback, delay, args, false),
        clearTimeout: remove,
        setInterval: (callback: Callback, delay?: number, ...args: unknown[]) => add(callback, delay, args, true),
        clearInterval: remove,
        requestAnimationFrame: (callback: Callback) => add(callback, 16, [], false, true),
        cancelAnimationFrame: remove,
        requestIdleCallback: (callback: Callback) => add(() => callback({ didTimeout: false, timeRemaining: () => 50 }), 0, [], false),
        cancelIdleCallback: remove,
    });
    performance.now = () => now() - startedAt;

    (window as any).__velmoxClock = {
        // Jumps to the time, firing each timer due by then once, and stops the time there.
        async pauseAt(time: number) {
            freeze();
            paused = true;
            schedule();
            const due = [...timers.values()].filter((timer) => timer.at <= time).sort((a, b) => a.at - b.at || a.id - b.id);
            base = Math.max(base, time);
            for (const timer of due) {
                if (timers.has(timer.id))
                    fire(timer);
                await breathe();
            }
        },
        // Moves the time on, firing every timer due on the way at its own time.
        async runFor(milliseconds: number) {
            const wasPaused = paused;
            freeze();
            paused = true;
            schedule();
            const until = base + milliseconds;
            let fired = 0;
            for (let due = earliest(until); due; due = earliest(until)) {
                // A timer that keeps setting itself again at once would hold the clock for ever.
                if (++fired > 10000)
                    throw new Error('ran 10000 timers without reaching the end of the time asked for');
                base = Math.max(base, due.at);
                fire(due);
                await breathe();
            }
            base = until;
            if (!wasPaused) {
                anchor = real.performanceNow();
                paused = false;
                schedule();
            }
        },
        resume() {
            anchor = real.performanceNow();
            paused = false;
            schedule();
        },
    };
}

(window as any).__velmoxInstallClock = install;
