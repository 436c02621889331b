import { observer } from 'mobx-react-lite';
import { css } from '../../styled-system/css';
import type { FrameState } from '../stores/frame';

const toastClass = css({
    position: 'absolute',
    top: '14px',
    left: '50%',
    transform: 'translateX(-50%)',
    maxWidth: '80%',
    padding: '8px 14px',
    background: 'panel',
    color: 'strong',
    border: '1px solid token(colors.line)',
    borderRadius: '8px',
    boxShadow: '0 8px 24px var(--shadow-40)',
    zIndex: 'toast',
    fontSize: '13px',
    pointerEvents: 'none',
    _hidden: { display: 'none' },
});

// The editor's one toast, over the canvas.
export const Toast = observer(function Toast({ frame }: { frame: FrameState }) {
    return (
        <div id="toast" className={`toast ${toastClass}`} role="status" aria-live="polite" hidden={frame.toastText === null}>
            {frame.toastText}
        </div>
    );
});
