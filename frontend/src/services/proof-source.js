// Where the proof of a register record comes from. The service keeps each record's own proof
// and completes it with the Bitcoin attestation once the record is anchored; a stamp made now at
// the calendars proves the fingerprint existed today only, so it stands in for the record's
// proof only when the service has none to give.
import { stampWithCalendars } from './calendars.js';
import { mostCompleteProof } from './proof-completion.js';
import { stampFingerprints } from './stamp-tree.js';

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
 * The proofs of records the service accepted moments ago, in their order: stamped at the
 * calendars together, with one request for all of them (same date as the records), else each
 * record's proof from the service. A record whose proof cannot be had comes with the failure.
 * @param {import('./service-api.js').ServiceApi} api
 * @param {{ hash: string, fileId: number|string }[]} records
 * @returns {AsyncGenerator<{ record: object, proof?: Blob, failure?: unknown }>}
 */
export async function* proofsForNewRecords(api, records) {
  let stamped = null;
  try {
    stamped = await stampFingerprints(records.map((record) => record.hash));
  } catch (failure) {
    console.warn('Prove dai calendari non ottenute, si chiedono al servizio:', failure);
  }
  for (const [index, record] of records.entries()) {
    let outcome;
    try {
      outcome = { record, proof: stamped ? stamped[index] : await api.downloadOtsBlob(record.fileId) };
    } catch (failure) {
      outcome = { record, failure };
    }
    yield outcome;
  }
}
