// The views the editor's first frame does not show, loaded after it (see parts.ts).
export { ColorSchemeDialog } from './ColorSchemeDialog';
export { CommandPalette } from './CommandPalette';
export { KeyGuide } from './KeyGuide';
export { KeySequencePanel } from './KeySequencePanel';
export { FirstRunModal } from './settings/FirstRunChecklist';
export { SettingsScreen } from './settings/SettingsScreen';
export { UploadDialogs } from './upload/UploadDialogs';
