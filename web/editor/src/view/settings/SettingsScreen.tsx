import { ArrowLeft } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { type KeyboardEvent, useEffect, useRef } from 'react';
import { css } from '../../../styled-system/css';
import { type SettingsSection, SETTINGS_SECTIONS } from '../../model/settingsValues';
import type { PageSettings } from '../../stores/pageSettings';
import { SETTINGS_PANEL_ID } from '../../stores/settings';
import { AccountSection } from './AccountSection';
import { SetupSection } from './FirstRunChecklist';
import { LibrarySection } from './LibrarySection';
import { NamesSection } from './NamesSection';
import { buttonClass } from './settingsStyles';
import { ShortcutsSection } from './ShortcutsSection';
import { UpdateSection } from './UpdateSection';

const panelClass = css({ flex: 1, display: 'flex', flexDirection: 'column', overflow: 'hidden', background: 'background' });
const headerClass = css({ display: 'flex', alignItems: 'center', gap: '12px', padding: '12px 16px', borderBottom: '1px solid token(colors.line)' });
const headingClass = css({ fontSize: '16px', fontWeight: 600, color: 'strong', margin: 0, outline: 'none' });
const bodyClass = css({ flex: 1, display: 'flex', minHeight: 0 });
const navClass = css({ display: 'flex', flexDirection: 'column', gap: '2px', width: '170px', padding: '12px', borderRight: '1px solid token(colors.line)' });
const tabClass = css({
    textAlign: 'start',
    paddingInline: '10px',
    paddingBlock: '6px',
    borderRadius: '6px',
    color: 'text',
    _hover: { background: 'line' },
    '&[aria-selected="true"]': { background: 'line', color: 'strong', fontWeight: 600 },
    _focusVisible: { outline: '2px solid token(colors.accent)' },
});
const contentClass = css({ flex: 1, overflowY: 'auto', padding: '20px 24px' });
const backClass = css({ display: 'inline-flex', alignItems: 'center', gap: '6px' });

const SECTION_KEYS: Record<string, 1 | -1> = { h: -1, k: -1, j: 1, l: 1 };

function SectionBody({ settings, section }: { settings: PageSettings; section: SettingsSection }) {
    const { screen } = settings;
    switch (section) {
        case 'setup':
            return <SetupSection checklist={settings.checklist} onOpenSettings={(id) => screen.selectSection(id)} />;
        case 'account':
            return <AccountSection settings={settings} />;
        case 'filenames':
            return <NamesSection screen={screen} />;
        case 'retention':
            return <LibrarySection screen={screen} />;
        case 'shortcuts':
            return <ShortcutsSection screen={screen} />;
        case 'updates':
            return <UpdateSection screen={screen} />;
    }
}

// The settings screen, in place of the editor while it is open.
export const SettingsScreen = observer(function SettingsScreen({ settings }: { settings: PageSettings }) {
    const { screen } = settings;
    const heading = useRef<HTMLHeadingElement>(null);
    const nav = useRef<HTMLDivElement>(null);
    const shown = screen.shown;
    useEffect(() => {
        if (shown)
            heading.current?.focus();
    }, [shown]);
    if (!shown)
        return null;

    const onNavKey = (event: KeyboardEvent<HTMLDivElement>) => {
        const step = SECTION_KEYS[event.key];
        if (step === undefined || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey)
            return;
        event.preventDefault();
        const section = screen.stepSection(step);
        nav.current?.querySelector<HTMLElement>(`[data-section="${section}"]`)?.focus();
    };

    return (
        <div id={SETTINGS_PANEL_ID} className={panelClass} role="region" aria-labelledby="settingsHeading">
            <header className={headerClass}>
                <button id="settingsBack" type="button" className={`${buttonClass} ${backClass}`} onClick={() => screen.close()}>
                    <ArrowLeft size={14} aria-hidden="true" /> Back to editor
                </button>
                <h1 id="settingsHeading" ref={heading} className={headingClass} tabIndex={-1}>Settings</h1>
            </header>
            <div className={bodyClass}>
                <div ref={nav} className={navClass} role="tablist" aria-orientation="vertical" aria-label="Settings sections" onKeyDown={onNavKey}>
                    {SETTINGS_SECTIONS.map(({ id, label }) => (
                        <button key={id} type="button" role="tab" className={tabClass} data-section={id} id={`settingsTab-${id}`}
                            aria-selected={screen.section === id} aria-controls="settingsSectionPanel"
                            tabIndex={screen.section === id ? 0 : -1} onClick={() => screen.selectSection(id)}>
                            {label}
                        </button>
                    ))}
                </div>
                <div id="settingsSectionPanel" className={contentClass} role="tabpanel" aria-labelledby={`settingsTab-${screen.section}`}>
                    <SectionBody settings={settings} section={screen.section} />
                </div>
            </div>
        </div>
    );
});
