// The batch run: each ready document's fingerprint is sent to the service in turn and its
// OpenTimestamps proof saved. Methods installed on DesktopApp.
import { proofForNewRecord } from '../../services/index.js';
import { messageOfFailure } from '../shared/failure.js';
import { proofBesideText, proofPlaceText } from '../shared/texts.js';

const TEXT = {
  loginRequired: "Devi prima effettuare l'accesso con il tuo account per poter notarizzare i file.",
  submitFailed: 'Errore durante la notarizzazione',
  opReturnDown: 'Servizio OP_RETURN in manutenzione sul nodo Bitcoin. Seleziona OpenTimestamps (OTS).',
  proofSaved: (fileName, beside) => `Prova ${fileName} salvata automaticamente ${beside ? proofBesideText : proofPlaceText}!`,
  proofFailedLog: 'Scrittura prova locale .ots in corso:',
};

function submissionErrorText(message) {
  if (!message) return TEXT.submitFailed;
  if (message.includes('op_return_disabled') || message.includes('OP_RETURN')) return TEXT.opReturnDown;
  return message;
}

export default {
  /** Submits every item that is ready now, one at a time; a second start during a run is ignored. */
  async processBatchQueue() {
    if (this._batchRun) return;
    if (!this.api.token) {
      alert(TEXT.loginRequired);
      this.showLoginModal(true);
      return;
    }
    const items = this.batchQueue.filter((item) => item.status === 'ready');
    if (items.length === 0) return;
    const method = this.notarizeMethod.value;
    const clientCode = this.clientCodeInput.value.trim();
    // The session the run was started in: after a logout (or another login) it must not go on
    // sending documents, which would otherwise be charged to whoever is signed in then.
    const token = this.api.token;
    const run = { done: 0, total: items.length, waiting: new Set(items) };
    this._batchRun = run;
    try {
      for (const item of items) {
        if (this.api.token !== token) return;
        if (!run.waiting.delete(item)) continue;
        await this.notarizeQueueItem(item, method, clientCode);
        run.done += 1;
      }
    } finally {
      this._batchRun = null;
      this.renderBatchQueue();
    }
    await this.refreshUserCredits();
  },

  /** Items taken out of the queue during a run are not submitted when their turn comes. */
  dropFromBatchRun(items) {
    const run = this._batchRun;
    if (!run) return;
    for (const item of items) {
      if (run.waiting.delete(item)) run.total -= 1;
    }
  },

  async notarizeQueueItem(item, method, clientCode) {
    item.status = 'processing';
    this.renderBatchQueue();
    try {
      // The fingerprint only: the document never leaves the machine.
      const result = await this.api.notarizeHash(item.hash, item.filename, method, clientCode);
      item.fileId = result.file_id;
      item.status = 'pending_anchor';
      if (method === 'OTS') await this.saveBatchProof(item);
    } catch (failure) {
      item.status = 'error';
      item.error = submissionErrorText(messageOfFailure(failure));
    }
    this.renderBatchQueue();
  },

  /** The proof step never fails the item: the service has accepted the document already. */
  async saveBatchProof(item) {
    try {
      const proof = await proofForNewRecord(this.api, item.hash, item.fileId);
      const saved = await this.fs.saveCoLocatedOts(item.file, proof, item.path);
      this.showToast(TEXT.proofSaved(saved.fileName, saved.beside), 'info');
    } catch (failure) {
      console.warn(TEXT.proofFailedLog, failure);
    }
  },
};
