// The question a run asks before it sends anything: how many documents it will pay for, against
// the balance. When the balance is short the user buys credits first or sends only as many as it
// pays; nothing goes before the answer.
import { closeDialog, openDialog } from '../shared/dialog.js';
import { describeFailure } from '../shared/failure.js';

const TEXT = {
  cost: (count, balance) => `${count} documenti da notarizzare, ${count} crediti (saldo ${balance})`,
  costBalanceUnknown: (count) => `${count} documenti da notarizzare, ${count} crediti (saldo non disponibile)`,
  known: (count) => `${count} documenti già notarizzati non saranno pagati di nuovo.`,
  short: (missing) => `Saldo insufficiente: mancano ${missing} crediti. Acquista crediti, oppure invia solo i documenti che il saldo copre.`,
  listFailed: (reason) => `Registrazioni del servizio non consultate (${reason}): i documenti già notarizzati potrebbero essere pagati di nuovo.`,
  sendSome: (count) => `Invia solo ${count}`,
};

/**
 * @typedef {object} RunCost
 * @property {number} count            documents the run would pay for
 * @property {number|null} balance     the credits, null when the service did not tell them
 * @property {number} knownCount       documents found notarized already, not paid for
 * @property {unknown} listFailure     why the records could not be listed, or null
 *
 * @typedef {{send: number}|{buy: true}} RunAnswer  how many documents to send (0: none), or buy credits first
 */

function noteOf({ count, balance, knownCount, listFailure }) {
  const lines = [];
  if (knownCount > 0) lines.push(TEXT.known(knownCount));
  if (listFailure) lines.push(TEXT.listFailed(describeFailure(listFailure)));
  if (balance !== null && balance < count) lines.push(TEXT.short(count - balance));
  return lines.join(' ');
}

/**
 * Shows the run's cost and waits for the user's answer. Escape, "Annulla" and `run.closeConfirm()`
 * (the queue emptied, a logout) answer {send: 0}. The focus goes back to the button that started
 * the run when it can take it (the start button is off while the run goes on: see batch-run.js).
 * @param {RunCost} cost
 * @returns {Promise<RunAnswer>}
 */
export function confirmRun(notarize, run, cost) {
  const { count, balance } = cost;
  const dialog = notarize.runConfirm;
  const short = balance !== null && balance < count;
  dialog.text.textContent = balance === null ? TEXT.costBalanceUnknown(count) : TEXT.cost(count, balance);
  dialog.note.textContent = noteOf(cost);
  dialog.all.hidden = short;
  dialog.buy.hidden = !short;
  dialog.some.hidden = !short || balance === 0;
  dialog.some.textContent = short ? TEXT.sendSome(balance) : '';
  return new Promise((resolve) => {
    const listening = new AbortController();
    const finish = (answer) => {
      if (listening.signal.aborted) return;
      listening.abort();
      run.closeConfirm = null;
      closeDialog(dialog.element);
      resolve(answer);
    };
    const on = (button, answer) => button.addEventListener('click', () => finish(answer), { signal: listening.signal });
    on(dialog.all, { send: count });
    on(dialog.some, { send: balance });
    on(dialog.buy, { buy: true });
    on(dialog.cancel, { send: 0 });
    // The element's own Escape, should it come past the dialog helper's: answered as "Annulla" too.
    dialog.element.addEventListener('cancel', (event) => {
      event.preventDefault();
      finish({ send: 0 });
    }, { signal: listening.signal });
    run.closeConfirm = () => finish({ send: 0 });
    openDialog(dialog.element, { initialFocus: short ? dialog.buy : dialog.all, onEscape: () => finish({ send: 0 }) });
  });
}
