// The batch queue's intake: files join the queue one after another, each as its fingerprint
// (computed by the host or the page) comes.
import { fingerprintList, readableName } from '../../services/index.js';
import { formatBytes } from '../shared/format.js';
import { changedAfterChoiceText } from '../shared/texts.js';
import { dropFromBatchRun } from './batch-run.js';
import { drawQueue, requestQueueRender } from './queue-view.js';

/**
 * @typedef {object} QueueItem
 * @property {string} id        "q" and a count, the row's key
 * @property {File|import('../../services/host/folder-listing.js').HostDocument} file  a File of the page's, or
 *   a document the host handed over by its handle
 * @property {string|null} path where the host read the document (null: the page hashed it)
 * @property {{fingerprints: object, index: number}|null} intake  set while its fingerprint is awaited
 * @property {string} filename
 * @property {string|null} size formatted when the host reads the file or its row is first drawn
 * @property {string|null} hash 64 lowercase hex digits once computed
 * @property {string} status    calculating | ready | processing | pending_anchor | known | error
 * @property {string|null} error
 * @property {boolean} sendFailed the service did not take it (its error says why): the next run tries again
 * @property {string|null} knownSince known: the date of its record, null when only the register holds its proof
 * @property {number|string|null} fileId
 * @property {string|null} note      what became of its proof beside it
 * @property {string|null} tokenNote what became of its time-stamp, when the run or the user asked for one
 * @property {boolean} hasToken   its document's token is saved, or kept in the register
 * @property {boolean} tokenAsking its token is being asked for, after its run
 */

const HASH_FAILED = 'Errore calcolo SHA-256';
// Longest stretch of queue intake before the window's other work gets a turn.
const INTAKE_SLICE_MS = 10;

// A message, not a timer: timers set from timers wait at least 4 ms each.
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

// Counted, not drawn at random: a clash would make one row's "Rimuovi" remove another row too,
// and checking a drawn id against the whole queue costs the queue's length for every item.
let lastQueueItemId = 0;
function newQueueItemId() {
  lastQueueItemId += 1;
  return `q${lastQueueItemId}`;
}

/**
 * Takes files into the queue one after another, each as its fingerprint comes: those the host is
 * computing already (a folder it walked), or asked for now. Emptying the queue (Svuota, logout)
 * ends the intake: files still to come stay out.
 */
export async function handleFileSelect(notarize, fileList, computing = null) {
  const files = fileList ? Array.from(fileList) : [];
  if (files.length === 0) return;
  const progress = notarize.intakeProgress;
  progress.total += files.length;
  const fingerprints = computing ?? fingerprintList(files);
  notarize.intakes.add(fingerprints);
  try {
    await takeIntoQueue(notarize, files, fingerprints, progress);
  } finally {
    notarize.intakes.delete(fingerprints);
  }
  if (progress.done === progress.total) {
    progress.done = 0;
    progress.total = 0;
    requestQueueRender(notarize, true);
  }
}

async function takeIntoQueue(notarize, files, fingerprints, progress) {
  let sliceStart = performance.now();
  for (let index = 0; index < files.length; index += 1) {
    // Fingerprints the host has already sent resolve without a pause: the window gets its
    // turn between stretches of them.
    if (performance.now() - sliceStart > INTAKE_SLICE_MS) {
      await nextTask();
      sliceStart = performance.now();
    }
    if (notarize.intakeProgress !== progress) return;
    const item = createQueueItem(files[index]);
    item.intake = { fingerprints, index };
    notarize.batchQueue.push(item);
    requestQueueRender(notarize);
    const outcome = await fingerprints.outcome(index);
    item.intake = null;
    if (notarize.intakeProgress !== progress) return;
    if (outcome.error === undefined) {
      item.hash = outcome.hash;
      item.path = outcome.path ?? null;
      if (outcome.size !== undefined) item.size = formatBytes(outcome.size);
      item.status = 'ready';
    } else {
      item.status = 'error';
      item.error = outcome.changed ? changedAfterChoiceText : HASH_FAILED;
    }
    progress.done += 1;
    requestQueueRender(notarize);
  }
}

/** @returns {QueueItem} */
function createQueueItem(file) {
  return {
    id: newQueueItemId(),
    file,
    filename: readableName(file.name),
    size: null, // asked of the file when its row is first drawn, unless the host tells it first
    hash: null,
    path: null,
    intake: null,
    status: 'calculating',
    error: null,
    sendFailed: false,
    knownSince: null,
    fileId: null,
    note: null,
    tokenNote: null,
    hasToken: false,
    tokenAsking: false,
  };
}

/** Empties the queue and ends the intakes under way, whose files would otherwise keep coming. */
export function clearBatchQueue(notarize) {
  dropFromBatchRun(notarize, notarize.batchQueue);
  // The fingerprints still being computed for the intakes under way are not wanted any more.
  for (const fingerprints of notarize.intakes) fingerprints.cancel();
  notarize.batchQueue = [];
  // Intakes under way hold the progress they started with: a new one tells them they ended.
  notarize.intakeProgress = { done: 0, total: 0 };
  drawQueue(notarize);
}

export function removeQueueItem(notarize, id) {
  const removed = notarize.batchQueue.filter((item) => item.id === id);
  for (const item of removed) {
    if (item.intake) item.intake.fingerprints.cancel(item.intake.index);
  }
  notarize.batchQueue = notarize.batchQueue.filter((item) => item.id !== id);
  dropFromBatchRun(notarize, removed);
  drawQueue(notarize);
}
