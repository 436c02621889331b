import { css } from '../../../styled-system/css';

// The look the settings sections and the first-run checklist share.
export const sectionClass = css({ display: 'flex', flexDirection: 'column', gap: '14px', maxWidth: '720px' });
export const titleClass = css({ fontSize: '18px', fontWeight: 600, color: 'strong', margin: 0 });
export const leadClass = css({ color: 'muted', margin: 0 });
export const groupClass = css({
    display: 'flex',
    flexDirection: 'column',
    gap: '10px',
    padding: '14px',
    border: '1px solid token(colors.line)',
    borderRadius: '8px',
    background: 'panel',
});
export const groupTitleClass = css({ fontSize: '14px', fontWeight: 600, color: 'strong', margin: 0 });
export const rowClass = css({ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: '12px' });
export const labelClass = css({ display: 'flex', flexDirection: 'column', gap: '4px', flex: 1 });
export const helpClass = css({ color: 'muted', fontSize: '12px', margin: 0 });
export const fieldClass = css({
    padding: '5px 8px',
    border: '1px solid token(colors.line)',
    borderRadius: '6px',
    background: 'background',
    color: 'text',
    _disabled: { opacity: 0.5 },
    _focusVisible: { outline: '2px solid token(colors.accent)' },
});
export const previewClass = css({ fontFamily: 'mono', fontSize: '12px', color: 'info', overflowWrap: 'anywhere' });
export const buttonClass = css({
    paddingInline: '10px',
    paddingBlock: '4px',
    border: '1px solid token(colors.line)',
    borderRadius: '6px',
    color: 'text',
    whiteSpace: 'nowrap',
    _hover: { background: 'line' },
    _disabled: { opacity: 0.5, cursor: 'default' },
    _focusVisible: { outline: '2px solid token(colors.accent)' },
});
export const badgeClass = css({
    paddingInline: '8px',
    paddingBlock: '2px',
    borderRadius: '999px',
    border: '1px solid token(colors.line)',
    fontSize: '11px',
    fontWeight: 600,
    whiteSpace: 'nowrap',
    color: 'muted',
    '&[data-connected="true"]': { borderColor: 'success', color: 'successText' },
});
export const errorClass = css({ color: 'dangerText', fontSize: '12px', margin: 0 });
