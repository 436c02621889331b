import { observer } from 'mobx-react-lite';
import { css } from '../../../styled-system/css';
import { RETENTION_LIMITS, type RetentionTexts } from '../../model/settingsValues';
import type { SettingsScreen } from '../../stores/settings';
import { commitOnEnter } from './NamesSection';
import {
    buttonClass, fieldClass, groupClass, groupTitleClass, helpClass, labelClass, leadClass, previewClass, rowClass, sectionClass, titleClass,
} from './settingsStyles';

const limitsClass = css({ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: '10px' });

const RETENTION_FIELDS: { id: string; field: keyof RetentionTexts; label: string; step: number }[] = [
    { id: 'retentionEntries', field: 'entries', label: 'Captures', step: 1 },
    { id: 'retentionDays', field: 'days', label: 'Days', step: 1 },
    { id: 'retentionGb', field: 'gigabytes', label: 'Storage (GB)', step: 0.25 },
];

export const LibrarySection = observer(function LibrarySection({ screen }: { screen: SettingsScreen }) {
    return (
        <section className={sectionClass} aria-labelledby="settingsLibraryTitle">
            <h2 id="settingsLibraryTitle" className={titleClass}>Local library</h2>
            <p className={leadClass}>Import existing screenshots and control how much private capture history stays on this computer.</p>
            <div className={groupClass}>
                <h3 className={groupTitleClass}>Screenshot imports</h3>
                <div className={rowClass}>
                    <span id="screenshotDirectory" className={previewClass}>{screen.screenshotDirectory}</span>
                    <button type="button" className={buttonClass} onClick={() => screen.resetScreenshotDirectory()}>Use default</button>
                    <button type="button" className={buttonClass} onClick={() => screen.chooseScreenshotDirectory()}>Choose folder</button>
                </div>
                <p className={helpClass}>Opening the gallery scans top-level images here and copies new or changed files into Velmox’s private library.</p>
            </div>
            <div className={groupClass}>
                <h3 className={groupTitleClass}>Retention limits</h3>
                <p className={helpClass}>
                    Velmox keeps every local capture. Set a limit to remove the oldest ones when it is reached; leave a field blank for no limit.
                </p>
                <div className={limitsClass}>
                    {RETENTION_FIELDS.map(({ id, field, label, step }) => {
                        const limits = RETENTION_LIMITS[field];
                        return (
                            <label key={id} className={labelClass} htmlFor={id}>
                                <span>{label}</span>
                                <input id={id} type="number" className={fieldClass} min={limits.min} max={limits.max} step={step}
                                    placeholder="No limit" value={screen.retention[field]}
                                    onChange={(event) => screen.editRetention(field, event.target.value)}
                                    onBlur={() => screen.save()} onKeyDown={commitOnEnter} />
                            </label>
                        );
                    })}
                </div>
                <p className={helpClass}>These limits apply only to the local capture library. Shared links follow their own expiry settings.</p>
            </div>
        </section>
    );
});
