// The batch queue as a table: its rows, the count, the start button and the progress line.
// Redraws during an intake are coalesced. Methods installed on DesktopApp.
import { messageRow, nameWithIcon, rowAction, rowButton, shortHashCode, spriteIcon, textElement } from '../shared/dom.js';
import { statusBadge } from '../shared/status-badges.js';
import { formatBytes } from '../shared/format.js';
import { drawRowWindow } from '../shared/virtual-rows.js';

export const QUEUE_COLUMNS = 5;

const TEXT = {
  emptyQueue: 'Nessun file presente in coda. Trascina i tuoi documenti nel box sopra.',
  hashing: 'Calcolo in corso...',
  noHash: '--',
  remove: 'Rimuovi',
  startIdle: 'Avvia Notarizzazione Batch',
  startReady: (ready) => `Avvia Notarizzazione Batch (${ready} file pronti)`,
  countBadge: (n) => `${n} File`,
  intakeProgress: (done, total) => `Calcolo impronte SHA-256: ${done} di ${total} file`,
  runProgress: (done, total) => `Notarizzazione in corso: ${done} di ${total} file`,
};

// A redraw during an intake waits this many times the cost of the previous one.
const REDRAW_SPACING = 3;
// Painting costs beyond what can be measured here: an intake shows its progress a few times a second.
const INTAKE_REDRAW_INTERVAL_MS = 250;

/** @param {import('./intake.js').QueueItem} item */
function buildQueueRow(item) {
  const row = document.createElement('tr');
  row.dataset.id = item.id;
  row.insertCell().append(nameWithIcon(spriteIcon('document', 16), item.filename));
  item.size ??= formatBytes(item.file.size || 0);
  row.insertCell().textContent = item.size;
  const hashCell = row.insertCell();
  if (item.hash) hashCell.append(shortHashCode(item.hash));
  else hashCell.append(textElement('span', 'hash-missing', item.status === 'calculating' ? TEXT.hashing : TEXT.noHash));
  row.insertCell().append(statusBadge(item.status, item.error || ''));
  row.insertCell().append(rowButton('btn-secondary', TEXT.remove, 'remove'));
  return row;
}

export default {
  /** One listener for the whole table: each row carries its item's id. */
  bindQueueTable() {
    this.batchQueueBody.addEventListener('click', (event) => {
      const clicked = rowAction(event, 'id');
      if (clicked?.action === 'remove') this.removeQueueItem(clicked.key);
    });
  },

  /**
   * Coalesces the many changes of an intake into a few redraws a second, spaced further when a
   * redraw itself was costly, so fingerprinting keeps most of the time and the window stays
   * responsive. The redraw that shows the end of an intake, or follows a scroll, comes at the
   * next frame.
   */
  requestQueueRender(soon = false) {
    if (soon) this._queueRenderNextAt = 0;
    if (this._queueRenderPending) return;
    this._queueRenderPending = true;
    const wait = Math.max(0, this._queueRenderNextAt - performance.now());
    const draw = () => requestAnimationFrame(() => {
      this._queueRenderPending = false;
      const started = performance.now();
      this.renderBatchQueue();
      // Lay the table out now, inside the measured span, so its cost is known.
      void this.batchQueueBody.offsetHeight;
      const cost = performance.now() - started;
      this._queueRenderNextAt = performance.now() + Math.max(INTAKE_REDRAW_INTERVAL_MS, cost * REDRAW_SPACING);
    });
    if (wait > 0) setTimeout(draw, wait);
    else draw();
  },

  renderBatchQueue() {
    const ready = this.batchQueue.filter((item) => item.status === 'ready').length;
    this.queueCountBadge.textContent = TEXT.countBadge(this.batchQueue.length);
    this.startBatchBtn.textContent = ready > 0 ? TEXT.startReady(ready) : TEXT.startIdle;
    this.startBatchBtn.disabled = ready === 0 || this._batchRun !== null;
    this.renderBatchProgress();
    if (this.batchQueue.length === 0) {
      this.batchQueueBody.replaceChildren(messageRow(TEXT.emptyQueue, QUEUE_COLUMNS));
      return;
    }
    // Rows whose item has not changed since they were drawn are reused as they are.
    drawRowWindow(this._queueView, this.batchQueue, (item) => this.queueRowFor(item));
  },

  renderBatchProgress() {
    if (!this.batchProgress) return;
    const run = this._batchRun;
    const intake = this._intakeProgress;
    let text = '';
    if (run) text = TEXT.runProgress(run.done, run.total);
    else if (intake.total > 0) text = TEXT.intakeProgress(intake.done, intake.total);
    this.batchProgress.textContent = text;
    this.batchProgress.style.display = text ? 'block' : 'none';
  },

  queueRowFor(item) {
    const signature = `${item.status}\u0000${item.hash}\u0000${item.error}`;
    const cached = this._queueRows.get(item);
    if (cached && cached.signature === signature) return cached.row;
    const row = buildQueueRow(item);
    this._queueRows.set(item, { signature, row });
    return row;
  },
};
