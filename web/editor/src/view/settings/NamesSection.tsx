import { observer } from 'mobx-react-lite';
import type { KeyboardEvent } from 'react';
import { TEMPLATE_LIMIT } from '../../model/settingsValues';
import type { SettingsScreen } from '../../stores/settings';
import {
    fieldClass, groupClass, helpClass, labelClass, leadClass, previewClass, sectionClass, titleClass,
} from './settingsStyles';
import { Switch } from './Switch';

const PLACEHOLDER_HELP = 'Placeholders: {timestamp}, {app}, {window}, {hash}, {width}, {height} and {ext}. Custom date fields such as '
    + '{date:%d-%m-%Y} accept strftime formats, each field with its own format.';

// Enter commits a field as leaving it does.
export function commitOnEnter(event: KeyboardEvent<HTMLInputElement>): void {
    if (event.key === 'Enter')
        event.currentTarget.blur();
}

interface TemplateFieldProps {
    screen: SettingsScreen;
    field: 'filenameTemplate' | 'displayNameTemplate';
    previewId: string;
    label: string;
    help?: string;
    preview: string;
}

const TemplateField = observer(function TemplateField({ screen, field, previewId, label, help, preview }: TemplateFieldProps) {
    return (
        <label className={labelClass} htmlFor={field}>
            <span>{label}</span>
            {help && <span className={helpClass}>{help}</span>}
            <input id={field} className={fieldClass} value={screen[field]} maxLength={TEMPLATE_LIMIT} spellCheck={false}
                onChange={(event) => screen.editTemplate(field, event.target.value)} onBlur={() => screen.save()} onKeyDown={commitOnEnter} />
            <output id={previewId} htmlFor={field} className={previewClass}>{preview}</output>
            <span className={helpClass}>{PLACEHOLDER_HELP}</span>
        </label>
    );
});

export const NamesSection = observer(function NamesSection({ screen }: { screen: SettingsScreen }) {
    return (
        <section className={sectionClass} aria-labelledby="settingsNamesTitle">
            <h2 id="settingsNamesTitle" className={titleClass}>Capture names</h2>
            <p className={leadClass}>Set readable display names and filesystem-safe export filenames.</p>
            <div className={groupClass}>
                <TemplateField screen={screen} field="displayNameTemplate" previewId="displayNamePreview" label="Display name template"
                    help="Used in the gallery, shared page title, and link previews until you set a custom name for one capture."
                    preview={screen.displayNamePreview} />
                <TemplateField screen={screen} field="filenameTemplate" previewId="filenamePreview" label="Filename template"
                    preview={screen.filenamePreview} />
                <Switch id="includeWindowTitles" label="Store exact snapped-window titles" help="Window titles may contain private customer or document names."
                    checked={screen.includeWindowTitles} onChange={(on) => screen.setIncludeWindowTitles(on)} />
            </div>
        </section>
    );
});
