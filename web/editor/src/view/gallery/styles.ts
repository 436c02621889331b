import { css } from '../../../styled-system/css';

// The gallery's look, shared by its parts and the S3 browser.
export const galleryClass = css({
    position: 'absolute', inset: 0, zIndex: 'gallery', display: 'flex', flexDirection: 'column', background: 'background', color: 'text',
});
export const headerClass = css({ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: '8px', padding: '10px 16px 6px' });
export const headingClass = css({ fontSize: '18px', fontWeight: 600, margin: 0, color: 'strong' });
export const noteClass = css({ color: 'muted', fontSize: '12px' });
export const spacerClass = css({ flex: 1 });
export const rowClass = css({ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: '8px', padding: '4px 16px' });
export const buttonClass = css({
    padding: '4px 10px', borderRadius: '6px', border: '1px solid token(colors.line)', background: 'panel', color: 'text', cursor: 'pointer',
    fontSize: '12px', _disabled: { opacity: 0.5, cursor: 'default' }, _hover: { borderColor: 'accent' },
});
export const dangerButtonClass = css({
    padding: '4px 10px', borderRadius: '6px', border: '1px solid token(colors.danger)', background: 'panel', color: 'dangerText', cursor: 'pointer',
    fontSize: '12px', _disabled: { opacity: 0.5, cursor: 'default' },
});
export const inputClass = css({
    padding: '4px 8px', borderRadius: '6px', border: '1px solid token(colors.line)', background: 'background', color: 'text', fontSize: '12px',
    _invalid: { borderColor: 'danger' },
});
export const searchClass = css({ flex: 1, minWidth: '200px' });
export const errorClass = css({ color: 'dangerText', fontSize: '12px' });
export const filtersClass = css({
    display: 'flex', flexWrap: 'wrap', gap: '12px', padding: '8px 16px', margin: '0 16px', border: '1px solid token(colors.line)',
    borderRadius: '8px', background: 'panel',
});
export const fieldClass = css({ display: 'flex', flexDirection: 'column', gap: '2px', fontSize: '11px', color: 'muted' });
export const progressClass = css({ width: '120px' });
// Opaque, so that the browser scrolls it as one layer: transparent, it was painted again on every
// frame, and over the editor's composited canvases every card became a layer of its own.
export const scrollClass = css({ flex: 1, overflowY: 'auto', padding: '8px 16px 16px', position: 'relative', background: 'background' });
export const gridClass = css({ position: 'relative', listStyle: 'none', margin: 0, padding: 0 });
export const importGridClass = css({ display: 'flex', flexWrap: 'wrap', gap: '12px', marginBottom: '12px' });
export const cardClass = css({
    position: 'absolute', display: 'flex', flexDirection: 'column', gap: '4px', padding: '8px', borderRadius: '8px',
    border: '1px solid token(colors.line)', background: 'panel', overflow: 'hidden', boxSizing: 'border-box',
    '&[data-selected]': { borderColor: 'accent', boxShadow: '0 0 0 1px token(colors.accent)' },
    '&[data-pending]': { opacity: 0.5 },
});
export const importCardClass = css({
    width: '220px', padding: '8px', borderRadius: '8px', border: '1px dashed token(colors.line)', background: 'panel', fontSize: '12px',
});
export const openButtonClass = css({
    display: 'flex', flexDirection: 'column', gap: '4px', padding: 0, border: 'none', background: 'transparent', color: 'inherit',
    textAlign: 'left', cursor: 'pointer', minHeight: 0, borderRadius: '6px', _focusVisible: { outline: '2px solid token(colors.accent)' },
});
export const thumbFrameClass = css({
    height: '150px', display: 'flex', alignItems: 'center', justifyContent: 'center', background: 'background', borderRadius: '6px',
    position: 'relative', overflow: 'hidden',
});
export const thumbBoxClass = css({ maxWidth: '100%', maxHeight: '100%', display: 'flex', alignItems: 'center', justifyContent: 'center' });
export const thumbImageClass = css({ width: '100%', height: '100%', objectFit: 'contain' });
export const badgesClass = css({ position: 'absolute', top: '4px', left: '4px', display: 'flex', gap: '4px' });
export const badgeClass = css({ fontSize: '9px', fontWeight: 700, padding: '1px 4px', borderRadius: '3px', background: 'var(--shadow-70)', color: 'white' });
export const cardNameClass = css({ fontWeight: 600, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', color: 'strong' });
export const cardLineClass = css({ fontSize: '11px', color: 'muted', whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' });
export const cardToolsClass = css({ display: 'flex', flexWrap: 'wrap', gap: '4px', alignItems: 'center', marginTop: 'auto' });
export const smallButtonClass = css({
    padding: '2px 6px', borderRadius: '4px', border: '1px solid token(colors.line)', background: 'background', color: 'text', cursor: 'pointer',
    fontSize: '11px', _disabled: { opacity: 0.5, cursor: 'default' }, '&[aria-pressed=true]': { borderColor: 'accent', color: 'accentText' },
});
export const tagClass = css({ fontSize: '10px', padding: '1px 5px', borderRadius: '8px', background: 'background', color: 'info' });
export const emptyClass = css({ display: 'grid', placeItems: 'center', gap: '4px', padding: '48px', color: 'muted', textAlign: 'center' });
export const barClass = css({
    display: 'flex', alignItems: 'center', gap: '8px', padding: '6px 12px', margin: '4px 16px', borderRadius: '8px',
    background: 'panel', border: '1px solid token(colors.warning)',
});
export const dialogClass = css({
    position: 'fixed', top: '10%', left: '50%', transform: 'translateX(-50%)', width: 'min(520px, 92vw)', maxHeight: '80vh', overflowY: 'auto',
    display: 'flex', flexDirection: 'column', gap: '10px', padding: '16px', background: 'panel', color: 'text',
    border: '1px solid token(colors.line)', borderRadius: '10px', boxShadow: '0 12px 40px var(--shadow-50)', zIndex: 'modal',
});
export const wideDialogClass = css({
    position: 'fixed', top: '6%', left: '50%', transform: 'translateX(-50%)', width: 'min(760px, 94vw)', height: '84vh',
    display: 'flex', flexDirection: 'column', gap: '8px', padding: '16px', background: 'panel', color: 'text',
    border: '1px solid token(colors.line)', borderRadius: '10px', boxShadow: '0 12px 40px var(--shadow-50)', zIndex: 'modal',
});
export const overlayClass = css({ position: 'fixed', inset: 0, background: 'var(--shadow-40)', zIndex: 'backdrop' });
export const dialogTitleClass = css({ fontSize: '15px', fontWeight: 600, margin: 0, color: 'strong' });
export const dialogTextClass = css({ margin: 0, color: 'muted', fontSize: '12px' });
export const dialogButtonsClass = css({ display: 'flex', justifyContent: 'flex-end', gap: '8px' });
export const listClass = css({ flex: 1, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: '4px', listStyle: 'none', margin: 0, padding: 0 });
export const listRowClass = css({
    display: 'flex', alignItems: 'center', gap: '8px', padding: '6px 8px', borderRadius: '6px', background: 'background',
});
