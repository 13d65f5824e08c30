// The batch queue as a table: its rows, the count, the start button and the progress line.
// Redraws during an intake or a run are coalesced, and a table that cannot be drawn stops nothing.
import { readableName } from '../../services/index.js';
import { messageRow, nameWithIcon, rowAction, rowButton, shortHashCode, spriteIcon, textElement } from '../shared/dom.js';
import { statusBadge } from '../shared/status-badges.js';
import { formatBytes } from '../shared/format.js';
import { tokenRequestButton, tokenRequestOffered } from '../shared/token-request.js';
import { drawRowWindow } from '../shared/virtual-rows.js';

export const QUEUE_COLUMNS = 5;

const TEXT = {
  emptyQueue: 'Nessun file presente in coda. Trascina i tuoi documenti nel box sopra.',
  hashing: 'Calcolo in corso...',
  noHash: '--',
  remove: 'Rimuovi',
  retry: 'Riprova',
  known: (date) => `✅ Già notarizzato il ${date}`,
  knownInRegister: '✅ Già notarizzato (prova nel registro delle prove)',
  startIdle: 'Avvia Notarizzazione Batch',
  startReady: (ready, paid) => (paid === ready
    ? `Avvia Notarizzazione Batch (${ready} file pronti)`
    : `Avvia Notarizzazione Batch (${ready} file pronti, ${paid} da pagare)`),
  countBadge: (n) => `${n} File`,
  intakeProgress: (done, total) => `Calcolo impronte SHA-256: ${done} di ${total} file`,
  checkProgress: (total) => `Controllo dei documenti già notarizzati: ${total} file`,
  runProgress: (done, total) => `Notarizzazione in corso: ${done} di ${total} file`,
  runStarted: (total) => `Notarizzazione avviata: ${total} file`,
  runEnded: (done, total) => `Notarizzazione terminata: ${done} di ${total} file elaborati`,
  notDrawn: 'La tabella della coda non si è aggiornata: il lavoro in corso prosegue, controlla l\'Archivio al termine.',
  notDrawnLog: 'Tabella della coda non disegnata:',
};

// A run's progress is told to screen readers at each quarter, not at every redraw.
const ANNOUNCED_STEPS = 4;

// A redraw during an intake waits this many times the cost of the previous one.
const REDRAW_SPACING = 3;
// Painting costs beyond what can be measured here (in a window without a graphics card, a whole
// frame composed in software each time): an intake or a run shows its progress a few times a second.
const INTAKE_REDRAW_INTERVAL_MS = 250;

/**
 * The folders between the chosen folder and the document ('/'-separated, '' directly inside it),
 * where known: the host tells it of the documents of a folder it walked, the page's folder picker
 * in each file's relative path (which starts with the chosen folder's own name).
 */
function folderInsideChoice(file) {
  if (typeof file.folder === 'string') return readableName(file.folder);
  return String(file.webkitRelativePath ?? '').split('/').slice(1, -1).join('/');
}

/** The name, whole on hover and to readers, with the folder it came from below it. */
function nameCellContent(item) {
  const name = nameWithIcon(spriteIcon('document', 16), item.filename);
  const folder = folderInsideChoice(item.file);
  name.title = folder ? `${folder}/${item.filename}` : item.filename;
  return folder ? [name, textElement('div', 'file-path', `${folder}/`)] : [name];
}

/**
 * Whether a run takes the item: ready, or refused by the service (no credits, no network, a
 * refusal) in an earlier run, which is tried again without being added again.
 * @param {import('./intake.js').QueueItem} item
 */
export function sendable(item) {
  return item.status === 'ready' || (item.status === 'error' && item.sendFailed);
}

/**
 * Keeps the fingerprints the service or the register already holds for this session, so the
 * start button can count what a run will pay before the run looks them up again.
 */
export function rememberNotarized(notarize, fingerprints) {
  if (notarize.notarized.token !== notarize.api.token) notarize.notarized = { token: notarize.api.token, fingerprints: new Set() };
  for (const fingerprint of fingerprints) notarize.notarized.fingerprints.add(fingerprint);
}

/** How many documents of the queue a run would pay for, as far as the page knows now. */
function payableCount(notarize, items) {
  const known = notarize.notarized.token === notarize.api.token && !notarize.renewKnownInput.checked
    ? notarize.notarized.fingerprints : new Set();
  const payable = new Set();
  for (const item of items) if (!known.has(item.hash)) payable.add(item.hash);
  return payable.size;
}

function stateBadge(item) {
  if (item.status !== 'known') return statusBadge(item.status, item.error || '');
  return textElement('span', 'status-badge anchored', item.knownSince ? TEXT.known(item.knownSince) : TEXT.knownInRegister);
}

// The states of a row notarized, its document's proof given: a token may be asked for it afterwards.
const NOTARIZED_STATES = new Set(['known', 'pending_anchor']);

/**
 * Whether the row offers "Richiedi la marca temporale": null when not, 'ready', or 'asking' while
 * its request is under way. Not during a run, whose own token and proof of the document may still
 * be coming.
 * @param {import('./intake.js').QueueItem} item
 */
function tokenOffer(item, running) {
  if (running || !NOTARIZED_STATES.has(item.status) || item.hasToken || !tokenRequestOffered()) return null;
  return item.tokenAsking ? 'asking' : 'ready';
}

/**
 * @param {import('./intake.js').QueueItem} item
 * @param {{retryWaits: boolean, offer: string|null}} state a retry waits for the run under way; the token offer
 */
function buildQueueRow(item, { retryWaits, offer }) {
  const row = document.createElement('tr');
  row.dataset.id = item.id;
  row.insertCell().append(...nameCellContent(item));
  item.size ??= formatBytes(item.file.size || 0);
  row.insertCell().textContent = item.size;
  const hashCell = row.insertCell();
  if (item.hash) hashCell.append(shortHashCode(item.hash));
  else hashCell.append(textElement('span', 'hash-missing', item.status === 'calculating' ? TEXT.hashing : TEXT.noHash));
  const stateCell = row.insertCell();
  stateCell.append(stateBadge(item));
  if (item.note) stateCell.append(textElement('div', 'queue-note', item.note));
  if (item.tokenNote) stateCell.append(textElement('div', 'token-note', item.tokenNote));
  const actions = textElement('div', 'row-actions');
  if (sendable(item) && item.status === 'error') {
    const retry = rowButton('btn-primary', TEXT.retry, 'retry');
    retry.disabled = retryWaits;
    actions.append(retry);
  }
  if (offer) actions.append(tokenRequestButton(offer));
  actions.append(rowButton('btn-secondary', TEXT.remove, 'remove'));
  row.insertCell().append(actions);
  return row;
}

// The states a row takes during an intake, drawn once while the window is idle.
const INTAKE_SAMPLE_ROWS = [
  { status: 'calculating', hash: null, error: null },
  { status: 'ready', hash: '0'.repeat(64), error: null },
  { status: 'error', hash: null, error: 'Generico' },
];

/**
 * The first draw that showed fingerprints and badges also looked up their fonts (the code font,
 * the badges' emoji), which held that one frame for 10-30 ms more. A row of each state an intake
 * shows is laid out once while the window is idle, and taken away in the same task (it is never
 * painted), so the draws of the first intake find the fonts ready.
 */
export function prepareQueueFonts(notarize) {
  requestIdleCallback(() => {
    const rows = INTAKE_SAMPLE_ROWS.map((sample) => buildQueueRow({
      id: 'sample', file: { name: 'documento.pdf' }, filename: 'documento.pdf', size: '1 KB', ...sample,
    }, { retryWaits: false, offer: null }));
    notarize.batchQueueBody.append(...rows);
    void notarize.batchQueueBody.offsetHeight;
    for (const row of rows) row.remove();
  });
}

/**
 * One listener for the whole table: each row carries its item's id, which `remove` takes out,
 * `retry` sends again and `requestToken` gets a time-stamp for.
 */
export function bindQueueTable(notarize, { remove, retry, requestToken }) {
  notarize.batchQueueBody.addEventListener('click', (event) => {
    const clicked = rowAction(event, 'id');
    if (clicked?.action === 'retry') retry(clicked.key);
    if (clicked?.action === 'token') requestToken(clicked.key);
    if (clicked?.action !== 'remove') return;
    const hadFocus = event.target.closest('tr').contains(document.activeElement);
    const neighbour = neighbourId(notarize.batchQueue, clicked.key);
    remove(clicked.key);
    // The removed row took the focus with it: a keyboard user goes on from the row that took its place.
    if (hadFocus) focusAfterRemoval(notarize, neighbour);
  });
}

/** The id of the item after the one given, else of the one before; null when it was alone. */
function neighbourId(queue, id) {
  const index = queue.findIndex((item) => item.id === id);
  if (index === -1) return null;
  return (queue[index + 1] ?? queue[index - 1])?.id ?? null;
}

/**
 * Focuses the neighbour row's "Rimuovi"; with no row left, the queue's "Svuota" (its start
 * button is disabled then, and cannot take the focus).
 */
function focusAfterRemoval(notarize, neighbour) {
  const row = neighbour === null ? null : Array.from(notarize.batchQueueBody.rows).find((r) => r.dataset.id === neighbour);
  (row?.querySelector('button[data-action="remove"]') ?? notarize.clearBatchBtn).focus();
}

/**
 * Coalesces the many changes of an intake into a few redraws a second, spaced further when a
 * redraw itself was costly, so fingerprinting keeps most of the time and the window stays
 * responsive. The redraw that shows the end of an intake, or follows a scroll, comes at the
 * next frame.
 */
export function requestQueueRender(notarize, soon = false) {
  if (soon) notarize.queueRenderNextAt = 0;
  if (notarize.queueRenderPending) return;
  notarize.queueRenderPending = true;
  const wait = Math.max(0, notarize.queueRenderNextAt - performance.now());
  const draw = () => requestAnimationFrame(() => {
    notarize.queueRenderPending = false;
    const started = performance.now();
    drawQueue(notarize);
    // Lay the table out now, inside the measured span, so its cost is known.
    void notarize.batchQueueBody.offsetHeight;
    const cost = performance.now() - started;
    notarize.queueRenderNextAt = performance.now() + Math.max(INTAKE_REDRAW_INTERVAL_MS, cost * REDRAW_SPACING);
  });
  if (wait > 0) setTimeout(draw, wait);
  else draw();
}

/**
 * Draws the queue now. A table that cannot be drawn must not stop the documents' work: the items
 * keep their states for the next draw that works, and the user hears of it once until then.
 */
export function drawQueue(notarize) {
  try {
    renderBatchQueue(notarize);
    notarize.queueDrawFailed = false;
  } catch (failure) {
    console.error(TEXT.notDrawnLog, failure);
    if (notarize.queueDrawFailed) return;
    notarize.queueDrawFailed = true;
    notarize.notify(TEXT.notDrawn, 'error');
  }
}

export function renderBatchQueue(notarize) {
  const ready = notarize.batchQueue.filter(sendable);
  notarize.queueCountBadge.textContent = TEXT.countBadge(notarize.batchQueue.length);
  notarize.startBatchBtn.textContent = ready.length > 0 ? TEXT.startReady(ready.length, payableCount(notarize, ready)) : TEXT.startIdle;
  notarize.startBatchBtn.disabled = ready.length === 0 || notarize.batchRun !== null;
  renderBatchProgress(notarize);
  announceRun(notarize);
  if (notarize.batchQueue.length === 0) {
    notarize.batchQueueBody.replaceChildren(messageRow(TEXT.emptyQueue, QUEUE_COLUMNS));
    return;
  }
  // Rows whose item has not changed since they were drawn are reused as they are.
  drawRowWindow(notarize.queueView, notarize.batchQueue, (item) => queueRowFor(notarize, item));
}

function renderBatchProgress(notarize) {
  if (!notarize.batchProgress) return;
  const run = notarize.batchRun;
  const intake = notarize.intakeProgress;
  let text = '';
  if (run?.phase === 'sending') text = TEXT.runProgress(run.done, run.total);
  else if (run) text = TEXT.checkProgress(run.total);
  else if (intake.total > 0) text = TEXT.intakeProgress(intake.done, intake.total);
  notarize.batchProgress.textContent = text;
  notarize.batchProgress.style.display = text ? 'block' : 'none';
}

/**
 * Tells screen readers, through the polite status line, that a run started, each quarter of its
 * way, and its end; the visible progress line changes too often to be read out.
 */
function announceRun(notarize) {
  const run = notarize.batchRun;
  const told = notarize.announcedRun;
  if (run && told?.run !== run) {
    notarize.announcedRun = { run, step: 0 };
    notarize.batchAnnouncer.textContent = TEXT.runStarted(run.total);
  } else if (run) {
    const step = Math.floor((run.done * ANNOUNCED_STEPS) / Math.max(1, run.total));
    if (step > told.step && run.done < run.total) {
      told.step = step;
      notarize.batchAnnouncer.textContent = TEXT.runProgress(run.done, run.total);
    }
  } else if (told) {
    notarize.announcedRun = null;
    notarize.batchAnnouncer.textContent = TEXT.runEnded(told.run.done, told.run.total);
  }
}

function queueRowFor(notarize, item) {
  // A retry waits for the run under way, and a token is offered only outside one: only the rows
  // that offer either change when a run starts or ends.
  const state = {
    retryWaits: sendable(item) && notarize.batchRun !== null,
    offer: tokenOffer(item, notarize.batchRun !== null),
  };
  const signature = [
    item.status, item.hash, item.error, item.note, item.tokenNote, item.knownSince, state.retryWaits, state.offer,
  ].join('\u0000');
  const cached = notarize.queueRows.get(item);
  if (cached && cached.signature === signature) return cached.row;
  const row = buildQueueRow(item, state);
  notarize.queueRows.set(item, { signature, row });
  return row;
}
