// The batch run: each ready document's fingerprint is sent to the service in turn and its
// OpenTimestamps proof saved.
import { proofForNewRecord } from '../../services/index.js';
import { messageOfFailure } from '../shared/failure.js';
import { proofBesideText, proofPlaceText } from '../shared/texts.js';
import { renderBatchQueue } from './queue-view.js';
import { showToast } from '../notices.js';
import { refreshUserCredits, showLoginModal } from '../session.js';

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

/** Submits every item that is ready now, one at a time; a second start during a run is ignored. */
export async function processBatchQueue(app) {
  if (app._batchRun) return;
  if (!app.api.token) {
    alert(TEXT.loginRequired);
    showLoginModal(app, true);
    return;
  }
  const items = app.batchQueue.filter((item) => item.status === 'ready');
  if (items.length === 0) return;
  const method = app.notarizeMethod.value;
  const clientCode = app.clientCodeInput.value.trim();
  // The session the run was started in: after a logout (or another login) it must not go on
  // sending documents, which would otherwise be charged to whoever is signed in then.
  const token = app.api.token;
  const run = { done: 0, total: items.length, waiting: new Set(items) };
  app._batchRun = run;
  try {
    for (const item of items) {
      if (app.api.token !== token) return;
      if (!run.waiting.delete(item)) continue;
      await notarizeQueueItem(app, item, method, clientCode);
      run.done += 1;
    }
  } finally {
    app._batchRun = null;
    renderBatchQueue(app);
  }
  await refreshUserCredits(app);
}

/** Items taken out of the queue during a run are not submitted when their turn comes. */
export function dropFromBatchRun(app, items) {
  const run = app._batchRun;
  if (!run) return;
  for (const item of items) {
    if (run.waiting.delete(item)) run.total -= 1;
  }
}

export async function notarizeQueueItem(app, item, method, clientCode) {
  item.status = 'processing';
  renderBatchQueue(app);
  try {
    // The fingerprint only: the document never leaves the machine.
    const result = await app.api.notarizeHash(item.hash, item.filename, method, clientCode);
    item.fileId = result.file_id;
    item.status = 'pending_anchor';
    if (method === 'OTS') await saveBatchProof(app, item);
  } catch (failure) {
    item.status = 'error';
    item.error = submissionErrorText(messageOfFailure(failure));
  }
  renderBatchQueue(app);
}

/** The proof step never fails the item: the service has accepted the document already. */
export async function saveBatchProof(app, item) {
  try {
    const proof = await proofForNewRecord(app.api, item.hash, item.fileId);
    const saved = await app.fs.saveCoLocatedOts(item.file, proof, item.path);
    showToast(app, TEXT.proofSaved(saved.fileName, saved.beside), 'info');
  } catch (failure) {
    console.warn(TEXT.proofFailedLog, failure);
  }
}
