// SHA-256 fingerprints of documents. Inside the desktop host, the documents the user chose in
// the window are fingerprinted natively by the host, by their handles (host-fingerprints.js);
// the page's own File objects (a plain browser, the verify screen's file) are hashed here, in
// the page. Small files are digested in one call; larger ones are read as a stream and hashed
// piece by piece, so any size works in bounded memory (whole-file reads fail at 2 GiB and need
// the file's size twice over).
import { createSHA256 } from 'hash-wasm';
import { bytesToHex, streamDigest } from '../bytes.js';
import { CANCELLED, hostFingerprintList } from './host-fingerprints.js';

const WHOLE_FILE_LIMIT = 32 * 1024 * 1024;
// Reading a few files ahead hides the per-file latency of the page's blob reads; the byte budget
// keeps large documents from being held in memory together.
const LOOKAHEAD_FILES = 16;
const LOOKAHEAD_BYTES = 32 * 1024 * 1024;

async function digestWhole(file) {
  const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
  return bytesToHex(new Uint8Array(digest));
}

/**
 * The file's SHA-256 fingerprint: 64 lowercase hexadecimal digits. Fails with
 * the reader's error when the file cannot be read.
 * @param {Blob} file a picked, dropped or explorer-chosen file
 * @returns {Promise<string>}
 */
export async function sha256OfFile(file) {
  return file.size <= WHOLE_FILE_LIMIT ? digestWhole(file) : streamDigest(file, createSHA256);
}

/** Page fingerprints started a few files ahead of the one asked for. */
function pageFingerprintsAhead(files) {
  const started = [];
  let inFlightBytes = 0;
  const start = (index) => {
    const size = files[index].size || 0;
    inFlightBytes += size;
    // A fingerprint that throws at once is a failed file like any other.
    started[index] = new Promise((resolve) => resolve(sha256OfFile(files[index]))).then(
      (hash) => ({ hash }),
      (error) => ({ error }),
    ).finally(() => { inFlightBytes -= size; });
  };
  return (index) => {
    if (!started[index]) start(index);
    for (let next = index + 1; next < files.length && next <= index + LOOKAHEAD_FILES; next += 1) {
      if (started[next]) continue;
      if (inFlightBytes + (files[next].size || 0) > LOOKAHEAD_BYTES) break;
      start(next);
    }
    const outcome = started[index];
    started[index] = true; // release the promise (and its result) once taken
    return outcome;
  };
}

/** True for a document the host handed over by its handle, rather than a File of the page's. */
export function isHostDocument(file) {
  return typeof file?.handle === 'string';
}

/**
 * Fingerprints of a list of files, asked for one at a time in list order: outcome(i) resolves
 * with { hash, path?, size? } (path, size: where the host read the document, and its size then) or
 * { error, changed? } (changed: the document differs on disk from when it was chosen). cancel()
 * stops the work on the whole list, cancel(i) on one file; what was stopped resolves with an error.
 * @param {Array<File|import('./folder-listing.js').HostDocument>} files the documents the host
 *   handed over, read by the host, or the page's own Files, hashed in the page
 */
export function fingerprintList(files) {
  if (isHostDocument(files[0])) return hostFingerprintList(files);
  const ahead = pageFingerprintsAhead(files);
  let cancelled = false;
  const cancelledIndexes = new Set();
  return {
    async outcome(index) {
      if (cancelled || cancelledIndexes.has(index)) return { error: new Error(CANCELLED) };
      return ahead(index);
    },
    cancel(index) {
      if (index === undefined) cancelled = true;
      else cancelledIndexes.add(index);
    },
  };
}
