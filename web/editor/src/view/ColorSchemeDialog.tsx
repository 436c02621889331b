import * as Dialog from '@radix-ui/react-dialog';
import { useMemo } from 'react';
import { css } from '../../styled-system/css';
import { type ColorScheme, type ColorSchemeItem, colorSchemeItems } from '../model/colorSchemes';
import { rootElement } from '../stores/runtime';
import { contentClass, hiddenClass, overlayClass } from './dialogStyles';
import { SearchableList, type SearchableListItem } from './SearchableList';

type SchemeItem = ColorSchemeItem & SearchableListItem;

const swatchesClass = css({ display: 'flex', gap: '2px' });
const swatchClass = css({ width: '14px', height: '14px', borderRadius: '3px' });

function schemeItems(current: string): SchemeItem[] {
    return colorSchemeItems(current).map((item) => ({
        ...item,
        preview: (
            <span className={swatchesClass} aria-hidden="true">
                {item.scheme.colors.slice(1, 7).map((color, i) => (
                    <span key={i} className={swatchClass} style={{ background: color }} />
                ))}
            </span>
        ),
    }));
}

interface ColorSchemeDialogProps {
    open: boolean;
    current: string;
    onChoose: (scheme: ColorScheme) => void;
    onClose: () => void;
}

export function ColorSchemeDialog({ open, current, onChoose, onClose }: ColorSchemeDialogProps) {
    const items = useMemo(() => schemeItems(current), [current]);
    return (
        <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
            <Dialog.Portal container={rootElement()}>
                <Dialog.Overlay className={overlayClass} />
                <Dialog.Content className={contentClass} aria-label="Choose color scheme" aria-describedby={undefined}
                    onCloseAutoFocus={(event) => event.preventDefault()}>
                    <Dialog.Title className={hiddenClass}>Choose color scheme</Dialog.Title>
                    <SearchableList
                        items={items}
                        searchLabel="Search color schemes"
                        placeholder="Choose color scheme…"
                        emptyTitle="No matching color scheme"
                        emptyHint="Search by scheme name or light and dark variant."
                        onChoose={(item) => onChoose(item.scheme)}
                    />
                </Dialog.Content>
            </Dialog.Portal>
        </Dialog.Root>
    );
}
