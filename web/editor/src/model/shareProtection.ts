// A protected link's expiry and passphrase. The passphrase never leaves the page: only a random
// salt and the PBKDF2 verifier derived from it travel with the upload, so the cloud service can
// check a recipient's passphrase without ever holding it.
import { defaultSharePolicy, type SharePolicy } from './exportPayload';

export const EXPIRY_CHOICES = [
    { value: 'never', label: 'No expiration', seconds: 0 },
    { value: 'hour', label: '1 hour', seconds: 3600 },
    { value: 'day', label: '24 hours', seconds: 86400 },
    { value: 'week', label: '7 days', seconds: 604800 },
    { value: 'month', label: '30 days', seconds: 2592000 },
    { value: 'year', label: '1 year', seconds: 31536000 },
] as const;

export const PASSPHRASE_MIN = 8;
export const PASSPHRASE_MAX = 128;
export const PBKDF2_ITERATIONS = 210000;
export const SALT_BYTES = 16;
const VERIFIER_BITS = 256;

export const PASSPHRASE_TOO_SHORT = 'Use at least 8 characters for the share passphrase.';
export const VERIFIER_FAILED = 'The protection verifier could not be created. Try again.';

export function expirySeconds(choice: string): number {
    return EXPIRY_CHOICES.find((item) => item.value === choice)?.seconds ?? 0;
}

// Counted in the page's text units, as the field's own limit counts them.
export function passphraseProblem(passphrase: string): string | null {
    return passphrase.length < PASSPHRASE_MIN ? PASSPHRASE_TOO_SHORT : null;
}

export function base64url(bytes: Uint8Array): string {
    let binary = '';
    for (const byte of bytes)
        binary += String.fromCharCode(byte);
    return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function fromBase64url(text: string): Uint8Array {
    const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
    return Uint8Array.from(binary, (character) => character.charCodeAt(0));
}

// PBKDF2 with HMAC-SHA-256 through the platform's Web Crypto; fails where it is missing (a page
// outside a secure context).
export async function pbkdf2Sha256(passphrase: string, salt: Uint8Array, iterations: number, bits: number): Promise<Uint8Array> {
    const subtle = globalThis.crypto?.subtle;
    if (!subtle)
        throw new Error('Web Crypto is not available to this page');
    const key = await subtle.importKey('raw', new TextEncoder().encode(passphrase), 'PBKDF2', false, ['deriveBits']);
    const derived = await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations }, key, bits);
    return new Uint8Array(derived);
}

export interface PassphraseVerifier {
    passphraseSalt: string;
    passphraseVerifier: string;
}

export async function passphraseVerifier(passphrase: string): Promise<PassphraseVerifier> {
    const salt = crypto.getRandomValues(new Uint8Array(SALT_BYTES));
    const derived = await pbkdf2Sha256(passphrase, salt, PBKDF2_ITERATIONS, VERIFIER_BITS);
    return { passphraseSalt: base64url(salt), passphraseVerifier: base64url(derived) };
}

// The dialog's result: the chosen expiry and, with a passphrase, its salt and verifier.
export async function protectedSharePolicy(choice: string, passphrase: string | null, now: number = Date.now()): Promise<SharePolicy> {
    const policy = defaultSharePolicy(expirySeconds(choice), now);
    if (passphrase !== null)
        Object.assign(policy, await passphraseVerifier(passphrase));
    return policy;
}
