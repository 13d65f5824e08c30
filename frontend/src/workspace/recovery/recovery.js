// Runs a stop of the program cut short: documents the service accepted (and charged) whose proofs
// were never written beside them. The host's journal keeps them across the stop; at start the
// window shows a notice for each interrupted run, with one button that gets their proofs (from the
// service, else stamped afresh at the calendars) and writes each beside its document, where the
// journal recorded it. A document changed or moved since gets nothing, and the notice says so.
import {
  journalClose, journalUnfinished, proofsForEarlierRecords, readableName, saveEvidenceBeside,
} from '../../services/index.js';
import { describeFailure } from '../shared/failure.js';
import { formatDateTime } from '../shared/format.js';
import { textElement } from '../shared/dom.js';

const counted = (count, one, many) => (count === 1 ? `1 ${one}` : `${count} ${many}`);

function writtenText(count) {
  if (count === 0) return 'nessuna prova salvata accanto ai documenti';
  return count === 1 ? '1 prova salvata accanto al documento' : `${count} prove salvate accanto ai documenti`;
}

const TEXT = {
  interrupted: (date, count) => (count === 1
    ? `La notarizzazione del ${date} si è interrotta: 1 documento accettato dal servizio attende la prova`
    : `La notarizzazione del ${date} si è interrotta: ${count} documenti accettati dal servizio attendono la prova`),
  completeNow: 'Completa ora',
  close: 'Chiudi',
  progress: (done, total) => `Completamento in corso: ${done} di ${total}`,
  changed: (name) => `${name}: modificato dopo la notarizzazione, nessuna prova scritta.`,
  moved: (name) => `${name}: non è più dove era stato notarizzato, nessuna prova scritta.`,
  failed: (name, reason) => `${name}: prova non scritta (${reason}); sarà riproposta al prossimo avvio.`,
  summary: (date, tally) => [
    `Notarizzazione del ${date}: `,
    writtenText(tally.written),
    tally.stampedToday > 0
      ? ` (${counted(tally.stampedToday, 'generata', 'generate')} oggi dai calendari OpenTimestamps: attesta${tally.stampedToday === 1 ? '' : 'no'} la data di oggi)`
      : '',
    tally.skipped > 0 ? `; ${counted(tally.skipped, 'documento modificato o spostato', 'documenti modificati o spostati')}, senza prova` : '',
    tally.failed > 0 ? `; ${counted(tally.failed, 'documento', 'documenti')} da completare al prossimo avvio` : '',
    '.',
  ].join(''),
  journalFailedLog: 'Registro delle notarizzazioni interrotte non letto:',
  closeFailedLog: 'Voci del registro non chiuse:',
};

// The host's refusals of a document that is no longer as the journal recorded it: the document
// changed (the host closes its entry itself), or it or its folder is gone from where it was.
const CHANGED = 'changed';
const MOVED = new Set(['document-lost', 'folder-changed']);

/** The notices' state: the services they use and the place they are shown in. */
export function createRecoveryScreen({ api, fs, notify }) {
  return {
    api, fs, notify, area: document.getElementById('recovery-notices'),
  };
}

/**
 * Shows a notice for each run the host's journal holds unfinished entries of (a page inside the
 * host alone has a journal); never fails.
 */
export async function offerUnfinishedRuns(recovery) {
  if (!recovery.area) return;
  let runs;
  try {
    ({ runs } = await journalUnfinished());
  } catch (failure) {
    console.warn(TEXT.journalFailedLog, failure);
    return;
  }
  for (const run of runs) {
    if (run.entries.length > 0) recovery.area.append(runNotice(recovery, run));
  }
}

let noticeCount = 0;

function runNotice(recovery, run) {
  const date = formatDateTime(new Date(run.run).toISOString());
  const box = textElement('div', 'result-box waiting recovery-notice');
  const button = textElement('button', 'btn btn-primary btn-sm', TEXT.completeNow);
  button.type = 'button';
  // Each "Completa ora" is told to readers with its own run's line: there may be several notices.
  noticeCount += 1;
  const line = textElement('div', 'result-line', TEXT.interrupted(date, run.entries.length));
  line.id = `recovery-notice-${noticeCount}`;
  button.setAttribute('aria-describedby', line.id);
  const progress = textElement('div', 'result-line');
  progress.setAttribute('role', 'status');
  const actions = textElement('div', 'result-actions');
  actions.append(button);
  box.append(line, progress, actions);
  button.addEventListener('click', async () => {
    button.disabled = true;
    const tally = await completeRun(recovery, run, (done) => { progress.textContent = TEXT.progress(done, run.entries.length); });
    const hadFocus = box.contains(document.activeElement) || document.activeElement === document.body;
    showOutcome(recovery, box, date, tally);
    // The button pressed is gone with the run completed: the focus goes on to the notice's "Chiudi".
    if (hadFocus) box.querySelector('button')?.focus();
  });
  return box;
}

/**
 * Gets the run's proofs and writes each beside its document through the journal entry; answers
 * what became of them.
 */
async function completeRun(recovery, run, showProgress) {
  const tally = {
    written: 0, stampedToday: 0, skipped: 0, failed: 0, lines: [], moved: [],
  };
  const records = run.entries.map((entry) => ({ hash: entry.fingerprint, fileId: entry.recordId, entry }));
  showProgress(0);
  let done = 0;
  for await (const outcome of proofsForEarlierRecords(recovery.api, records)) {
    await writeRecovered(recovery, outcome, tally);
    done += 1;
    showProgress(done);
  }
  // Nothing here will bring a moved document's proof beside it: its entry is not offered again.
  // The service still keeps the record's proof (the archive's "Prova .ots").
  if (tally.moved.length > 0) await journalClose(tally.moved, 'given-up').catch((failure) => console.warn(TEXT.closeFailedLog, failure));
  return tally;
}

async function writeRecovered(recovery, { record, proof, stampedToday, failure }, tally) {
  const { entry } = record;
  const name = readableName(entry.fileName);
  if (!proof) {
    tally.failed += 1;
    tally.lines.push(TEXT.failed(name, describeFailure(failure)));
    return;
  }
  try {
    const bytes = new Uint8Array(await proof.arrayBuffer());
    await saveEvidenceBeside({ entry: entry.entry }, entry.fingerprint, [{ kind: '.ots', bytes }]);
  } catch (refusal) {
    tallyRefusal(tally, entry, name, refusal);
    return;
  }
  tally.written += 1;
  if (stampedToday) tally.stampedToday += 1;
  // Kept as the batch run keeps the proofs it writes.
  await recovery.fs.keepProof(`${entry.fileName}.ots`, proof, entry.recordId);
}

function tallyRefusal(tally, entry, name, refusal) {
  if (refusal?.code === CHANGED) {
    tally.skipped += 1;
    tally.lines.push(TEXT.changed(name));
  } else if (MOVED.has(refusal?.code)) {
    tally.skipped += 1;
    tally.moved.push(entry.entry);
    tally.lines.push(TEXT.moved(name));
  } else {
    tally.failed += 1;
    tally.lines.push(TEXT.failed(name, describeFailure(refusal)));
  }
}

/** The notice says what became of the run's documents, until closed; one notice in the corner too. */
function showOutcome(recovery, box, date, tally) {
  const summary = TEXT.summary(date, tally);
  const close = textElement('button', 'btn btn-secondary btn-sm', TEXT.close);
  close.type = 'button';
  close.addEventListener('click', () => {
    // The focus goes on to the next notice's first button, else to the notarize screen's first control.
    const next = box.nextElementSibling ?? box.previousElementSibling;
    box.remove();
    (next?.querySelector('button') ?? document.getElementById('select-files-btn'))?.focus();
  });
  const actions = textElement('div', 'result-actions');
  actions.append(close);
  box.className = `result-box ${tally.skipped + tally.failed > 0 ? 'waiting' : 'good'} recovery-notice`;
  box.replaceChildren(
    textElement('div', 'result-line', summary),
    ...tally.lines.map((line) => textElement('div', 'result-line', line)),
    actions,
  );
  recovery.notify(summary, tally.skipped + tally.failed > 0 ? 'warning' : 'info');
}
