import { registerActionOwner } from '../../commands/actions';
import type { Exports } from '../../stores/exports';

// The save, copy and upload commands, carried out by the exports of the shown capture.
export function startExports(exports: Exports): () => void {
    const stops = [
        exports.start(),
        registerActionOwner('save', () => void exports.save('save')),
        registerActionOwner('done', () => void exports.save('done')),
        registerActionOwner('copy:image', () => void exports.copy()),
        registerActionOwner('upload', () => void exports.upload()),
    ];
    return () => stops.forEach((stop) => stop());
}
