import { action, makeObservable, observable } from 'mobx';
import type { EditorBootstrap } from '../model/bootstrap';
import { featureFlag } from '../model/settingsValues';
import { dispatchPageEvent, hasNativeHost, onNativeEvent, postNativeCommand } from './runtime';

export type AccountAction = 'login' | 'logout';
export type ShareSettingsRequest = 'load' | 'save';

export const ACCOUNT_CHANGE_RUNNING = 'A Velmox Cloud account change is already in progress.';
const NATIVE_ONLY_ACCOUNT = 'Cloud account changes are available in the native Velmox app.';
const NATIVE_ONLY_SETTINGS = 'Cloud settings are available in the native Velmox app.';
export const CUSTOM_DOMAIN_LIMIT = 253;
export const FALLBACK_ORIGIN_LIMIT = 2048;

// What the controller changes outside itself.
export interface CloudAccountEffects {
    toast(text: string): void;
    setExperimentalTools(enabled: boolean): void;
}

interface ShareSettingsRecord {
    managedDomain: string;
    customDomain?: string | null;
    fallbackOrigin?: string | null;
}

// The page's one view of the Velmox Cloud account: signed in or not, its feature flags and its
// share domains. The host's account worker does the work; this only asks and listens.
export class CloudAccount {
    // Whether the account is signed in; the bootstrap record's `managedCloudConfigured` follows it.
    connected: boolean;
    runningAction: AccountAction | null = null;
    runningShareRequest: ShareSettingsRequest | null = null;
    lastError: string | null = null;
    managedDomain = '';
    customDomain = '';
    fallbackOrigin = '';
    domainMessage = '';
    wired = false;

    constructor(private readonly record: EditorBootstrap, private readonly effects: CloudAccountEffects) {
        this.connected = record.managedCloudConfigured;
        makeObservable<CloudAccount, 'authFinished' | 'featuresArrived' | 'shareSettingsArrived'>(this, {
            connected: observable,
            runningAction: observable,
            runningShareRequest: observable,
            lastError: observable,
            managedDomain: observable,
            customDomain: observable,
            fallbackOrigin: observable,
            domainMessage: observable,
            wired: observable,
            wire: action,
            beginAuth: action,
            beginShareSettings: action,
            setFallbackOrigin: action,
            authFinished: action,
            featuresArrived: action,
            shareSettingsArrived: action,
        });
    }

    // Listens for the host's answers; returns the function that stops listening.
    listen(): () => void {
        const stops = [
            onNativeEvent('cloudAuth', (ok: boolean, error: string | null) => this.authFinished(ok, error)),
            onNativeEvent('cloudFeatures', (features: unknown, error: string | null) => this.featuresArrived(features, error)),
            onNativeEvent('cloudShareSettings', (settings: ShareSettingsRecord | null, error: string | null) =>
                this.shareSettingsArrived(settings, error)),
        ];
        return () => stops.forEach((stop) => stop());
    }

    // Once the settings screen exists: its controls show this state, and the features load.
    wire(): void {
        this.wired = true;
        this.loadFeatures();
    }

    // The expiry of a new share link unless one upload asks for another; null is never.
    get defaultLinkExpirySeconds(): number | null {
        return this.record.preferences.shareExpirationSeconds || null;
    }

    get busy(): boolean {
        return this.runningAction !== null;
    }

    get shareFieldsDisabled(): boolean {
        return !this.connected || this.runningAction !== null || this.runningShareRequest !== null;
    }

    beginAuth(kind: AccountAction): void {
        if (this.runningAction !== null) {
            this.effects.toast(ACCOUNT_CHANGE_RUNNING);
            return;
        }
        if (kind === 'login' && this.connected) {
            this.effects.toast('Velmox Cloud is already connected.');
            return;
        }
        if (kind === 'logout' && !this.connected) {
            this.effects.toast('Velmox Cloud is already logged out.');
            return;
        }
        this.runningAction = kind;
        this.lastError = null;
        if (!hasNativeHost()) {
            this.authFinished(this.connected, NATIVE_ONLY_ACCOUNT);
            return;
        }
        postNativeCommand(kind === 'login' ? { a: 'cloudLogin', environment: 'production' } : { a: 'cloudLogout' });
    }

    beginShareSettings(kind: ShareSettingsRequest): void {
        if (!this.connected)
            return;
        if (this.runningAction !== null || this.runningShareRequest !== null) {
            if (kind === 'save')
                this.effects.toast(ACCOUNT_CHANGE_RUNNING);
            return;
        }
        this.runningShareRequest = kind;
        if (!hasNativeHost()) {
            this.shareSettingsArrived(null, NATIVE_ONLY_SETTINGS);
            return;
        }
        if (kind === 'load') {
            postNativeCommand({ a: 'cloudShareSettingsLoad' });
            return;
        }
        const customDomain = this.customDomain.trim();
        const fallbackOrigin = this.fallbackOrigin.trim();
        postNativeCommand({
            a: 'cloudShareSettingsSave',
            ...(customDomain === '' ? {} : { customDomain }),
            ...(fallbackOrigin === '' ? {} : { fallbackOrigin }),
        });
    }

    setFallbackOrigin(text: string): void {
        this.fallbackOrigin = text.slice(0, FALLBACK_ORIGIN_LIMIT);
    }

    private loadFeatures(): void {
        if (!this.connected) {
            this.applyFlags(false, false);
            return;
        }
        if (hasNativeHost())
            postNativeCommand({ a: 'cloudFeaturesLoad' });
    }

    private applyFlags(experimentalTools: boolean, betaUpdates: boolean): void {
        this.effects.setExperimentalTools(experimentalTools);
        dispatchPageEvent('velmox:beta-update-access', betaUpdates);
    }

    private authFinished(ok: boolean, error: string | null): void {
        this.connected = ok;
        this.record.managedCloudConfigured = ok;
        this.runningAction = null;
        this.lastError = error;
        if (!ok) {
            this.runningShareRequest = null;
            this.domainMessage = '';
        }
        this.loadFeatures();
        if (error !== null)
            this.effects.toast(`Velmox Cloud account change failed: ${error}`);
        else if (ok)
            this.effects.toast('Logged in to Velmox Cloud.');
        else
            this.effects.toast('Logged out of Velmox Cloud. Local captures were kept.');
    }

    private featuresArrived(features: unknown, error: string | null): void {
        if (error !== null) {
            this.applyFlags(false, false);
            this.effects.toast(`Could not refresh cloud features: ${error}`);
        } else {
            this.applyFlags(featureFlag(features, 'experimental-tools'), featureFlag(features, 'beta-updates'));
        }
        if (this.connected)
            this.beginShareSettings('load');
    }

    private shareSettingsArrived(settings: ShareSettingsRecord | null, error: string | null): void {
        const request = this.runningShareRequest;
        this.runningShareRequest = null;
        if (settings) {
            this.managedDomain = settings.managedDomain;
            this.customDomain = (settings.customDomain ?? '').slice(0, CUSTOM_DOMAIN_LIMIT);
            this.fallbackOrigin = (settings.fallbackOrigin ?? '').slice(0, FALLBACK_ORIGIN_LIMIT);
        }
        this.domainMessage = error ?? '';
        if (error !== null)
            this.effects.toast(`Could not update cloud share settings: ${error}`);
        else if (request === 'save')
            this.effects.toast('Share-domain settings saved to Velmox Cloud.');
    }
}
