// What the editor's status bar says about the upload and the export under way.

export type UploadState = 'idle' | 'uploading' | 'complete' | 'error';
export type ExportState = 'idle' | 'queued' | 'running' | 'failed' | 'cancelled' | 'completed';

export interface ProgressSnapshot {
    uploadState: UploadState;
    uploadMessage: string;
    exportState: ExportState;
    exportMessage: string;
    activeExportId: string | null;
}

export interface StatusLine {
    shows: 'upload' | 'export';
    state: UploadState | ExportState;
    active: boolean;
    busy: boolean;
    // The `data-upload-state` attribute.
    attribute: string;
    message: string;
    progressLabel: string;
    hint: string | null;
    // The export that "Cancel export" cancels.
    cancellable: string | null;
}

export const UPLOAD_HINT = 'Keep editing or browse captures — your desktop will notify you.';
export const EXPORT_HINT = 'Keep editing. Interrupted jobs resume when the editor reopens.';

export function statusLine(progress: ProgressSnapshot): StatusLine {
    const exportBusy = progress.exportState === 'queued' || progress.exportState === 'running';
    const upload = progress.uploadState === 'uploading' || (!exportBusy && progress.uploadState !== 'idle');
    const state = upload ? progress.uploadState : progress.exportState;
    const active = state !== 'idle';
    const busy = upload ? state === 'uploading' : exportBusy;
    let attribute: string = state;
    if (state === 'complete' || state === 'completed')
        attribute = 'complete';
    else if (state === 'failed' || state === 'cancelled')
        attribute = 'error';
    else if (busy)
        attribute = 'uploading';
    return {
        shows: upload ? 'upload' : 'export',
        state,
        active,
        busy,
        attribute,
        message: active ? (upload ? progress.uploadMessage : progress.exportMessage) : 'Ready',
        progressLabel: upload ? 'Share upload' : 'Local export',
        hint: busy ? (upload ? UPLOAD_HINT : EXPORT_HINT) : null,
        cancellable: !upload && exportBusy ? progress.activeExportId : null,
    };
}
