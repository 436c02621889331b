import { observer } from 'mobx-react-lite';
import { EXPIRY_CHOICES } from '../../model/settingsValues';
import type { PageSettings } from '../../stores/pageSettings';
import { CloudAccountControls } from './CloudAccountControls';
import { fieldClass, groupClass, helpClass, labelClass, leadClass, sectionClass, titleClass } from './settingsStyles';
import { Switch } from './Switch';

export const AccountSection = observer(function AccountSection({ settings }: { settings: PageSettings }) {
    const { screen } = settings;
    return (
        <section className={sectionClass} aria-labelledby="settingsAccountTitle">
            <h2 id="settingsAccountTitle" className={titleClass}>Account</h2>
            <p className={leadClass}>Velmox Cloud is optional. Captures and editable originals stay on this computer.</p>
            <CloudAccountControls account={settings.account} />
            <div className={groupClass}>
                <Switch id="localNotifications" label="Show upload notifications" help="Notify me when a shared capture is ready or an upload fails."
                    checked={screen.notifications} onChange={(on) => screen.setNotifications(on)} />
                <label className={labelClass} htmlFor="shareExpirationSeconds">
                    <span>Default link expiry</span>
                    <select id="shareExpirationSeconds" className={fieldClass} value={screen.shareExpirationSeconds}
                        onChange={(event) => screen.setShareExpiration(Number(event.target.value))}>
                        {EXPIRY_CHOICES.map(({ seconds, label }) => <option key={seconds} value={seconds}>{label}</option>)}
                    </select>
                    <span className={helpClass}>
                        Upload and Copy Link uses this immediately. Use “Create protected link” when one capture needs a passphrase or different expiry.
                    </span>
                </label>
            </div>
        </section>
    );
});
