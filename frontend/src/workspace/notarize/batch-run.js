// The batch run: the ready documents are first looked up (notarized already, they cost nothing and
// are not sent), the cost of the others is put to the user against the balance, and only then are
// their fingerprints sent, several at once; the proofs of the accepted ones are stamped and
// written a chunk at a time while the run goes on sending (evidence-sets.js).
import { messageDialog } from '../shared/page-dialogs.js';
import { drawQueue, rememberNotarized, sendable } from './queue-view.js';
import { proofChunks } from './evidence-sets.js';
import { lookUpKnown, markKnown, placeKnownProofs } from './known-documents.js';
import { confirmRun } from './run-confirm.js';
import { groupsByFingerprint, journalOf, sendGroups } from './submissions.js';
import { tokenRequestOffered } from '../shared/token-request.js';
import { timestampTokens } from './timestamp-tokens.js';

const TEXT = {
  loginRequired: "Devi prima effettuare l'accesso con il tuo account per poter notarizzare i file.",
  balanceFailedLog: 'Saldo dei crediti non letto prima della notarizzazione:',
};

/**
 * @typedef {object} BatchRun
 * @property {'checking'|'sending'} phase looking up and asking the user, then sending
 * @property {string} token     the session the run was started in
 * @property {number} started   ms since the epoch
 * @property {Set<object>} waiting items of the run not yet sent or handled
 * @property {number} done
 * @property {number} total
 * @property {number} sent      submissions made
 * @property {(() => void)|null} closeConfirm answers the open question "Annulla"
 */

/**
 * Runs the items that are sendable now (all the queue's, or `chosen` ones: a row's "Riprova"); a
 * second start during a run is ignored. Nothing that fails inside ends the run early: a failed
 * item shows its error and the next one goes, and the start button comes back when the run ends,
 * whatever happened.
 */
export async function processBatchQueue(notarize, chosen = notarize.batchQueue) {
  if (notarize.batchRun) return;
  if (!notarize.api.token) {
    await messageDialog(TEXT.loginRequired);
    notarize.askToSignIn();
    return;
  }
  const items = chosen.filter(sendable);
  if (items.length === 0) return;
  // What the run is asked now holds for the whole run, whatever the user changes meanwhile. The
  // session is the one the run was started in: after a logout (or another login) it must not go
  // on sending documents, which would otherwise be charged to whoever is signed in then.
  const choices = {
    method: notarize.notarizeMethod.value,
    clientCode: notarize.clientCodeInput.value.trim(),
    renew: notarize.renewKnownInput.checked,
    tokens: notarize.notarizeMethod.value === 'OTS' && notarize.tsaChoiceInput.checked && tokenRequestOffered(),
  };
  /** @type {BatchRun} */
  const run = {
    phase: 'checking', token: notarize.api.token, started: Date.now(), waiting: new Set(items), done: 0, total: items.length, sent: 0, closeConfirm: null,
  };
  notarize.batchRun = run;
  // The start button goes off at once, not at the next coalesced draw.
  drawQueue(notarize);
  try {
    await checkThenSend(notarize, run, items, choices);
  } finally {
    // The start button is off during the run: a focus it had, lost then (left on the page, or on
    // a button of the run's question now closed), comes back to it once it is on again, else to
    // "Svuota" beside it, when the run left nothing to send.
    const active = document.activeElement;
    const focusLost = !active || active === document.body || active.getClientRects().length === 0;
    notarize.batchRun = null;
    drawQueue(notarize);
    if (focusLost) (notarize.startBatchBtn.disabled ? notarize.clearBatchBtn : notarize.startBatchBtn).focus();
    notarize.recordsChanged();
  }
  if (run.sent > 0) await notarize.refreshCredits();
}

/** Items taken out of the queue during a run are not sent when their turn comes; the question goes with the last. */
export function dropFromBatchRun(notarize, items) {
  const run = notarize.batchRun;
  if (!run) return;
  for (const item of items) {
    if (run.waiting.delete(item)) run.total -= 1;
  }
  if (run.waiting.size === 0) run.closeConfirm?.();
}

const stillRunning = (notarize, run) => notarize.api.token === run.token && run.waiting.size > 0;

async function checkThenSend(notarize, run, items, choices) {
  const { known, listFailure } = await lookUpKnown(notarize, [...new Set(items.map((item) => item.hash))]);
  rememberNotarized(notarize, known.keys());
  if (!stillRunning(notarize, run)) return;
  const waiting = items.filter((item) => run.waiting.has(item));
  const isKnown = (item) => !choices.renew && known.has(item.hash);
  const knownItems = waiting.filter(isKnown);
  const groups = groupsByFingerprint(waiting.filter((item) => !isKnown(item)));
  let sending = groups;
  if (groups.length > 0) {
    const answer = await confirmRun(notarize, run, {
      count: groups.length, balance: await balanceOf(notarize), knownCount: knownItems.length, listFailure,
    });
    if (answer.buy) notarize.buyCredits();
    if (answer.buy || answer.send === 0 || !stillRunning(notarize, run)) return;
    sending = groups.slice(0, answer.send);
  }
  // The documents the balance does not pay stay in the queue, ready for the next run.
  for (const group of groups.slice(sending.length)) for (const item of group.items) run.waiting.delete(item);
  run.phase = 'sending';
  run.total = knownItems.length + sending.reduce((sum, group) => sum + group.items.length, 0);
  markKnown(notarize, knownItems, known);
  drawQueue(notarize);
  await Promise.all([
    handleKnown(notarize, run, knownItems, known),
    sendAll(notarize, run, sending, choices),
  ]);
}

/** The balance as the service tells it now; null when it does not (the run may still go, at the user's word). */
async function balanceOf(notarize) {
  try {
    return await notarize.api.getUserCredits();
  } catch (failure) {
    console.warn(TEXT.balanceFailedLog, failure);
    return null;
  }
}

async function handleKnown(notarize, run, items, known) {
  for (const item of items) run.waiting.delete(item);
  run.done += items.length;
  await placeKnownProofs(notarize, items, known, (item) => notarize.batchQueue.includes(item));
}

async function sendAll(notarize, run, groups, choices) {
  if (groups.length === 0) return;
  // Time-stamps go with the proofs' chunks, whose calendar tree stamps the tokens too.
  const tokens = choices.tokens ? timestampTokens(notarize) : null;
  const proofs = choices.method === 'OTS' ? proofChunks(notarize, tokens) : null;
  const kinds = tokens ? ['.ots', '.tsr', '.tsr.ots'] : ['.ots'];
  await sendGroups(notarize, run, groups, {
    method: choices.method,
    clientCode: choices.clientCode,
    // Only the OpenTimestamps method gives proofs to write: other records need no journal entry.
    journal: proofs ? journalOf(run.started, kinds) : async () => null,
    accepted: (group) => proofs?.add(group),
  });
  await proofs?.finish();
}
