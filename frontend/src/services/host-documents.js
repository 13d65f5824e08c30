// The host's document commands: fingerprints of chosen documents computed natively, evidence
// (proofs, tokens) written beside their documents, the journal of the documents the service
// accepted, and files written into the user's downloads folder. Documents
// are named by the handles the host gave for them (folder-listing.js): the host reads, or writes
// beside, only what the user chose in this window.
import { invokeHost } from './bridge.js';

/** Starts fingerprinting the documents of those handles; resolves with the batch number. */
export async function startHostFingerprints(handles) {
  const { batch } = await invokeHost('fingerprint_start', { documents: handles });
  return batch;
}

/** The next outcomes of the batch, in list order: { results: [...], done }. */
export function nextHostFingerprints(batch) {
  return invokeHost('fingerprint_results', { batch });
}

/** Stops the host's work on the whole batch, or on one of its files. */
export function cancelHostFingerprints(batch, index) {
  return invokeHost('fingerprint_cancel', index === undefined ? { batch } : { batch, index });
}

function toHex(bytes) {
  let hex = '';
  for (const byte of bytes) hex += byte.toString(16).padStart(2, '0');
  return hex;
}

async function hexOf(bytes) {
  return toHex(bytes instanceof Uint8Array ? bytes : new Uint8Array(await bytes.arrayBuffer()));
}

/**
 * Writes a document's evidence beside it as one set with one number ("atto.pdf.ots",
 * "atto.pdf.tsr", "atto.pdf.tsr.ots", or each with " (1)" before its ending): the host keeps what
 * is already there of the same document, replaces a proof by one that keeps all its attestations
 * and adds some, moves aside a broken file ("… .non-valida") and leaves another version's evidence
 * alone (numberedBecause says why the set was numbered).
 * @param {string|null} target the document's handle; null: the document where the journal saw it
 *   last (by `entry`, or, without one, the newest entry done of the fingerprint)
 * @param {string} fingerprint the document's, 64 lowercase hex digits
 * @param {{kind: '.ots'|'.tsr'|'.tsr.ots', bytes: Uint8Array|Blob}[]} files each kind at most once
 * @param {string} [entry] the journal entry marked done once the files are on disk
 * @returns {Promise<{number: number, files: {kind: string, fileName: string,
 *   outcome: 'written'|'replaced'|'kept'}[], movedAside: string[],
 *   numberedBecause?: 'other-version'|'other-proof'}>} rejects with the host's failure (code
 *   not-chosen, document-lost, folder-changed, not-regular, io, too-large, changed,
 *   unknown-document, unknown-entry, invalid-arguments)
 */
export async function saveEvidenceBeside(target, fingerprint, files, entry) {
  const args = {
    fingerprint,
    files: await Promise.all(files.map(async ({ kind, bytes }) => ({ kind, bytes: await hexOf(bytes) }))),
  };
  if (target) args.document = target;
  if (target && entry) args.journal = entry;
  if (!target && entry) args.entry = entry;
  return invokeHost('save_evidence_beside', args);
}

/**
 * What lies beside each document as its proof, in one call for a run (reads only).
 * @param {{document: string, fingerprint: string}[]} items
 * @returns {Promise<{ots: 'valid'|'missing'|'invalid'|'other-version', fileName?: string}[]>}
 */
export async function evidenceBeside(items) {
  const { results } = await invokeHost('evidence_beside', { documents: items });
  return results;
}

/**
 * Records, before the page counts them accepted, the documents the service accepted in the run.
 * @param {number} run ms since the epoch the run started
 * @param {{document: string, fingerprint: string, recordId: number|string,
 *   kinds: ('.ots'|'.tsr'|'.tsr.ots')[]}[]} entries
 * @returns {Promise<string[]>} their journal entries, in order
 */
export async function journalAccepted(run, entries) {
  const answer = await invokeHost('journal_accepted', { run, entries });
  return answer.entries;
}

/** The entries need no more work: their evidence went to Downloads, or the user gave them up. */
export function journalClose(entries, reason) {
  return invokeHost('journal_close', { entries, reason });
}

/**
 * The entries accepted and neither written beside their document nor closed, by run, oldest first.
 * @returns {Promise<{runs: {run: number, entries: {entry: string, fingerprint: string,
 *   recordId: number|string, fileName: string, kinds: string[]}[]}[]}>}
 */
export function journalUnfinished() {
  return invokeHost('journal_unfinished', {});
}

// btoa takes a string of byte values; spreading the whole array at once would overflow the stack
// for a certificate of a few hundred kilobytes.
const BASE64_CHUNK_BYTES = 0x8000;

export function toBase64(bytes) {
  let binary = '';
  for (let start = 0; start < bytes.length; start += BASE64_CHUNK_BYTES) {
    binary += String.fromCharCode(...bytes.subarray(start, start + BASE64_CHUNK_BYTES));
  }
  return btoa(binary);
}

/**
 * The host's check of a reply or of a bare token (".tst") for the fingerprint, against the
 * authority certificates the build trusts (check_timestamp_reply); nonce: the one the request
 * carried, when the page asked for the token itself.
 * @param {Uint8Array} reply the DER TimeStampResp as the authority sent it, or a bare token
 * @returns {Promise<{time: number, tsa: string, serial: string, policy: string, hashAlgorithm: string,
 *   signer: string, issuer: string, caFile: string}>} rejects with the host's failure, whose code
 *   names the first check that failed
 */
export function checkTimestampReply(reply, fingerprint, nonce) {
  return invokeHost('check_timestamp_reply', { reply: toBase64(reply), fingerprint, nonce });
}

/**
 * Has the host write the blob into the user's downloads folder; resolves with the name it was
 * written under (the host numbers a taken name and replaces what cannot be in one), rejects with
 * the host's failure (a HostFailure) when it was not written.
 */
export async function saveDownload(fileName, blob) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const saved = await invokeHost('save_download', { fileName, content: toBase64(bytes) });
  return saved.fileName;
}
