import { defaultPreferences, type EditorBootstrap, type EditorLibraryEntry } from '../../src/model/bootstrap';

// Bootstrap records as the host writes them, for the browser tests.
export function entry(id: string, when: string): EditorLibraryEntry {
    return {
        id, file: `captures/${id}.png`, w: 800, h: 600, when, kind: 'still', sourceApp: 'Terminal', windowTitle: null,
        source: null, title: null, displayName: `Terminal ${id}`, tags: [], favorite: false, retentionProtected: false,
        uploadStatus: null, shareId: null, shareUrl: null, shareExpiresAt: null, sharePassphraseProtected: false,
        shareRevokedAt: null, thumbnail: null,
    };
}

export function nativeRecord(overrides: Partial<EditorBootstrap> = {}): EditorBootstrap {
    return {
        library: [entry('cap-2', '6 Mar 09:15'), entry('cap-1', '5 Mar 14:07')],
        fontFamilies: ['DejaVu Sans'],
        startIndex: 0,
        gallery: false,
        settings: false,
        searchIndex: { indexed: 2, pending: 0, applications: ['Terminal'], tags: [] },
        onboardingCompleted: true,
        screenRecordingGranted: true,
        saveDirectory: '/home/u/Pictures/screenshots',
        screenshotDirectory: '/home/u/Pictures/screenshots',
        defaultUploadScript: '',
        uploadScript: '',
        managedCloudConfigured: false,
        cloudApiBaseUrl: 'https://api.velmox.app',
        uploadBackend: 'managedCloud',
        backendChooserEnabled: false,
        developmentCloudUrl: null,
        updateState: { current: { version: '0.1.0', build: 'dev' }, available: null, phase: 'unavailable', automaticallyDownloads: false, error: null },
        preferences: { ...defaultPreferences(), shareExpirationSeconds: null },
        ...overrides,
    };
}
