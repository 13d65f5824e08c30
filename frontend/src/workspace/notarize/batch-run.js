// The batch run: each ready document's fingerprint is sent to the service in turn, and the
// proofs of the accepted ones are stamped at the calendars a chunk at a time and saved as each
// chunk comes back, while the run goes on sending.
import { proofsForNewRecords } from '../../services/index.js';
import { describeFailure, messageOfFailure } from '../shared/failure.js';
import { messageDialog } from '../shared/page-dialogs.js';
import { proofBesideText, proofPlaceText } from '../shared/texts.js';
import { drawQueue, requestQueueRender } from './queue-view.js';
import {
  saveTokenProof, tellTokensSaved, timestampTokens, timestampTokensAvailable,
} from './timestamp-tokens.js';

const TEXT = {
  loginRequired: "Devi prima effettuare l'accesso con il tuo account per poter notarizzare i file.",
  submitFailed: 'Errore durante la notarizzazione',
  opReturnDown: 'Servizio OP_RETURN in manutenzione sul nodo Bitcoin. Seleziona OpenTimestamps (OTS).',
  proofSaved: (fileName, beside) => `Prova ${fileName} salvata automaticamente ${beside ? proofBesideText : proofPlaceText}!`,
  proofsSaved: (count, beside) => `${count} prove salvate automaticamente ${beside ? proofBesideText : proofPlaceText}!`,
  proofNotSaved: (fileName, reason) => `La prova di ${fileName} non è stata salvata (${reason}): puoi scaricarla di nuovo dall'Archivio con "Prova .ots".`,
  proofNotSavedLog: 'Prova non salvata:',
};

// A chunk is stamped once it holds this many documents, or this long after its first one came:
// one calendar request for many documents, and proofs still appearing while a long run goes on.
const CHUNK_DOCUMENTS = 64;
const CHUNK_WAIT_MS = 2000;

function submissionErrorText(failure) {
  if (failure?.code === 'op-return-disabled') return TEXT.opReturnDown;
  return messageOfFailure(failure) || TEXT.submitFailed;
}

/**
 * Submits every item that is ready now, one at a time; a second start during a run is ignored.
 * Nothing that fails inside ends the run early: a failed item shows its error and the next one
 * goes, and the start button comes back when the run ends, whatever happened.
 */
export async function processBatchQueue(notarize) {
  if (notarize.batchRun) return;
  if (!notarize.api.token) {
    await messageDialog(TEXT.loginRequired);
    notarize.askToSignIn();
    return;
  }
  const items = notarize.batchQueue.filter((item) => item.status === 'ready');
  if (items.length === 0) return;
  const method = notarize.notarizeMethod.value;
  const clientCode = notarize.clientCodeInput.value.trim();
  // The session the run was started in: after a logout (or another login) it must not go on
  // sending documents, which would otherwise be charged to whoever is signed in then.
  const token = notarize.api.token;
  const run = { done: 0, total: items.length, waiting: new Set(items) };
  notarize.batchRun = run;
  // The start button goes off at once, not at the next coalesced draw.
  drawQueue(notarize);
  // Time-stamps go with the proofs' chunks, whose calendar tree stamps the tokens too.
  const tokens = method === 'OTS' && notarize.tsaChoiceInput.checked && timestampTokensAvailable()
    ? timestampTokens(notarize, notarize.tsaCredentials()) : null;
  const proofs = method === 'OTS' ? proofChunks(notarize, tokens) : null;
  try {
    for (const item of items) {
      if (notarize.api.token !== token) break;
      if (!run.waiting.delete(item)) continue;
      if (await notarizeQueueItem(notarize, item, method, clientCode)) proofs?.add(item);
      run.done += 1;
    }
    await proofs?.finish();
  } finally {
    notarize.batchRun = null;
    drawQueue(notarize);
    notarize.recordsChanged();
  }
  await notarize.refreshCredits();
}

/** Items taken out of the queue during a run are not submitted when their turn comes. */
export function dropFromBatchRun(notarize, items) {
  const run = notarize.batchRun;
  if (!run) return;
  for (const item of items) {
    if (run.waiting.delete(item)) run.total -= 1;
  }
}

/** Sends one fingerprint; answers whether the service accepted it. */
async function notarizeQueueItem(notarize, item, method, clientCode) {
  item.status = 'processing';
  requestQueueRender(notarize);
  try {
    // The fingerprint only: the document never leaves the machine.
    const result = await notarize.api.notarizeHash(item.hash, item.filename, method, clientCode);
    item.fileId = result.file_id;
    item.status = 'pending_anchor';
  } catch (failure) {
    item.status = 'error';
    item.error = submissionErrorText(failure);
  }
  requestQueueRender(notarize);
  return item.status === 'pending_anchor';
}

/**
 * Collects the accepted items into chunks and stamps each chunk in the background, so the run
 * goes on sending while the calendars answer; finish() stamps the last chunk and waits for every
 * proof to be saved. With `tokens`, each accepted item's time-stamp is asked for at once, and
 * its chunk waits for it.
 */
function proofChunks(notarize, tokens) {
  let chunk = [];
  let timer = null;
  const saving = [];
  const stampChunk = () => {
    clearTimeout(timer);
    timer = null;
    if (chunk.length === 0) return;
    saving.push(saveChunkProofs(notarize, chunk, tokens));
    chunk = [];
  };
  return {
    add(item) {
      tokens?.ask(item);
      chunk.push(item);
      if (chunk.length >= CHUNK_DOCUMENTS) stampChunk();
      else timer ??= setTimeout(stampChunk, CHUNK_WAIT_MS);
    },
    async finish() {
      stampChunk();
      await Promise.all(saving);
    },
  };
}

/**
 * Saves a chunk's proofs as they come, then tells how many went where: one notice a chunk, not one
 * a document, which a batch of a thousand would bury the window under. The saved time-stamp
 * tokens of the chunk's documents are stamped in the same tree, and their proofs saved too.
 */
async function saveChunkProofs(notarize, items, tokens) {
  const unsaved = new Set(items);
  const saved = [];
  const savedTokens = tokens ? await tokens.savedOf(items) : [];
  const companions = savedTokens.map((token) => token.fingerprint);
  try {
    for await (const outcome of proofsForNewRecords(notarize.api, items, companions)) {
      const { record: item, proof, failure } = outcome;
      unsaved.delete(item);
      if (outcome.companion !== undefined) await saveTokenProof(notarize, savedTokens[outcome.companion], outcome);
      else if (proof) await saveBatchProof(notarize, item, proof, saved);
      else proofNotSaved(notarize, item, failure);
    }
  } catch (failure) {
    for (const item of unsaved) proofNotSaved(notarize, item, failure);
  }
  tellSaved(notarize, saved);
  tellTokensSaved(notarize, savedTokens);
  notarize.recordsChanged();
}

/** "Salvata" only once the proof is on disk; a proof not saved can be had from the archive. */
async function saveBatchProof(notarize, item, proof, saved) {
  try {
    saved.push(await notarize.fs.saveCoLocatedOts(item.file, proof, item.file.handle));
  } catch (failure) {
    proofNotSaved(notarize, item, failure);
  }
}

function tellSaved(notarize, saved) {
  for (const beside of [true, false]) {
    const here = saved.filter((proof) => proof.beside === beside);
    if (here.length === 1) notarize.notify(TEXT.proofSaved(here[0].fileName, beside), 'info');
    else if (here.length > 1) notarize.notify(TEXT.proofsSaved(here.length, beside), 'info');
  }
}

function proofNotSaved(notarize, item, failure) {
  console.error(TEXT.proofNotSavedLog, failure);
  notarize.notify(TEXT.proofNotSaved(item.filename, describeFailure(failure)), 'error');
}
