// SHA-256 fingerprints of documents. Inside the desktop host, files the user chose
// in this window are fingerprinted natively by the host, by path; any other file
// (no host, a file the host cannot tell among the chosen ones) is hashed in the page.
// A file the host finds changed since the page described it (a file of a host listing),
// or while it reads it, is hashed by neither: Chromium refuses to read it, or (changed
// within the same second) reads the bytes the page's File was sized for, not the document
// now. In the page, small files are digested in one call; larger ones are
// read as a stream and hashed piece by piece, so any size works in bounded memory
// (whole-file reads fail at 2 GiB and need the file's size twice over).
import { createSHA256 } from 'hash-wasm';
import { hostAvailable } from './bridge.js';
import {
  cancelHostFingerprints, describeForHost, nextHostFingerprints, startHostFingerprints,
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
// Longest stretch of hashing before the page's other work gets a turn.
const YIELD_AFTER_MS = 50;

function toHex(bytes) {
  let hex = '';
  for (const byte of bytes) hex += byte.toString(16).padStart(2, '0');
  return hex;
}

function nextTask() {
  return new Promise((resolve) => { setTimeout(resolve, 0); });
}

async function digestWhole(file) {
  const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
  return toHex(new Uint8Array(digest));
}

async function digestStream(file) {
  const hasher = await createSHA256();
  hasher.init();
  const reader = file.stream().getReader();
  let lastYield = performance.now();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    hasher.update(value);
    if (performance.now() - lastYield > YIELD_AFTER_MS) {
      await nextTask();
      lastYield = performance.now();
    }
  }
  return hasher.digest('hex');
}

/**
 * The file's SHA-256 fingerprint: 64 lowercase hexadecimal digits. Fails with
 * the reader's error when the file cannot be read.
 * @param {Blob} file a picked, dropped or explorer-chosen file
 * @returns {Promise<string>}
 */
export async function sha256OfFile(file) {
  return file.size <= WHOLE_FILE_LIMIT ? digestWhole(file) : digestStream(file);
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

/** The host's outcomes of one batch, taken as they come; the page hashes what the host leaves to it. */
function hostFingerprints(files, relativePaths) {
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
  const pageOutcome = (index) => sha256OfFile(files[index]).then((hash) => ({ hash }), (error) => ({ error }));

  async function collect() {
    let received = 0;
    try {
      const batch = await startHostFingerprints(files.map((file, i) => describeForHost(file, relativePaths[i])));
      batchReady = batch;
      if (cancelled) cancelHostFingerprints(batch).catch(() => {});
      for (let done = false; !done && !cancelled;) {
        const answer = await nextHostFingerprints(batch);
        for (const result of answer.results) {
          const index = received;
          received += 1;
          if (typeof result.hash === 'string') settle(index, { hash: result.hash, path: result.path, size: result.size });
          else if (typeof result.error === 'string') settle(index, { error: new Error(result.error) });
          else if (result.changed === true) settle(index, { error: new Error(CHANGED), changed: true });
          else settle(index, { byPage: true });
        }
        done = answer.done;
      }
    } catch {
      // The host could not take the batch: the page hashes what is left.
    }
    for (let index = received; index < files.length; index += 1) settle(index, cancelled ? { cancelled: true } : { byPage: true });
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
      return outcome.byPage ? pageOutcome(index) : outcome;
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
function hostFingerprintsInBatches(files, relativePaths) {
  const batches = [];
  const batchCount = Math.ceil(files.length / HOST_BATCH_FILES);
  let cancelled = false;
  const batch = (number) => {
    const from = number * HOST_BATCH_FILES;
    batches[number] ??= hostFingerprints(
      files.slice(from, from + HOST_BATCH_FILES),
      relativePaths.slice(from, from + HOST_BATCH_FILES),
    );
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

/**
 * Fingerprints of a list of files, asked for one at a time in list order: outcome(i) resolves
 * with { hash, path?, size? } (path, size: where the host read the file, and its size then) or
 * { error, changed? } (changed: the file differs on disk from when it was chosen). cancel() stops the work
 * on the whole list, cancel(i) on one file; what was stopped resolves with an error.
 * @param {File[]} files picked, dropped or explorer-chosen files
 * @param {string[]} [relativePaths] each file's path from the chosen folder ("folder/sub/name"),
 *   when the File does not carry it itself
 */
export function fingerprintList(files, relativePaths = []) {
  if (hostAvailable()) return hostFingerprintsInBatches(files, relativePaths);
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
