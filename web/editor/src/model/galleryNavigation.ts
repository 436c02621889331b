// Where the gallery's keys move the focus, worked out on the cards' boxes so that cards not
// rendered at the moment count as well.

export interface CardBox {
    x: number;
    y: number;
    w: number;
    h: number;
}

export type Direction = 'left' | 'down' | 'up' | 'right';

export const DIRECTION_KEYS: Readonly<Record<string, Direction>> = { h: 'left', j: 'down', k: 'up', l: 'right' };

function centre(box: CardBox): { x: number; y: number } {
    return { x: box.x + box.w / 2, y: box.y + box.h / 2 };
}

// Among the cards whose centre lies in the direction, the nearest along the axis, then across it.
// Null when there is none.
export function neighbourCard(boxes: readonly CardBox[], current: number, direction: Direction): number | null {
    const from = centre(boxes[current]);
    const horizontal = direction === 'left' || direction === 'right';
    const sign = direction === 'right' || direction === 'down' ? 1 : -1;
    let best: number | null = null;
    let bestAlong = Infinity;
    let bestAcross = Infinity;
    boxes.forEach((box, index) => {
        if (index === current)
            return;
        const to = centre(box);
        const along = horizontal ? (to.x - from.x) * sign : (to.y - from.y) * sign;
        const across = Math.abs(horizontal ? to.y - from.y : to.x - from.x);
        if (along <= 0)
            return;
        if (along < bestAlong || (along === bestAlong && across < bestAcross)) {
            best = index;
            bestAlong = along;
            bestAcross = across;
        }
    });
    return best;
}

// Page Up and Page Down aim 0.8 of the window's height away; without a card that way the first
// or the last card.
export function pageCard(boxes: readonly CardBox[], current: number, down: boolean, windowHeight: number): number {
    const from = centre(boxes[current]);
    const target = { x: from.x, y: from.y + (down ? 0.8 : -0.8) * windowHeight };
    let best = -1;
    let bestDistance = Infinity;
    boxes.forEach((box, index) => {
        const to = centre(box);
        if (down ? to.y <= from.y : to.y >= from.y)
            return;
        const distance = Math.abs(to.y - target.y) + Math.abs(to.x - target.x);
        if (distance < bestDistance) {
            best = index;
            bestDistance = distance;
        }
    });
    if (best >= 0)
        return best;
    return down ? boxes.length - 1 : 0;
}

// g twice within a second goes to the first card; any other key in between starts over.
export class DoubleG {
    private last: number | null = null;

    constructor(private readonly windowMs = 1000) {}

    // True when this key completes the pair.
    press(key: string, now: number): boolean {
        if (key !== 'g') {
            this.last = null;
            return false;
        }
        if (this.last !== null && now - this.last <= this.windowMs) {
            this.last = null;
            return true;
        }
        this.last = now;
        return false;
    }
}
