// The record the page starts from: written by the host, or built here for a browser preview.

export interface ApplicationBuild {
    version: string;
    build: string;
}

export interface UpdateState {
    current: ApplicationBuild;
    available: ApplicationBuild | null;
    phase: string;
    automaticallyDownloads: boolean;
    error: string | null;
}

export interface SearchIndexStatus {
    indexed: number;
    pending: number;
    applications: string[];
    tags: string[];
}

export interface Retention {
    maxEntries: number | null;
    maxAgeDays: number | null;
    maxBytes: number | null;
}

export interface EditorPreferences {
    filenameTemplate: string;
    displayNameTemplate: string;
    colorScheme: string;
    retention: Retention;
    notifications: boolean;
    useCustomUploadScript: boolean;
    includeWindowTitles: boolean;
    captureShortcut: string;
    recordShortcut: string;
    galleryShortcut: string;
    editorShortcutOverrides: Record<string, string>;
    shareExpirationSeconds?: number | null;
    updateChannel: string;
}

export interface EditorLibraryEntry {
    id: string;
    file: string;
    w: number;
    h: number;
    when: string;
    kind: 'still' | 'video';
    sourceApp?: string | null;
    windowTitle?: string | null;
    source?: unknown;
    title?: string | null;
    displayName: string;
    tags: string[];
    favorite: boolean;
    retentionProtected: boolean;
    uploadStatus?: string | null;
    shareId?: string | null;
    shareUrl?: string | null;
    shareExpiresAt?: number | null;
    sharePassphraseProtected?: boolean;
    shareRevokedAt?: string | null;
    thumbnail?: string | null;
}

export interface EditorBootstrap {
    library: EditorLibraryEntry[];
    fontFamilies: string[];
    startIndex: number;
    gallery: boolean;
    settings: boolean;
    searchIndex: SearchIndexStatus;
    onboardingCompleted: boolean;
    screenRecordingGranted: boolean;
    saveDirectory: string;
    screenshotDirectory: string;
    defaultUploadScript: string;
    uploadScript: string;
    managedCloudConfigured: boolean;
    cloudApiBaseUrl: string;
    uploadBackend: string;
    backendChooserEnabled: boolean;
    developmentCloudUrl?: string | null;
    updateState: UpdateState;
    preferences: EditorPreferences;
    demo?: boolean;
}

export type RunningMode = 'native' | 'preview';

// The capture the editor opens on, unless it opens on the gallery, the settings or nothing.
export function openingCapture(record: EditorBootstrap): EditorLibraryEntry | undefined {
    return record.gallery || record.settings ? undefined : record.library[record.startIndex];
}

export function defaultPreferences(): EditorPreferences {
    return {
        filenameTemplate: '{timestamp}-{app}-{hash}.{ext}',
        displayNameTemplate: '{app} — {date:%b %-d, %Y} at {time:%-I:%M %p}',
        colorScheme: 'Velmox',
        retention: { maxEntries: null, maxAgeDays: null, maxBytes: null },
        notifications: true,
        useCustomUploadScript: false,
        includeWindowTitles: true,
        captureShortcut: '⇧⌘5',
        recordShortcut: '⇧⌘6',
        galleryShortcut: '⇧⌘4',
        editorShortcutOverrides: {},
        updateChannel: 'stable',
    };
}

const PREVIEW_LABEL = 'DEV PREVIEW';

interface PreviewEntry {
    id: string;
    label: string;
    name: string;
    kind: 'still' | 'video';
    size: [number, number];
}

function previewEntry(demo: string | null): PreviewEntry {
    if (demo === 'recording')
        return { id: 'recording-demo', label: 'RECORDING DEMO', name: 'recording demo', kind: 'video', size: [1320, 832] };
    if (demo !== null)
        return { id: 'interactive-demo', label: '12 AUG 14:13', name: 'interactive demo', kind: 'still', size: [1320, 832] };
    return { id: 'development-preview', label: PREVIEW_LABEL, name: PREVIEW_LABEL, kind: 'still', size: [1200, 760] };
}

// The record a page opened outside the editor window starts from. The query parameter "demo"
// asks for the interactive demo, "demo=recording" for the recording demo.
export function previewBootstrap(search: string, origin: string, cloudApiOrigin: string): EditorBootstrap {
    const demo = new URLSearchParams(search).get('demo');
    const isDemo = demo !== null;
    const entry = previewEntry(demo);
    const picture = isDemo ? new URL('/demo-capture.webp', origin).href : '';
    const libraryEntry: EditorLibraryEntry = {
        id: entry.id,
        file: demo === 'recording' ? '' : picture,
        w: entry.size[0],
        h: entry.size[1],
        when: entry.label,
        kind: entry.kind,
        displayName: `Velmox — ${entry.name}`,
        tags: [],
        favorite: false,
        retentionProtected: false,
    };
    if (isDemo)
        libraryEntry.thumbnail = picture;
    return {
        library: [libraryEntry],
        fontFamilies: ['Arial', 'Courier New', 'Georgia', 'Helvetica', 'Menlo', 'Times New Roman'],
        startIndex: 0,
        gallery: !isDemo,
        settings: false,
        searchIndex: { indexed: 0, pending: isDemo ? 0 : 1, applications: [], tags: [] },
        onboardingCompleted: true,
        screenRecordingGranted: true,
        saveDirectory: '~/Pictures/screenshots',
        screenshotDirectory: '~/Pictures/screenshots',
        defaultUploadScript: '',
        uploadScript: '',
        managedCloudConfigured: false,
        cloudApiBaseUrl: cloudApiOrigin,
        uploadBackend: 'managedCloud',
        backendChooserEnabled: false,
        updateState: {
            current: { version: '0.0.0', build: 'dev' },
            available: null,
            phase: 'unavailable',
            automaticallyDownloads: false,
            error: null,
        },
        preferences: defaultPreferences(),
        demo: demo !== null && demo !== 'recording',
    };
}
