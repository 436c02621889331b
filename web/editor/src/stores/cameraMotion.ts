import { action, makeObservable, observable } from 'mobx';
import type { CameraMotion, CrashZoom, KenBurns } from '../model/annotationDocument';

export type CameraSlider = 'crashZoomSpeed' | 'crashZoomCrash' | 'crashZoomShake' | 'kenBurnsSpeed' | 'kenBurnsAcceleration';

export const CAMERA_DEFAULTS: Record<CameraSlider, number> = {
    crashZoomSpeed: 1.35, crashZoomCrash: 0.78, crashZoomShake: 0.52, kenBurnsSpeed: 1, kenBurnsAcceleration: 0.5,
};

// What a slider that reads as 0 or not a number stands for.
export const CAMERA_ZERO_READS: Record<CameraSlider, number> = {
    crashZoomSpeed: 1.35, crashZoomCrash: 0, crashZoomShake: 0, kenBurnsSpeed: 1, kenBurnsAcceleration: 0,
};

// The camera-motion and effect controls' values: the sliders mirror the shown capture's motion
// (or the defaults) and give new targets their parameters; the effect select is armed or empty.
export class CameraControls {
    values: Record<CameraSlider, number> = { ...CAMERA_DEFAULTS };
    armedEffect = '';

    constructor() {
        makeObservable(this, { values: observable, armedEffect: observable, set: action, mirror: action, setArmedEffect: action });
    }

    set(slider: CameraSlider, value: number): void {
        this.values = { ...this.values, [slider]: value };
    }

    mirror(motion: CameraMotion | null): void {
        const crash = motion?.t === 'crashZoom' ? motion.value : null;
        const ken = motion?.t === 'kenBurns' ? motion.value : null;
        this.values = {
            crashZoomSpeed: crash?.speed ?? CAMERA_DEFAULTS.crashZoomSpeed,
            crashZoomCrash: crash?.crash ?? CAMERA_DEFAULTS.crashZoomCrash,
            crashZoomShake: crash?.shake ?? CAMERA_DEFAULTS.crashZoomShake,
            kenBurnsSpeed: ken?.speed ?? CAMERA_DEFAULTS.kenBurnsSpeed,
            kenBurnsAcceleration: ken?.acceleration ?? CAMERA_DEFAULTS.kenBurnsAcceleration,
        };
    }

    setArmedEffect(name: string): void {
        this.armedEffect = name;
    }

    crashZoomParameters(): Omit<CrashZoom, 'crops'> {
        return { speed: this.values.crashZoomSpeed, crash: this.values.crashZoomCrash, shake: this.values.crashZoomShake };
    }

    kenBurnsParameters(): Omit<KenBurns, 'target'> {
        return { speed: this.values.kenBurnsSpeed, acceleration: this.values.kenBurnsAcceleration };
    }
}
