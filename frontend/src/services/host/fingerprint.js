// SHA-256 fingerprints of documents. Inside the desktop host, the documents the user chose in
// the window are fingerprinted natively by the host, by their handles; the page's own File
// objects (a plain browser, the verify screen's file) are hashed in the page. A document the
// host finds changed since its listing, or while it reads it, is reported changed, never hashed.
// In the page, small files are digested in one call; larger ones are read as a stream and hashed
// piece by piece, so any size works in bounded memory (whole-file reads fail at 2 GiB and need
// the file's size twice over).
import { createSHA256 } from 'hash-wasm';
import { bytesToHex, streamDigest } from '../bytes.js';
import {
  cancelHostFingerprints, nextHostFingerprints, startHostFingerprints,
} from './host-documents.js';

const WHOLE_FILE_LIMIT = 32 * 1024 * 1024;
// Reading a few files ahead hides the per-file latency of the page's blob reads; the byte budget
// keeps large documents from being held in memory together.
const LOOKAHEAD_FILES = 16;
const LOOKAHEAD_BYTES = 32 * 1024 * 1024;
// The host takes a long list in batches of this many files: the description of a whole folder
// of thousands, or the answer with thousands of fingerprints, is one message that holds the page
// for tens of milliseconds as it is written and read.
const HOST_BATCH_FILES = 500;
const CANCELLED = 'Calcolo impronta annullato';
const CHANGED = 'File modificato dopo la scelta';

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

/** The host's outcome of one document as the page keeps it. */
function outcomeOfHost(result) {
  if (typeof result.hash === 'string') return { hash: result.hash, path: result.path, size: result.size };
  if (result.changed === true) return { error: new Error(CHANGED), changed: true };
  if (result.cancelled === true) return { cancelled: true };
  return { error: new Error(result.error) };
}

/** The host's outcomes of one batch of documents, taken as they come. */
function hostFingerprints(documents) {
  const waiting = [];
  const known = [];
  let cancelled = false;
  let batchReady = null;
  const settle = (index, outcome) => {
    if (waiting[index]) {
      waiting[index](outcome);
      waiting[index] = null;
    } else {
      known[index] = outcome;
    }
  };
  const cancelledOutcome = () => ({ error: new Error(CANCELLED) });

  async function collect() {
    let received = 0;
    // The host ends a batch early only when it was stopped.
    let failure = new Error(CANCELLED);
    try {
      const batch = await startHostFingerprints(documents.map((document) => document.handle));
      batchReady = batch;
      if (cancelled) cancelHostFingerprints(batch).catch(() => {});
      for (let done = false; !done && !cancelled;) {
        const answer = await nextHostFingerprints(batch);
        for (const result of answer.results) {
          settle(received, outcomeOfHost(result));
          received += 1;
        }
        done = answer.done;
      }
    } catch (hostFailure) {
      // The host did not take the batch, or stopped answering: what is left failed with it.
      failure = hostFailure;
    }
    for (let index = received; index < documents.length; index += 1) {
      settle(index, cancelled ? { cancelled: true } : { error: failure });
    }
  }
  collect();

  const cancelledIndexes = new Set();
  return {
    async outcome(index) {
      const outcome = index in known
        ? known[index]
        : await new Promise((resolve) => { waiting[index] = resolve; });
      delete known[index];
      if (outcome.cancelled || cancelledIndexes.has(index)) return cancelledOutcome();
      return outcome;
    },
    cancel(index) {
      if (index === undefined) {
        cancelled = true;
        if (batchReady !== null) cancelHostFingerprints(batchReady).catch(() => {});
      } else {
        cancelledIndexes.add(index);
        if (batchReady !== null) cancelHostFingerprints(batchReady, index).catch(() => {});
      }
    },
  };
}

/** hostFingerprints over consecutive batches; each batch starts once the one before is asked for. */
function hostFingerprintsInBatches(documents) {
  const batches = [];
  const batchCount = Math.ceil(documents.length / HOST_BATCH_FILES);
  let cancelled = false;
  const batch = (number) => {
    const from = number * HOST_BATCH_FILES;
    batches[number] ??= hostFingerprints(documents.slice(from, from + HOST_BATCH_FILES));
    return batches[number];
  };
  return {
    outcome(index) {
      if (cancelled) return Promise.resolve({ error: new Error(CANCELLED) });
      const number = Math.floor(index / HOST_BATCH_FILES);
      const outcome = batch(number).outcome(index % HOST_BATCH_FILES);
      // The host reads the next batch while the page takes in this one; started after it, as the
      // host reads batches in the order they come.
      if (number + 1 < batchCount) batch(number + 1);
      return outcome;
    },
    cancel(index) {
      if (index === undefined) {
        cancelled = true;
        for (const started of batches) started?.cancel();
      } else if (!cancelled) {
        batch(Math.floor(index / HOST_BATCH_FILES)).cancel(index % HOST_BATCH_FILES);
      }
    },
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
  if (isHostDocument(files[0])) return hostFingerprintsInBatches(files);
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
