// The editor's one table of commands: the palette lists them in this order, the key guide groups
// them by section, and every key, menu item and button names one.

import { TOOLS, type ToolInfo } from './tools';

export const SECTIONS = ['Navigate', 'Markup', 'Edit', 'Style', 'Effects', 'Output', 'View', 'Video'] as const;
export type Section = (typeof SECTIONS)[number];

export interface CommandDescriptor {
    id: string;
    label: string;
    description: string;
    section: Section;
    shortcut?: string;
    alternateShortcuts?: string[];
    action: string;
    keywords?: string;
    videoOnly: boolean;
}

export interface ReservedShortcut {
    id: string;
    label: string;
    shortcut: string;
}

export const REDACTION_STYLES = [
    { style: 'pixelate', name: 'Pixelate', shortcut: '1', description: 'Break the region into pixels' },
    { style: 'blur', name: 'Blur', shortcut: '2', description: 'Soften the region with a blur' },
    { style: 'solid', name: 'Solid bar (safe)', shortcut: '3', description: 'Irreversibly cover sensitive content' },
    { style: 'mosaic', name: 'Chunky mosaic', shortcut: '4', description: 'Cover the region with large tiles' },
    { style: 'glass', name: 'Frosted glass', shortcut: '5', description: 'Use a noisy frosted-glass treatment' },
    { style: 'glitch', name: 'RGB glitch', shortcut: '6', description: 'Distort the region with colour channels' },
    { style: 'emoji', name: 'Emoji cover', shortcut: '7', description: 'Tile emoji over the region' },
] as const;

export const EFFECTS = [
    { name: 'bounceGlow', label: 'Bounce + glow', shortcut: 'G B', description: 'Make an annotation bounce with a luminous echo' },
    { name: 'spiralGrow', label: 'Spiral repeat + grow', shortcut: 'G S', description: 'Repeat an annotation along a growing spiral' },
    { name: 'screenBounce', label: '90s screen bounce', shortcut: 'G D', description: 'Send an annotation bouncing around the frame' },
    { name: 'confettiBurst', label: 'Confetti explosion', shortcut: 'G C', description: 'Burst copies of the selection out like confetti' },
    { name: 'cornerExpand', label: 'Expand to corners', shortcut: 'G E', description: 'Grow the selection until it reaches every corner' },
    { name: 'screenFill', label: 'Pop until filled', shortcut: 'G F', description: 'Pop copies across the screen until it is filled' },
    { name: 'remove', label: 'Remove effect', shortcut: 'G X', description: 'Return an animated annotation to normal' },
] as const;

export const RESERVED_SHORTCUTS: readonly ReservedShortcut[] = [
    { id: 'native-select-all', label: 'Select All', shortcut: '⌘A' },
    { id: 'native-full-screen', label: 'Enter Full Screen', shortcut: '⌃⌘F' },
    { id: 'native-hide', label: 'Hide Velmox', shortcut: '⌘H' },
    { id: 'native-hide-others', label: 'Hide Others', shortcut: '⌥⌘H' },
    { id: 'native-minimize', label: 'Minimize', shortcut: '⌘M' },
    { id: 'native-quit', label: 'Quit Velmox', shortcut: '⌘Q' },
    { id: 'native-paste', label: 'Paste', shortcut: '⌘V' },
    { id: 'native-cut', label: 'Cut', shortcut: '⌘X' },
];

type Row = [id: string, label: string, description: string, section: Section, shortcut: string | null, action: string, keywords?: string];

function command([id, label, description, section, shortcut, action, keywords]: Row): CommandDescriptor {
    const descriptor: CommandDescriptor = { id, label, description, section, action, videoOnly: section === 'Video' };
    if (shortcut !== null)
        descriptor.shortcut = shortcut;
    if (keywords !== undefined)
        descriptor.keywords = keywords;
    return descriptor;
}

function toolCommand(tool: ToolInfo): CommandDescriptor {
    const section: Section = tool.id === 'select' ? 'Edit' : tool.group === 'image' ? 'Effects' : 'Markup';
    const keywords = tool.id === 'select'
        ? 'select move resize rotate arrange'
        : tool.group === 'image' ? 'camera crop zoom pan animate motion gif' : `draw annotate ${tool.id}`;
    return command([`tool-${tool.id}`, `${tool.label} tool`, tool.description, section, tool.key, `tool:${tool.id}`, keywords]);
}

function videoChoice(id: string, label: string, description: string, action: string): CommandDescriptor {
    return command([id, label, description, 'Video', null, action]);
}

function buildCommands(): CommandDescriptor[] {
    const palette = command(['command-palette', 'Open command palette', 'Search every action in Velmox', 'View', '⌘P', 'app:commandPalette', 'actions search commands']);
    palette.alternateShortcuts = ['⌃P'];
    const uploadProtected = command(['upload-protected', 'Upload with settings…', 'Choose one-off upload settings before saving and sharing', 'Output', '⌃⌘S', 'upload:protected',
        'share url publish expiry expiration password passphrase advanced']);
    uploadProtected.alternateShortcuts = ['⌃⇧⌘S'];
    const gifBehaviour = 'Set GIF playback behavior';
    const cursorTreatment = 'Set the cursor treatment for this recording';
    return [
        palette,
        command(['color-scheme', 'Choose color scheme', 'Preview and apply a Gogh palette', 'View', null, 'app:colorScheme', 'theme appearance gogh swatches light dark']),
        command(['capture-area', 'Capture area', 'Close the editor and choose an area for a new screenshot', 'Navigate', null, 'capture:still', 'new screenshot screen region selection photograph']),
        command(['record-area', 'Record area', 'Close the editor and choose an area for a new screen recording', 'Navigate', null, 'capture:recording', 'new video screen region selection movie']),
        command(['capture-gallery', 'Open capture gallery', 'Browse recent local screenshots and recordings', 'Navigate', null, 'app:gallery', 'library grid thumbnails recent captures']),
        command(['older', 'Older capture', 'Move back through the capture library', 'Navigate', null, 'older', 'previous back library']),
        command(['newer', 'Newer capture', 'Move forward through the capture library', 'Navigate', '⌃N', 'newer', 'next forward library']),
        command(['ui-scale-increase', 'Increase UI scale', 'Make the editor interface and text larger', 'View', '⌘+', 'uiScale:increase', 'zoom font size larger accessibility']),
        command(['ui-scale-decrease', 'Decrease UI scale', 'Make the editor interface and text smaller', 'View', '⌘−', 'uiScale:decrease', 'zoom font size smaller accessibility']),
        ...TOOLS.map(toolCommand),
        command(['crop-reset', 'Reset crop', 'Restore the image to its original bounds', 'Edit', null, 'crop:reset', 'uncrop restore original canvas bounds']),
        command(['undo', 'Undo', 'Undo the last annotation change', 'Edit', '⌘Z', 'undo']),
        command(['redo', 'Redo', 'Restore the last undone change', 'Edit', '⇧⌘Z', 'redo']),
        command(['delete', 'Delete selection', 'Remove the selected annotation', 'Edit', '⌫', 'delete', 'remove trash']),
        command(['deselect', 'Deselect annotation', 'Clear the current canvas selection', 'Edit', 'Esc', 'deselect']),
        command(['colour', 'Choose annotation colour', 'Open the colour wheel and remembered colours', 'Style', 'C', 'colour', 'color palette swatch']),
        command(['colour-hex', 'Edit colour hex value', 'Open the colour picker and focus its hex field', 'Style', null, 'focus:colourHex', 'color rgb hexadecimal']),
        command(['colour-brightness', 'Adjust colour brightness', 'Open the colour picker and focus brightness', 'Style', null, 'focus:colourValue', 'color value light dark']),
        command(['weight-down', 'Make annotation thinner', 'Decrease size or stroke width', 'Style', '[', 'weight:decrease', 'size smaller stroke']),
        command(['weight-up', 'Make annotation thicker', 'Increase size or stroke width', 'Style', ']', 'weight:increase', 'size larger stroke']),
        command(['weight-focus', 'Adjust annotation size', 'Focus the size slider', 'Style', null, 'focus:weight', 'stroke width thickness']),
        ...REDACTION_STYLES.map(({ style, name, shortcut, description }) =>
            command([`obscure-${style}`, `Redact: ${name}`, description, 'Style', shortcut, `obscure:${style}`, `redact privacy hide ${style}`])),
        ...EFFECTS.map(({ name, label, shortcut, description }) =>
            command([`effect-${name}`, label, description, 'Effects', shortcut, `effect:${name}`, `animate motion ${name}`])),
        command(['set-title', 'Set display name', 'Override the automatic name for this capture and future shares', 'Output', null, 'capture:setTitle', 'share page unfurl metadata name rename']),
        command(['save', 'Save a new copy', 'Export without closing the editor', 'Output', '⌘S', 'save']),
        command(['copy-image', 'Copy image to clipboard', 'Copy the edited image for pasting into another app', 'Output', null, 'copy:image', 'paste clipboard png export']),
        command(['upload', 'Upload and copy link', 'Save, upload, and copy the public URL', 'Output', '⇧⌘S', 'upload', 'share url publish']),
        command(['upload-metadata', 'Upload with agent context…', 'Add Markdown linked to visual annotations, then upload', 'Output', '⇧⌘M', 'upload:metadata',
            'share agent ai metadata markdown headers arrows numbers context']),
        uploadProtected,
        command(['upload-markdown', 'Upload and copy as Markdown image', 'Add alt text, upload, then copy ![alt](URL)', 'Output', null, 'upload:markdown', 'share url publish md formatted clipboard']),
        command(['done', 'Save and close', 'Export the current capture and finish', 'Output', '⌘↩', 'done']),
        command(['close', 'Close without saving', 'Leave the editor without a new export', 'Output', '⌘W', 'close', 'cancel quit']),
        command(['dismiss-panel', 'Close open panel', 'Dismiss the colour picker, key guide, or settings', 'View', 'Esc', 'dismissPanels', 'cancel dismiss dialog popover']),
        command(['key-guide', 'Show key guide', 'Open the which-key shortcut reference', 'View', '?', 'shortcuts', 'keyboard help which key hotkeys']),
        command(['settings', 'Open settings', 'Configure accounts, local files, retention, and privacy', 'View', '⌘,', 'settings', 'preferences account files retention privacy']),
        command(['cloud-login', 'Log in to Velmox Cloud', 'Open secure login and enable managed sharing', 'Output', null, 'cloud:login', 'account sign in authenticate oauth share']),
        command(['cloud-logout', 'Log out of Velmox Cloud', 'Revoke this computer’s session and keep local captures', 'Output', null, 'cloud:logout', 'account sign out disconnect revoke oauth']),
        command(['toggle-toolbar', 'Toggle editor chrome', 'Hide or show all annotation controls', 'View', '⌘.', 'toggleToolbar', 'fullscreen canvas toolbar hide']),
        command(['play-pause', 'Play or pause recording', 'Toggle the recording preview', 'Video', 'Space', 'playPause']),
        command(['trim-in', 'Set trim start', 'Start the export at the playhead', 'Video', '⇧I', 'video:setIn']),
        command(['trim-out', 'Set trim end', 'End the export at the playhead', 'Video', '⇧O', 'video:setOut']),
        command(['cut-start', 'Mark cut start', 'Start a segment that will be removed from the export', 'Video', null, 'video:cutStart']),
        command(['cut-end', 'Mark cut end', 'End the segment selected for removal', 'Video', null, 'video:cutEnd']),
        command(['remove-time', 'Remove selected time', 'Stitch the marked segment out of the exported recording', 'Video', null, 'video:removeSegment']),
        command(['restore-time', 'Restore removed time', 'Clear every removed segment from this edit', 'Video', null, 'video:restoreSegments']),
        command(['add-clip', 'Add timed annotation', 'Create an annotation range at the playhead', 'Video', '⇧A', 'video:addClip']),
        command(['clip-duration', 'Adjust annotation duration', 'Focus the selected annotation range duration', 'Video', null, 'focus:clipDur']),
        command(['timeline', 'Focus timeline', 'Move keyboard focus to the recording timeline', 'Video', null, 'focus:timeline']),
        videoChoice('video-format-mp4', 'Export as MP4', 'Set the recording output format to MP4', 'video:format:mp4'),
        videoChoice('video-format-gif', 'Export as GIF', 'Set the recording output format to GIF', 'video:format:gif'),
        videoChoice('video-loop-forever', 'Loop forever', gifBehaviour, 'video:loop:forever'),
        videoChoice('video-loop-pingpong', 'Loop ping-pong', gifBehaviour, 'video:loop:pingpong'),
        videoChoice('video-loop-once', 'Play loop once', gifBehaviour, 'video:loop:once'),
        command(['video-speed', 'Adjust playback speed', 'Focus the recording speed field', 'Video', null, 'focus:vspeed']),
        command(['video-grayscale', 'Toggle black and white', 'Enable or disable grayscale output', 'Video', null, 'video:toggle:vgray']),
        videoChoice('cursor-off', 'Disable cursor follow', cursorTreatment, 'video:cursor:off'),
        videoChoice('cursor-pointer', 'Use big pointer', cursorTreatment, 'video:cursor:pointer'),
        videoChoice('cursor-spotlight', 'Use cursor spotlight', cursorTreatment, 'video:cursor:spotlight'),
        command(['cursor-beacon', 'Toggle click bursts', 'Show or hide click feedback in the recording', 'Video', null, 'video:toggle:curBeacon']),
        command(['cursor-size', 'Adjust cursor effect size', 'Focus the cursor size slider', 'Video', null, 'focus:curSize']),
        command(['cursor-colour', 'Choose cursor effect colour', 'Open the cursor effect colour control', 'Video', null, 'focus:curColour']),
    ];
}

export const COMMANDS: readonly CommandDescriptor[] = buildCommands();

export function commandById(id: string): CommandDescriptor | undefined {
    return COMMANDS.find((command) => command.id === id);
}
