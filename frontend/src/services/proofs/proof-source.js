// Where the proof of a register record comes from. The service keeps each record's own proof
// and completes it with the Bitcoin attestation once the record is anchored; a stamp made now at
// the calendars proves the fingerprint existed today only, so it stands in for the record's
// proof only when the service has none to give.
import { stampWithCalendars } from './calendars.js';
import { bytesToHex } from '../bytes.js';
import { OP_SHA256, parseDetachedProof } from './ots-codec.js';
import { mostCompleteProof } from './proof-completion.js';
import { stampFingerprints } from './stamp-tree.js';

const OTHER_DOCUMENT_TEXT = 'La prova fornita dal servizio non riguarda questo documento: la sua impronta è diversa.';

/** A proof refused because it does not prove the document it was asked for. */
export class ProofOfAnotherDocument extends Error {}

/**
 * The proof as it came, once it is known to read as a proof and to name the fingerprint as its
 * document's SHA-256: a service's answer is not taken on trust, a proof saved as a document's
 * must prove that document. Throws OtsFormatError or ProofOfAnotherDocument.
 * @param {Blob} proof
 * @param {string} fingerprint 64 hexadecimal digits
 * @returns {Promise<Blob>}
 */
export async function proofOfFingerprint(proof, fingerprint) {
  const { hashOp, digest } = parseDetachedProof(new Uint8Array(await proof.arrayBuffer()));
  if (hashOp !== OP_SHA256 || bytesToHex(digest) !== fingerprint.toLowerCase()) {
    throw new ProofOfAnotherDocument(OTHER_DOCUMENT_TEXT);
  }
  return proof;
}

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
 * @param {import('../service/service-api.js').ServiceApi} api
 * @param {{ id: number|string, hash?: string }} record
 * @returns {Promise<RecordProof>}
 */
export async function proofForRecord(api, record) {
  const fingerprint = FINGERPRINT.test(String(record.hash ?? '')) ? record.hash.toLowerCase() : null;
  try {
    const proof = await api.downloadOtsBlob(record.id);
    // A record the archive has not listed comes without its fingerprint: nothing to check the
    // service's proof against, and no fingerprint to stamp afresh either.
    return { proof: await mostCompleteProof(fingerprint ? await proofOfFingerprint(proof, fingerprint) : proof), stampedToday: false };
  } catch (serviceFailure) {
    if (!fingerprint) throw serviceFailure;
    try {
      return { proof: await stampWithCalendars(fingerprint), stampedToday: true };
    } catch {
      throw serviceFailure;
    }
  }
}

/**
 * The proofs of records the service accepted moments ago, in their order: stamped at the
 * calendars together, with one request for all of them (same date as the records), else each
 * record's proof from the service. A record whose proof cannot be had comes with the failure.
 * Companions are fingerprints of files made for these records (their documents' time-stamp
 * tokens), stamped in the same tree with the same request; their outcomes follow the records', as
 * { companion: index, proof } or, with no stamp (the service keeps no proof of them),
 * { companion: index, failure }.
 * @param {import('../service/service-api.js').ServiceApi} api
 * @param {{ hash: string, fileId: number|string }[]} records
 * @param {string[]} [companions] 64 hexadecimal digits each
 * @returns {AsyncGenerator<{ record?: object, companion?: number, proof?: Blob, failure?: unknown }>}
 */
export async function* proofsForNewRecords(api, records, companions = []) {
  let stamped = null;
  let stampFailure = null;
  try {
    stamped = await stampFingerprints([...records.map((record) => record.hash), ...companions]);
  } catch (failure) {
    stampFailure = failure;
    console.warn('Prove dai calendari non ottenute, si chiedono al servizio:', failure);
  }
  for (const [index, record] of records.entries()) {
    let outcome;
    try {
      outcome = { record, proof: stamped ? stamped[index] : await proofOfFingerprint(await api.downloadOtsBlob(record.fileId), record.hash) };
    } catch (failure) {
      outcome = { record, failure };
    }
    yield outcome;
  }
  for (const index of companions.keys()) {
    yield stamped ? { companion: index, proof: stamped[records.length + index] } : { companion: index, failure: stampFailure };
  }
}

/** The record's own proof from the service, checked to prove its fingerprint; null when it gives none. */
async function serviceProofOf(api, record) {
  try {
    return await proofOfFingerprint(await api.downloadOtsBlob(record.fileId), record.hash);
  } catch (failure) {
    console.warn(`Prova del documento ${record.fileId} non ottenuta dal servizio:`, failure);
    return null;
  }
}

/**
 * The proofs of records the service accepted some time ago whose proofs were never saved (a run
 * a stop of the program cut short): first each record's own proof from the service, while signed
 * in, which carries the day the record was accepted; then, for the records it gave none, one
 * fresh stamp at the calendars for all of them, with one request, which proves that the
 * fingerprints existed today only (stampedToday). A record whose proof cannot be had comes with the
 * failure. The outcomes come in that order, not the records'.
 * @param {import('../service/service-api.js').ServiceApi} api
 * @param {{ hash: string, fileId: number|string }[]} records
 * @returns {AsyncGenerator<{ record: object, proof?: Blob, stampedToday?: boolean, failure?: unknown }>}
 */
export async function* proofsForEarlierRecords(api, records) {
  const toStamp = [];
  for (const record of records) {
    const proof = api.token ? await serviceProofOf(api, record) : null;
    if (proof) yield { record, proof, stampedToday: false };
    else toStamp.push(record);
  }
  if (toStamp.length === 0) return;
  let stamped;
  try {
    stamped = await stampFingerprints(toStamp.map((record) => record.hash));
  } catch (failure) {
    for (const record of toStamp) yield { record, failure };
    return;
  }
  for (const [index, record] of toStamp.entries()) yield { record, proof: stamped[index], stampedToday: true };
}
