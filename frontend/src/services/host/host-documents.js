// The host's document commands: evidence (proofs, tokens) written beside their documents, the journal of the documents the service
// accepted, and files written into the user's downloads folder. Documents
// are named by the handles the host gave for them (folder-listing.js): the host reads, or writes
// beside, only what the user chose in this window.
import { bytesToHex } from '../bytes.js';
import { invokeHost } from './bridge.js';

/**
 * @typedef {{kind: '.ots'|'.tsr'|'.tsr.ots', bytes: Uint8Array, nonce?: string}} EvidenceFile a token
 *   ('.tsr') with the nonce its request carried (hex, as request_timestamp answered it)
 * @typedef {{number: number, files: {kind: string, fileName: string, outcome: 'written'|'replaced'|'kept'}[],
 *   movedAside: string[], numberedBecause?: 'other-version'|'other-proof'}} EvidenceSaved
 */

/**
 * Writes a document's evidence files as one set beside it (save_evidence_beside): `target` is
 * {document: handle} or {entry: journal entry id}, or {} for the document the journal last saw
 * this fingerprint's proof written beside; `entry`, with a document, is the journal entry
 * the host marks done once the files are on disk. A token in the set is checked by the host from
 * the bytes it writes, with its nonce: one that fails rejects the call with code 'token-refused'
 * and nothing of the set is written. Resolves with where each file went.
 * @param {{document?: string, entry?: string}} target
 * @param {EvidenceFile[]} files
 * @returns {Promise<EvidenceSaved>}
 */
export function saveEvidenceBeside(target, fingerprint, files, entry = null) {
  return invokeHost('save_evidence_beside', {
    ...target,
    fingerprint,
    files: files.map(({ kind, bytes, nonce }) => ({ kind, bytes: bytesToHex(bytes), ...(nonce ? { nonce } : {}) })),
    ...(entry === null ? {} : { journal: entry }),
  });
}

/**
 * What lies beside each document of [{document: handle, fingerprint}] (evidence_beside), in order:
 * {ots: 'valid'|'missing'|'invalid'|'other-version', fileName?}. Reads only.
 */
export async function evidenceBeside(items) {
  return (await invokeHost('evidence_beside', { documents: items })).results;
}

/**
 * Records in the host's journal the documents the service accepted in the run started at `run`
 * (ms since the epoch): [{document, fingerprint, recordId, kinds}]; resolves with their entry ids
 * in order, once they are on disk.
 */
export async function journalAccepted(run, entries) {
  return (await invokeHost('journal_accepted', { run, entries })).entries;
}

/**
 * The journal's entries of documents the service accepted whose evidence was neither written nor
 * given up, grouped by the run that sent them, oldest run first.
 * @returns {Promise<{runs: {run: number, entries: {entry: string, fingerprint: string,
 *   recordId: number|string, fileName: string, kinds: string[]}[]}[]}>}
 */
export function journalUnfinished() {
  return invokeHost('journal_unfinished', {});
}

/** Tells the host's journal that those entries need no more work: their files went to the downloads ("downloads") or were given up. */
export async function journalClose(entries, reason) {
  await invokeHost('journal_close', { entries, reason });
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
 * The host's check of a reply or of a bare token (".tst") for the fingerprint, against the firm's
 * trust anchors and the system's (check_timestamp_reply); certificates: further certificates
 * (base64 DER) the user gave for a token that does not carry its authority's.
 * @param {Uint8Array} reply the DER TimeStampResp as the authority sent it, or a bare token
 * @param {string[]} [certificates]
 * @returns {Promise<{time: number, tsa: string, serial: string, policy: string, hashAlgorithm: string,
 *   signer: string, issuer: string, anchor: {subject: string, fingerprint: string, origin: 'firm'|'system'},
 *   caFile: string}>} rejects with the host's failure, whose code names the first check that failed
 */
export function checkTimestampReply(reply, fingerprint, certificates = []) {
  const args = { reply: toBase64(reply), fingerprint };
  if (certificates.length > 0) args.certificates = certificates;
  return invokeHost('check_timestamp_reply', args);
}

/**
 * The certificates the host trusts for time-stamps (tsa_trust_anchors), each {subject, sha256}, to
 * name them in the verification report; rejects with the host's failure (a HostFailure).
 * @returns {Promise<{subject: string, sha256: string}[]>}
 */
export async function tsaTrustAnchors() {
  return (await invokeHost('tsa_trust_anchors', {})).anchors;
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
