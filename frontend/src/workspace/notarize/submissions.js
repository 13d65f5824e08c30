// Sending a run's fingerprints to the service, several at once, each fingerprint once however many
// queue items share it. A document the service accepted is written into the host's journal before
// the page counts it accepted, so that a run cut short (a crash, a power cut) can still put its
// proof beside it later.
import {
  isHostDocument, journalAccepted,
} from '../../services/index.js';
import { messageOfFailure } from '../shared/failure.js';
import { rememberNotarized, requestQueueRender } from './queue-view.js';

const TEXT = {
  submitFailed: 'Errore durante la notarizzazione',
  opReturnDown: 'Servizio OP_RETURN in manutenzione sul nodo Bitcoin. Seleziona OpenTimestamps (OTS).',
  journalFailedLog: 'Documenti accettati non scritti nel giornale:',
};

// Submissions under way at once: enough that a service a long way off costs a run a fraction of
// a round trip a document, few enough not to flood it.
const SUBMISSIONS_IN_FLIGHT = 8;

function submissionErrorText(failure) {
  if (failure?.code === 'op-return-disabled') return TEXT.opReturnDown;
  return messageOfFailure(failure) || TEXT.submitFailed;
}

/**
 * @typedef {object} SendGroup  one fingerprint to send, and the queue items of it
 * @property {string} hash
 * @property {object[]} items   in queue order
 */

/** The items' fingerprints, each once, with their items in queue order. @returns {SendGroup[]} */
export function groupsByFingerprint(items) {
  const groups = new Map();
  for (const item of items) {
    if (!groups.has(item.hash)) groups.set(item.hash, { hash: item.hash, items: [] });
    groups.get(item.hash).items.push(item);
  }
  return [...groups.values()];
}

/**
 * Sends the groups in queue order, up to SUBMISSIONS_IN_FLIGHT at once: the caller gives no more
 * groups than the credits pay, so no more are under way than the credits left. A group whose
 * items all left the run (Svuota, Rimuovi) is not sent, and after a logout nothing more is; what
 * is under way then still ends and is recorded. `accepted(group)` takes each AcceptedGroup.
 * @param {{method: string, clientCode: string, journal: ReturnType<typeof journalOf>,
 *   accepted: (group: import('./evidence-sets.js').AcceptedGroup) => void}} how
 */
export async function sendGroups(notarize, run, groups, how) {
  const pending = groups.slice();
  const sender = async () => {
    while (pending.length > 0 && notarize.api.token === run.token) {
      await sendGroup(notarize, run, pending.shift(), how);
    }
  };
  await Promise.all(Array.from({ length: Math.min(SUBMISSIONS_IN_FLIGHT, groups.length) }, sender));
}

async function sendGroup(notarize, run, group, { method, clientCode, journal, accepted }) {
  const items = group.items.filter((item) => run.waiting.delete(item));
  if (items.length === 0) return;
  for (const item of items) item.status = 'processing';
  requestQueueRender(notarize);
  let result;
  try {
    run.sent += 1;
    // The fingerprint only: the document never leaves the machine.
    result = await notarize.api.notarizeHash(group.hash, items[0].filename, method, clientCode);
  } catch (failure) {
    for (const item of items) {
      item.status = 'error';
      item.error = submissionErrorText(failure);
      item.sendFailed = true;
    }
    run.done += items.length;
    requestQueueRender(notarize);
    return;
  }
  const entries = await Promise.all(items.map((item) => journal(item, group.hash, result.file_id)));
  for (const item of items) {
    item.fileId = result.file_id;
    item.status = 'pending_anchor';
    item.error = null;
    item.sendFailed = false;
  }
  rememberNotarized(notarize, [group.hash]);
  run.done += items.length;
  requestQueueRender(notarize);
  accepted({ hash: group.hash, fileId: result.file_id, members: items.map((item, i) => ({ item, entry: entries[i] })) });
}

/**
 * The run's journal inside the host: journal(item, fingerprint, recordId) resolves with the
 * entry id once the host has it on disk, or null where there is none (a document of the page's
 * own, as every document is outside the host, or a failed write). Writes do not wait for each
 * other: what the service accepts while one is under way goes in the next, together.
 * @param {number} started the run's start, ms since the epoch
 * @param {string[]} kinds the files the run will write beside each document
 */
export function journalOf(started, kinds) {
  let queued = [];
  let writing = false;
  const writeQueued = async () => {
    writing = true;
    while (queued.length > 0) {
      const batch = queued;
      queued = [];
      let ids = null;
      try {
        ids = await journalAccepted(started, batch.map((waiting) => waiting.entry));
      } catch (failure) {
        // A failed write costs those documents their entries, not their acceptance: the service
        // has them, and the next run finds them known.
        console.warn(TEXT.journalFailedLog, failure);
      }
      batch.forEach((waiting, index) => waiting.resolve(ids?.[index] ?? null));
    }
    writing = false;
  };
  return (item, fingerprint, recordId) => {
    if (!isHostDocument(item.file)) return Promise.resolve(null);
    const written = new Promise((resolve) => {
      queued.push({
        entry: {
          document: item.file.handle, fingerprint, recordId, kinds,
        },
        resolve,
      });
    });
    if (!writing) writeQueued();
    return written;
  };
}
