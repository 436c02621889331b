import { observer } from 'mobx-react-lite';
import { buildText, updateStatus } from '../../model/updateStatus';
import type { SettingsScreen, UpdateChannel } from '../../stores/settings';
import {
    badgeClass, buttonClass, fieldClass, groupClass, groupTitleClass, helpClass, labelClass, leadClass, previewClass, rowClass, sectionClass,
    titleClass,
} from './settingsStyles';
import { Switch } from './Switch';

export const UpdateSection = observer(function UpdateSection({ screen }: { screen: SettingsScreen }) {
    const state = screen.updateState;
    const status = updateStatus(state);
    const { action } = status;
    return (
        <section className={sectionClass} aria-labelledby="settingsUpdateTitle">
            <h2 id="settingsUpdateTitle" className={titleClass}>Update</h2>
            <p className={leadClass}>Velmox verifies every release before it can replace the installed app.</p>
            <div className={groupClass}>
                <div className={rowClass}>
                    <div className={labelClass}>
                        <h3 className={groupTitleClass}>Velmox Update</h3>
                        <p id="updateStatusCopy" className={helpClass}>{status.description}</p>
                    </div>
                    <span id="updateStatusBadge" className={badgeClass} data-connected={status.good}>{status.badge}</span>
                    {action && (
                        <button id="updateAction" type="button" className={buttonClass} disabled={action.command === null}
                            onClick={() => action.command && screen.runUpdateAction(action.command)}>
                            {action.label}
                        </button>
                    )}
                </div>
                <dl className={labelClass}>
                    <dt>Current build</dt>
                    <dd id="updateCurrentBuild" className={previewClass}>{buildText(state.current)}</dd>
                    <dt>Available build</dt>
                    <dd id="updateAvailableBuild" className={previewClass}>{status.availableBuild}</dd>
                </dl>
            </div>
            <div className={groupClass}>
                {screen.betaAccess && (
                    <label className={labelClass} htmlFor="updateChannel">
                        <span>Update channel</span>
                        <select id="updateChannel" className={fieldClass} value={screen.updateChannel}
                            onChange={(event) => screen.chooseChannel(event.target.value as UpdateChannel)}>
                            <option value="stable">Stable</option>
                            <option value="beta">Beta</option>
                        </select>
                        <span className={helpClass}>Beta receives preview builds. Stable receives production releases.</span>
                    </label>
                )}
                <Switch id="automaticallyDownloadUpdates" label="Automatically download new builds"
                    help="Keep checking in the background and prepare signed updates so they are ready to install."
                    checked={state.automaticallyDownloads} disabled={state.phase === 'unavailable'}
                    onChange={(on) => screen.setAutomaticDownloads(on)} />
            </div>
        </section>
    );
});
