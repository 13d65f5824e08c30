// The firm's RFC 3161 time-stamping authority (TSA) as the host keeps it and asks it: the settings
// the user sets in "Impostazioni" (its address, the policy its tokens must carry, the firm's trust
// anchors) and the request of a time-stamp, which the host sends itself, with the account it keeps
// in the system's keyring, and checks before answering (src/tsa_request.h). The page never talks to
// the authority, so its content-security policy does not name it.
import { invokeHost } from '../host/bridge.js';

// A token with its signer's certificate is one or two kilobytes; the host takes no larger reply
// from the authority, and the verify screen no larger file.
export const TSA_MAX_REPLY = 64 * 1024;

// Whether the host's last answer about its settings named an authority, and who wants to know
// when that changes. The settings are the host's: this only mirrors them.
let authoritySet = false;
const listeners = new Set();

function noted(settings) {
  const set = settings.url !== '';
  if (set !== authoritySet) {
    authoritySet = set;
    for (const listener of listeners) listener(set);
  }
  return settings;
}

function bytesOfBase64(text) {
  return Uint8Array.from(atob(text), (character) => character.charCodeAt(0));
}

/** Whether an authority is set, as the host last said. */
export function timestampAuthoritySet() {
  return authoritySet;
}

/** Calls listener(set) each time an authority is set where there was none, or the other way round. */
export function onTimestampAuthorityChange(listener) {
  listeners.add(listener);
}

/**
 * @typedef {object} AuthoritySettings
 * @property {string} url      the authority's address, '' for none
 * @property {string} policy   the dotted OID its tokens must carry, '' for any
 * @property {{subject: string, fingerprint: string, notAfter: number, expired: boolean}[]} anchors
 *   the firm's trust anchors (the system's store is trusted besides)
 */

/** @returns {Promise<AuthoritySettings>} */
export async function authoritySettings() {
  return noted(await invokeHost('tsa_settings_get'));
}

/** Sets the authority's address ('' for none) and policy ('' for any); rejects with the host's Italian reason. */
export async function setAuthority({ url, policy }) {
  return noted(await invokeHost('tsa_settings_set', { url, policy }));
}

/**
 * Has the host ask the user for a certificate file and add its certificates to the firm's anchors;
 * resolves with the settings and how many were added, or null when the dialog was cancelled.
 * @returns {Promise<(AuthoritySettings & {added: number}) | null>}
 */
export async function addAuthorityAnchor() {
  const settings = await invokeHost('tsa_anchor_add');
  return settings && noted(settings);
}

/** @returns {Promise<AuthoritySettings>} */
export async function removeAuthorityAnchor(fingerprint) {
  return noted(await invokeHost('tsa_anchor_remove', { fingerprint }));
}

/**
 * Has the host ask the user for the certificate file of a token's authority; resolves with its
 * certificates ({der: base64, subject, fingerprint, notAfter, expired}), or null when cancelled.
 */
export async function chooseAuthorityCertificate() {
  const chosen = await invokeHost('choose_authority_certificate');
  return chosen && chosen.certificates;
}

/**
 * A time-stamp of the fingerprint from the firm's authority, asked and checked by the host.
 * @param {string} fingerprint the document's SHA-256, 64 hexadecimal digits
 * @returns {Promise<{reply: Uint8Array, nonce: string}>} the DER TimeStampResp as the authority sent
 *   it and its request's nonce (hex, which the host checks again when it saves the token), with the
 *   facts of check_timestamp_reply's answer; rejects with the host's failure, which says why
 */
export async function requestTimestamp(fingerprint) {
  const { reply, ...checked } = await invokeHost('request_timestamp', { fingerprint });
  return { ...checked, reply: bytesOfBase64(reply) };
}
