import { observer } from 'mobx-react-lite';
import { css } from '../../../styled-system/css';
import { CLOUD_SERVICE } from '../../model/cloudService';
import { type CloudAccount, CUSTOM_DOMAIN_LIMIT, FALLBACK_ORIGIN_LIMIT } from '../../stores/cloudAccount';
import {
    badgeClass, buttonClass, errorClass, fieldClass, groupClass, groupTitleClass, helpClass, labelClass, rowClass,
} from './settingsStyles';

const stepsClass = css({ display: 'flex', flexDirection: 'column', gap: '8px', paddingInlineStart: '20px', margin: 0 });
const markClass = css({ fontSize: '10px', letterSpacing: '0.06em', color: 'muted', marginInlineStart: '8px' });
const linkClass = css({ color: 'accentText', textDecoration: 'underline' });

function statusCopy(account: CloudAccount): string {
    const label = CLOUD_SERVICE.label;
    if (!account.wired)
        return account.connected ? 'Managed sharing is ready.' : 'Not signed in. Local capture and export still work normally.';
    return account.connected
        ? `Connected to ${label}. Managed sharing is ready.`
        : `Not signed in to ${label}. Local capture and export still work normally.`;
}

function authLabel(account: CloudAccount): string {
    if (account.runningAction === 'login')
        return 'Finish login in Velmox…';
    if (account.runningAction === 'logout')
        return 'Logging out…';
    return account.connected ? 'Log out' : 'Log in to Velmox Cloud';
}

const GUIDE_STEPS: [string, string][] = [
    ['Choose a dedicated hostname', 'Use a subdomain that serves nothing else, such as shots.example.com.'],
    [`Point it at ${CLOUD_SERVICE.customDomainTarget}`, 'Add a CNAME record at your DNS provider and keep it in place.'],
    ['Have a Velmox admin register it', 'Registration checks the DNS record and issues the certificate for the hostname.'],
    ['Activate it, then prove a real share', 'Once it is active, upload one capture and open its link from another device.'],
];

function DomainGuide() {
    return (
        <details>
            <summary>How to connect a custom domain<span className={markClass}>ADMIN MANAGED · READY BEFORE ACTIVATION</span></summary>
            <ol className={stepsClass}>
                {GUIDE_STEPS.map(([title, text]) => (
                    <li key={title}><strong>{title}</strong><p className={helpClass}>{text}</p></li>
                ))}
            </ol>
            <p className={helpClass}>The app displays the active hostname; registration, readiness, activation, and removal stay in the audited admin console.</p>
            <a className={linkClass} href={CLOUD_SERVICE.customDomainHelpUrl} target="_blank" rel="noopener noreferrer">Read the full custom domain guide</a>
        </details>
    );
}

interface DomainFieldProps {
    id: string;
    label: string;
    help: string;
    value: string;
    placeholder?: string;
    readOnly?: boolean;
    disabled?: boolean;
    maxLength?: number;
    onChange?: (text: string) => void;
    onLeave?: () => void;
}

function DomainField({ id, label, help, value, placeholder, readOnly, disabled, maxLength, onChange, onLeave }: DomainFieldProps) {
    return (
        <label className={labelClass} htmlFor={id}>
            <span>{label}</span>
            <input id={id} className={fieldClass} value={value} placeholder={placeholder} readOnly={readOnly} disabled={disabled}
                maxLength={maxLength} spellCheck={false} onChange={(event) => onChange?.(event.target.value)} onBlur={onLeave} />
            <span className={helpClass}>{help}</span>
        </label>
    );
}

// The account section's cloud part: status, the log-in button and the share domains.
export const CloudAccountControls = observer(function CloudAccountControls({ account }: { account: CloudAccount }) {
    const save = () => account.beginShareSettings('save');
    return (
        <div className={groupClass}>
            <div className={rowClass}>
                <div className={labelClass}>
                    <h3 className={groupTitleClass}>Velmox Cloud</h3>
                    <p id="cloudStatusCopy" className={helpClass}>{statusCopy(account)}</p>
                </div>
                <span id="cloudStatusBadge" className={badgeClass} data-connected={account.connected}>
                    {account.connected ? 'Connected' : 'Not connected'}
                </span>
                <button id="cloudAuthAction" type="button" className={buttonClass} disabled={account.busy} aria-busy={account.busy}
                    onClick={() => account.beginAuth(account.connected ? 'logout' : 'login')}>
                    {authLabel(account)}
                </button>
            </div>
            <p id="cloudAuthMessage" className={errorClass} role="alert" hidden={account.lastError === null}>{account.lastError ?? ''}</p>
            <p className={helpClass}>
                Log in opens a secure window inside Velmox. OAuth credentials stay in your system keyring, and only exports you choose are shared.
            </p>
            <div id="cloudDomainSettings" className={groupClass} hidden={!account.connected}>
                <h3 className={groupTitleClass}>Share domain</h3>
                <p className={helpClass}>
                    Use your assigned Velmox hostname or connect a customer-owned hostname, with older hosted paths available from the same address.
                </p>
                <DomainField id="cloudManagedDomain" label="Managed hostname" value={account.managedDomain} readOnly
                    help="Assigned to this account by Velmox. New shares use this address unless you add a custom hostname." />
                <DomainField id="cloudCustomDomain" label="Custom hostname (optional)" value={account.customDomain} readOnly
                    disabled={account.shareFieldsDisabled} maxLength={CUSTOM_DOMAIN_LIMIT} placeholder={CLOUD_SERVICE.customDomainExample}
                    onLeave={save} help="Registered and activated by a Velmox administrator after DNS and certificate checks pass." />
                <DomainField id="cloudFallbackOrigin" label="Fallback domain" value={account.fallbackOrigin}
                    disabled={account.shareFieldsDisabled} maxLength={FALLBACK_ORIGIN_LIMIT} placeholder={CLOUD_SERVICE.fallbackOriginExample}
                    onChange={(text) => account.setFallbackOrigin(text)} onLeave={save}
                    help="Unknown paths on the active share hostname use the same path and query on this origin. Known Velmox links never fall back." />
                <p id="cloudDomainMessage" className={errorClass} hidden={account.domainMessage === ''}>{account.domainMessage}</p>
                <DomainGuide />
            </div>
        </div>
    );
});
