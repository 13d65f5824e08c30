// The host's document commands: fingerprints of chosen documents computed natively, proofs
// written beside their documents, and files written into the user's downloads folder. Documents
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

/**
 * Writes a file of the chosen document's beside it (the document named by its handle): kind is
 * the ending after the document's name, '.ots' (its proof), '.tsr' (its time-stamp token) or
 * '.tsr.ots' (the token's proof); resolves with the name it got there.
 */
export async function saveProofBeside(document, proof, kind) {
  const bytes = new Uint8Array(await proof.arrayBuffer());
  const { fileName } = await invokeHost('save_proof_beside', { document, kind, proof: toHex(bytes) });
  return fileName;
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
 * Has the host write the blob into the user's downloads folder; resolves with the name it was
 * written under (the host numbers a taken name and replaces what cannot be in one), rejects with
 * the host's failure (a HostFailure) when it was not written.
 */
export async function saveDownload(fileName, blob) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const saved = await invokeHost('save_download', { fileName, content: toBase64(bytes) });
  return saved.fileName;
}
