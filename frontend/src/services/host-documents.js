// The host's document commands: fingerprints of chosen files computed natively, proofs written
// beside their documents, and files written into the user's downloads folder. Only files the user
// chose in this window are read or written beside; the host answers with { byPage: true } for a
// file it cannot tell from the page's description.
import { invokeHost } from './bridge.js';

/**
 * What the host needs to find a page file among the chosen paths. A File's size and date are
 * left out: each costs the page a synchronous round trip to the browser (seconds over a folder
 * of thousands), and the host checks itself that the file does not change while it reads it.
 * A file known from a host listing carries them, and the host reads it only if they still hold.
 */
export function describeForHost(file, relativePath) {
  const description = { name: file.name, relativePath: relativePath || file.webkitRelativePath || '' };
  if (file instanceof Blob) return description;
  return { ...description, size: file.size, lastModified: file.lastModified };
}

/** Starts fingerprinting the described files; resolves with the batch number. */
export async function startHostFingerprints(descriptions) {
  const { batch } = await invokeHost('fingerprint_start', { files: descriptions });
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

/**
 * Writes a file of the chosen document's beside it: kind is the ending after the document's name,
 * '.ots' (its proof), '.tsr' (its time-stamp token) or '.tsr.ots' (the token's proof); resolves
 * with the name it got there.
 */
export async function saveProofBeside(documentPath, proof, kind) {
  const bytes = new Uint8Array(await proof.arrayBuffer());
  const { fileName } = await invokeHost('save_proof_beside', { documentPath, kind, proof: toHex(bytes) });
  return fileName;
}

// btoa takes a string of byte values; spreading the whole array at once would overflow the stack
// for a certificate of a few hundred kilobytes.
const BASE64_CHUNK_BYTES = 0x8000;

function toBase64(bytes) {
  let binary = '';
  for (let start = 0; start < bytes.length; start += BASE64_CHUNK_BYTES) {
    binary += String.fromCharCode(...bytes.subarray(start, start + BASE64_CHUNK_BYTES));
  }
  return btoa(binary);
}

/**
 * Has the host check a time-stamping authority's reply against the fingerprint and the nonce of
 * the request (check_timestamp_reply): resolves with what the token says, rejects with the first
 * check that failed (a HostFailure, its message in Italian).
 * @param {Uint8Array} reply the DER TimeStampResp as the authority sent it
 * @returns {Promise<{time: number, tsa: string, serial: string}>}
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
