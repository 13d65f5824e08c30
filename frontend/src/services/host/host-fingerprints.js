// Fingerprints computed natively by the host, of the documents the user chose in the window,
// named by their handles, or of the documents of chosen folders the host walked itself: the batch
// protocol of the fingerprint commands. A document the host finds changed since its listing, or
// while it reads it, is reported changed, never hashed.
import { invokeHost } from './bridge.js';
import { EVIDENCE_ENDINGS, tellEvidenceLeftOut } from './evidence-files.js';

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

/** The next outcomes of the batch, in list order: { results: [...], done }, and of a walk { documents }. */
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

/**
 * The host's outcomes of one batch of `count` documents, taken as they come; startBatch resolves
 * with the batch's number, told(documents, done) hears of a walk's documents as the host names them.
 */
function hostFingerprints(count, startBatch, told = () => {}) {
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
      const batch = await startBatch();
      batchReady = batch;
      if (cancelled) cancelHostFingerprints(batch).catch(() => {});
      for (let done = false; !done && !cancelled;) {
        const answer = await nextHostFingerprints(batch);
        told(answer.documents ?? [], answer.done);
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
    told([], true);
    for (let index = received; index < count; index += 1) {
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
    if (!batches[number]) {
      const from = number * HOST_BATCH_FILES;
      const handles = documents.slice(from, from + HOST_BATCH_FILES).map((document) => document.handle);
      batches[number] = hostFingerprints(handles.length, () => startHostFingerprints(handles));
    }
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

/** A document of the host's walk as the page keeps it (folder-listing.js's HostDocument). */
function walkedDocument({
  handle, name, size, modified, folder,
}) {
  return {
    handle, name, size, lastModified: modified, ...(folder === undefined ? {} : { folder }),
  };
}

/**
 * The host walks the chosen files and folders (their handles) and fingerprints their documents
 * in one batch (fingerprint_walk): the program's evidence files inside the folders are left out,
 * and how many is told; devices, pipes and sockets inside them too unless keepSpecial (a drop
 * shows them, as failed items). Resolves once the host has named every document, its
 * fingerprints still coming: { documents: HostDocument[], fingerprints, evidenceLeftOut } with
 * fingerprints as fingerprintList's. Rejects with the host's failure when it does not take the walk.
 */
export async function walkHostChoice(handles, keepSpecial) {
  const walk = await invokeHost('fingerprint_walk', { chosen: handles, leaveOut: EVIDENCE_ENDINGS, keepSpecial });
  tellEvidenceLeftOut(walk.evidenceLeftOut);
  const documents = [];
  let allNamed;
  const named = new Promise((resolve) => { allNamed = resolve; });
  const fingerprints = hostFingerprints(walk.documents, async () => walk.batch, (told, done) => {
    documents.push(...told.map(walkedDocument));
    if (done || documents.length === walk.documents) allNamed();
  });
  await named;
  return { documents, fingerprints, evidenceLeftOut: walk.evidenceLeftOut };
}
