import { observer } from 'mobx-react-lite';
import { css } from '../../styled-system/css';
import { commandContext, executeAction } from '../commands/actions';
import { percentLabel, speedLabel } from '../model/cameraMotion';
import type { CameraSlider } from '../stores/cameraMotion';
import type { EditorState } from '../stores/editorState';
import { controlButtonClass } from './chrome';
import { Slider } from './controlFields';

const controlsClass = css({ display: 'flex', flexDirection: 'column', gap: '10px' });
const buttonsClass = css({ display: 'flex', gap: '6px' });

interface SliderSpec {
    id: CameraSlider;
    label: string;
    speed: boolean;
}

const CRASH_ZOOM_SLIDERS: SliderSpec[] = [
    { id: 'crashZoomSpeed', label: 'Speed', speed: true },
    { id: 'crashZoomCrash', label: 'Crash', speed: false },
    { id: 'crashZoomShake', label: 'Shake', speed: false },
];
const KEN_BURNS_SLIDERS: SliderSpec[] = [
    { id: 'kenBurnsSpeed', label: 'Speed', speed: true },
    { id: 'kenBurnsAcceleration', label: 'Acceleration', speed: false },
];

// The crash zoom and Ken Burns sliders and buttons in the sidebar's tool details, shown with the
// `zoom` and `kenBurns` tools.
export const CameraControls = observer(function CameraControls({ editor }: { editor: EditorState }) {
    const crash = editor.activeTool === 'zoom';
    const prefix = crash ? 'zoom' : 'kenBurns';
    const run = (action: string) => executeAction(commandContext().frame, action);
    return (
        <div className={`cameraControls ${controlsClass}`} data-camera-tool={editor.activeTool}>
            {(crash ? CRASH_ZOOM_SLIDERS : KEN_BURNS_SLIDERS).map(({ id, label, speed }) => {
                const value = editor.camera.values[id];
                return (
                    <Slider
                        key={id} id={id} label={label} value={value} shown={speed ? speedLabel(value) : percentLabel(value)}
                        min={speed ? 0.5 : 0} max={speed ? 2.5 : 1} step={speed ? 0.05 : 0.01}
                        onMove={(text, released) => editor.moveCameraSlider(id, text, released)}
                    />
                );
            })}
            <div className={buttonsClass}>
                <button id={`${prefix}Preview`} type="button" className={controlButtonClass} onClick={() => run(`${prefix}:preview`)}>Preview</button>
                <button id={`${prefix}Remove`} type="button" className={controlButtonClass} onClick={() => run(`${prefix}:remove`)}>Remove</button>
            </div>
        </div>
    );
});
