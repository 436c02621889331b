import * as Dialog from '@radix-ui/react-dialog';
import { observer } from 'mobx-react-lite';
import { type CommandContext, executeAction } from '../commands/actions';
import { commandDisabled, commandOffered, type PaletteContext } from '../model/commandLists';
import type { CommandDescriptor } from '../model/commandTable';
import { shortcutLabel } from '../model/shortcuts';
import { rootElement } from '../stores/runtime';
import { contentClass, hiddenClass, overlayClass } from './dialogStyles';
import { SearchableList, type SearchableListItem } from './SearchableList';

type PaletteItem = SearchableListItem & { action: string };

function paletteContext({ frame, host }: CommandContext): PaletteContext {
    return {
        galleryOpen: frame.galleryOpen,
        ready: host.ready,
        isVideo: host.isVideo,
        atOldest: host.currentCapture >= host.captureCount - 1,
        atNewest: host.currentCapture <= 0,
        canUndo: host.canUndo,
        canRedo: host.canRedo,
        canDelete: host.canDelete,
        uploading: host.uploading,
        signedIn: host.signedIn,
        experimentalTools: host.experimentalTools,
    };
}

function paletteItem(command: CommandDescriptor, context: PaletteContext): PaletteItem {
    return {
        id: `command-${command.id}`,
        label: command.label,
        description: command.description,
        section: command.section,
        keywords: command.keywords,
        shortcut: command.shortcut === undefined ? undefined : shortcutLabel(command.shortcut),
        disabled: commandDisabled(command.action, context),
        action: command.action,
    };
}

// Every command the shown capture offers, searchable, run with Return or a click.
export const CommandPalette = observer(function CommandPalette({ commands }: { commands: CommandContext }) {
    const { frame, registry } = commands;
    const context = paletteContext(commands);
    const items = frame.paletteOpen ? registry.commands.filter((c) => commandOffered(c, context)).map((c) => paletteItem(c, context)) : [];
    return (
        <Dialog.Root open={frame.paletteOpen} onOpenChange={(open) => !open && frame.closePalette()}>
            <Dialog.Portal container={rootElement()}>
                <Dialog.Overlay className={overlayClass} />
                <Dialog.Content id="commandPalette" className={contentClass} aria-label="Command palette" aria-describedby={undefined}
                    // The keyboard dispatcher closes the palette on Escape, so the key reaches nothing else.
                    onEscapeKeyDown={(event) => event.preventDefault()}
                    onCloseAutoFocus={(event) => event.preventDefault()}>
                    <Dialog.Title className={hiddenClass}>Command palette</Dialog.Title>
                    <SearchableList
                        items={items}
                        listId="commandList"
                        searchLabel="Search editor actions"
                        placeholder="Type an action…"
                        emptyTitle="No matching action"
                        emptyHint="Try “save”, “obscure”, “colour”, or a shortcut."
                        onChoose={(item) => executeAction(frame, item.action)}
                    />
                </Dialog.Content>
            </Dialog.Portal>
        </Dialog.Root>
    );
});
