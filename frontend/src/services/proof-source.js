// Where the proof of a register record comes from. The service keeps each record's own proof
// and completes it with the Bitcoin attestation once the record is anchored; a stamp made now at
// the calendars proves the fingerprint existed today only, so it stands in for the record's
// proof only when the service has none to give.
import { stampWithCalendars } from './calendars.js';
import { mostCompleteProof } from './proof-completion.js';

/**
 * @typedef {object} RecordProof
 * @property {Blob} proof
 * @property {boolean} stampedToday  true when the proof is a fresh stamp carrying today's date
 */

const FINGERPRINT = /^[0-9a-f]{64}$/i;

/**
 * The record's own proof from the service, completed from its calendars first when pending; only
 * when the service gives none, a fresh stamp of the record's fingerprint. When that fails too, the
 * service's failure is the outcome.
 * @param {import('./service-api.js').ServiceApi} api
 * @param {{ id: number|string, hash?: string }} record
 * @returns {Promise<RecordProof>}
 */
export async function proofForRecord(api, record) {
  try {
    return { proof: await mostCompleteProof(await api.downloadOtsBlob(record.id)), stampedToday: false };
  } catch (serviceFailure) {
    if (!FINGERPRINT.test(String(record.hash ?? ''))) throw serviceFailure;
    try {
      return { proof: await stampWithCalendars(record.hash.toLowerCase()), stampedToday: true };
    } catch {
      throw serviceFailure;
    }
  }
}

/**
 * The proof of a record the service accepted moments ago: stamped at the calendars at once
 * (same date as the record), else the service's proof of it.
 * @returns {Promise<Blob>}
 */
export async function proofForNewRecord(api, hash, fileId) {
  try {
    return await stampWithCalendars(hash);
  } catch {
    return api.downloadOtsBlob(fileId);
  }
}
