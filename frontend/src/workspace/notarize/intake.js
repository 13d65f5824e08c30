// The batch queue's intake: files join the queue one after another, each as its fingerprint
// (computed by the host or the page) comes. Methods installed on DesktopApp.
import { fingerprintList } from '../../services/index.js';
import { formatBytes } from '../shared/format.js';

/**
 * @typedef {object} QueueItem
 * @property {string} id        7 base-36 characters, the row's key
 * @property {File} file
 * @property {string|null} path where the host read the document (null: the page hashed it)
 * @property {{fingerprints: object, index: number}|null} intake  set while its fingerprint is awaited
 * @property {string} filename
 * @property {string} size      formatted once at intake
 * @property {string|null} hash 64 lowercase hex digits once computed
 * @property {string} status    calculating | ready | processing | pending_anchor | error
 * @property {string|null} error
 * @property {number|string|null} fileId
 */

const HASH_FAILED = 'Errore calcolo SHA-256';
const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

function newQueueItemId(taken) {
  const pick = () => {
    const bytes = crypto.getRandomValues(new Uint8Array(7));
    return Array.from(bytes, (b) => ID_ALPHABET[b % ID_ALPHABET.length]).join('');
  };
  let id = pick();
  // A clash would make one row's "Rimuovi" remove another row too.
  while (taken.some((item) => item.id === id)) id = pick();
  return id;
}

export default {
  /**
   * Takes files into the queue one after another, each as its fingerprint comes. relativePaths
   * name each file from its chosen folder when the File does not (the explorer's files).
   * Emptying the queue (Svuota, logout) ends the intake: files still to come stay out.
   */
  async handleFileSelect(fileList, relativePaths = []) {
    const files = fileList ? Array.from(fileList) : [];
    if (files.length === 0) return;
    const progress = this._intakeProgress;
    progress.total += files.length;
    const fingerprints = fingerprintList(files, relativePaths);
    this._intakes.add(fingerprints);
    try {
      await this.takeIntoQueue(files, fingerprints, progress);
    } finally {
      this._intakes.delete(fingerprints);
    }
    if (progress.done === progress.total) {
      progress.done = 0;
      progress.total = 0;
      this.requestQueueRender(true);
    }
  },

  async takeIntoQueue(files, fingerprints, progress) {
    for (let index = 0; index < files.length; index += 1) {
      if (this._intakeProgress !== progress) return;
      const item = this.createQueueItem(files[index]);
      item.intake = { fingerprints, index };
      this.batchQueue.push(item);
      this.requestQueueRender();
      const outcome = await fingerprints.outcome(index);
      item.intake = null;
      if (this._intakeProgress !== progress) return;
      if (outcome.error === undefined) {
        item.hash = outcome.hash;
        item.path = outcome.path ?? null;
        item.status = 'ready';
      } else {
        item.status = 'error';
        item.error = HASH_FAILED;
      }
      progress.done += 1;
      this.requestQueueRender();
    }
  },

  /** @returns {QueueItem} */
  createQueueItem(file) {
    return {
      id: newQueueItemId(this.batchQueue),
      file,
      filename: file.name,
      size: formatBytes(file.size || 0),
      hash: null,
      path: null,
      intake: null,
      status: 'calculating',
      error: null,
      fileId: null,
    };
  },

  /** Empties the queue and ends the intakes under way, whose files would otherwise keep coming. */
  clearBatchQueue() {
    this.dropFromBatchRun(this.batchQueue);
    // The fingerprints still being computed for the intakes under way are not wanted any more.
    for (const fingerprints of this._intakes) fingerprints.cancel();
    this.batchQueue = [];
    // Intakes under way hold the progress they started with: a new one tells them they ended.
    this._intakeProgress = { done: 0, total: 0 };
    this.renderBatchQueue();
  },

  removeQueueItem(id) {
    const removed = this.batchQueue.filter((item) => item.id === id);
    for (const item of removed) {
      if (item.intake) item.intake.fingerprints.cancel(item.intake.index);
    }
    this.batchQueue = this.batchQueue.filter((item) => item.id !== id);
    this.dropFromBatchRun(removed);
    this.renderBatchQueue();
  },
};
