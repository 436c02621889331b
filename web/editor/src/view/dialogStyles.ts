import { css } from '../../styled-system/css';

// The look the modal choosers and guides share.
export const overlayClass = css({ position: 'fixed', inset: 0, background: 'var(--shadow-40)', zIndex: 'backdrop' });
export const contentClass = css({
    position: 'fixed',
    top: '12%',
    left: '50%',
    transform: 'translateX(-50%)',
    width: 'min(560px, 90vw)',
    background: 'panel',
    color: 'text',
    border: '1px solid token(colors.line)',
    borderRadius: '10px',
    overflow: 'hidden',
    boxShadow: '0 12px 40px var(--shadow-50)',
    zIndex: 'modal',
});
export const hiddenClass = css({ srOnly: true });
