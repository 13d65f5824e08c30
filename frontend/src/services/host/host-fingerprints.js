// Fingerprints computed natively by the host, of the documents the user chose in the window,
// named by their handles: the batch protocol of the fingerprint commands. A document the host
// finds changed since its listing, or while it reads it, is reported changed, never hashed.
import { invokeHost } from './bridge.js';

// The host takes a long list in batches of this many files: the description of a whole folder
// of thousands, or the answer with thousands of fingerprints, is one message that holds the page
// for tens of milliseconds as it is written and read.
const HOST_BATCH_FILES = 500;
export const CANCELLED = 'Calcolo impronta annullato';
const CHANGED = 'File modificato dopo la scelta';

/** Starts fingerprinting the documents of those handles; resolves with the batch number. */
async function startHostFingerprints(handles) {
  const { batch } = await invokeHost('fingerprint_start', { documents: handles });
  return batch;
}

/** The next outcomes of the batch, in list order: { results: [...], done }. */
function nextHostFingerprints(batch) {
  return invokeHost('fingerprint_results', { batch });
}

/** Stops the host's work on the whole batch, or on one of its files. */
function cancelHostFingerprints(batch, index) {
  return invokeHost('fingerprint_cancel', index === undefined ? { batch } : { batch, index });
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

/**
 * fingerprintList's work inside the host: hostFingerprints over consecutive batches; each batch
 * starts once the one before is asked for.
 */
export function hostFingerprintList(documents) {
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
