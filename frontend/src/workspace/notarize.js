// Notarize screen: the batch queue, its intake (fingerprints by the host or the page) and the
// processing run that submits each ready document and saves its OpenTimestamps proof.
import { filesOfDrop, fingerprintList, proofForNewRecord } from '../services/index.js';
import { changedAfterChoiceText, proofBesideText, proofPlaceText } from './texts.js';
import { createRowWindow, drawRowWindow, redrawWhenViewChanges } from './virtual-rows.js';

/**
 * @typedef {object} QueueItem
 * @property {string} id        "q" and a count, names the item for removal
 * @property {File|{name: string, size: number, lastModified: number}} file  a File, or a file of a host listing
 * @property {string|null} path where the host read the document (null: the page hashed it)
 * @property {string} filename
 * @property {string|null} size formatted when the host reads the file or its row is first drawn
 * @property {string|null} hash 64 lowercase hex digits once computed
 * @property {string} status    calculating | ready | processing | pending_anchor | error
 * @property {string|null} error
 * @property {number|string|null} fileId
 */

const TEXT = {
  emptyQueue: 'Nessun file presente in coda. Trascina i tuoi documenti nel box sopra.',
  hashing: 'Calcolo in corso...',
  noHash: '--',
  remove: 'Rimuovi',
  startIdle: 'Avvia Notarizzazione Batch',
  startReady: (ready) => `Avvia Notarizzazione Batch (${ready} file pronti)`,
  countBadge: (n) => `${n} File`,
  hashFailed: 'Errore calcolo SHA-256',
  loginRequired: "Devi prima effettuare l'accesso con il tuo account per poter notarizzare i file.",
  submitFailed: 'Errore durante la notarizzazione',
  opReturnDown: 'Servizio OP_RETURN in manutenzione sul nodo Bitcoin. Seleziona OpenTimestamps (OTS).',
  proofSaved: (fileName, beside) => `Prova ${fileName} salvata automaticamente ${beside ? proofBesideText : proofPlaceText}!`,
  proofFailedLog: 'Scrittura prova locale .ots in corso:',
  intakeProgress: (done, total) => `Calcolo impronte SHA-256: ${done} di ${total} file`,
  runProgress: (done, total) => `Notarizzazione in corso: ${done} di ${total} file`,
};

// Colour class and text of each state's badge; an unknown state shows itself.
const STATUS_BADGES = {
  calculating: ['pending', '⏳ Calcolo SHA-256'],
  ready: ['pending', '🟡 In coda'],
  processing: ['pending', '⚙️ Invio Hash...'],
  pending_anchor: ['pending', '🟡 OTS Avviato (In attesa Ancoraggio)'],
  pending: ['pending', '🟡 OTS Avviato (In attesa Ancoraggio)'],
  anchored: ['anchored', '🟢 Ancorato in Bitcoin'],
  completed: ['anchored', '🟢 Ancorato in Bitcoin'],
};

const METHOD_NOTES = {
  OTS: {
    icon: '⚡', title: 'OpenTimestamps (OTS)', border: 'var(--border-medium)',
    body: ': Ancoraggio crittografico gratuito su blockchain Bitcoin. Genera il file .ots di prova e il certificato PDF di data certa.',
  },
  OP_RETURN: {
    icon: '⚠️', title: 'Bitcoin OP_RETURN', border: 'rgba(245, 158, 11, 0.4)',
    body: ": Invia l'hash direttamente in una transazione sulla blockchain Bitcoin.",
    note: 'Nota: Il nodo Bitcoin per transazioni dirette è in manutenzione sul server. Si consiglia di usare OpenTimestamps (OTS).',
  },
};

const QUEUE_COLUMNS = 5;
// A redraw during an intake waits this many times the cost of the previous one.
const REDRAW_SPACING = 3;
// Painting costs beyond what can be measured here: an intake shows its progress a few times a second.
const INTAKE_REDRAW_INTERVAL_MS = 250;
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

const DOCUMENT_ICON = '<svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" '
  + 'stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">'
  + '<path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><polyline points="14 2 14 8 20 8"/></svg>';

// Counted, not drawn at random: a clash would make one row's "Rimuovi" remove another row too,
// and checking a drawn id against the whole queue costs the queue's length for every item.
let lastQueueItemId = 0;
function newQueueItemId() {
  lastQueueItemId += 1;
  return `q${lastQueueItemId}`;
}

let rowTemplate = null;
/** A queue row without its texts, parsed once from fixed mark-up and cloned for each item. */
function queueRowTemplate() {
  if (!rowTemplate) {
    rowTemplate = document.createElement('template');
    rowTemplate.innerHTML = `<tr><td><div class="file-name-cell">${DOCUMENT_ICON}<span></span></div></td>`
      + `<td></td><td></td><td></td><td><button type="button" class="btn btn-secondary btn-sm">${TEXT.remove}</button></td></tr>`;
  }
  return rowTemplate;
}

function shortHash(hash) {
  return `${hash.substring(0, 16)}...${hash.substring(56)}`;
}

export default {
  initNotarizeElements() {
    const byId = (id) => document.getElementById(id);
    this.statNotarized = byId('stat-notarized');
    this.statPending = byId('stat-pending');
    this.dropzone = byId('dropzone');
    this.fileInput = byId('file-input');
    this.folderInput = byId('folder-input');
    this.selectFilesBtn = byId('select-files-btn');
    this.selectFolderBtn = byId('select-folder-btn');
    this.clientCodeInput = byId('client-code-input');
    this.notarizeMethod = byId('notarize-method');
    this.methodInfoBox = byId('method-info-box');
    this.queueCountBadge = byId('queue-count-badge');
    this.clearBatchBtn = byId('clear-batch-btn');
    this.startBatchBtn = byId('start-batch-btn');
    this.batchQueueBody = byId('batch-queue-body');
    this.batchProgress = byId('batch-progress');
    this._queueRows = new WeakMap();
    this._queueRenderPending = false;
    this._queueView = createRowWindow(this.batchQueueBody, QUEUE_COLUMNS);
    this._queueRenderNextAt = 0;
    this._intakeProgress = { done: 0, total: 0 };
    this._intakes = new Set();
    this._batchRun = null;
  },

  initNotarizeEvents() {
    this.notarizeMethod.addEventListener('change', () => this.renderMethodInfo());
    this.renderMethodInfo();

    this.dropzone.addEventListener('click', (event) => {
      // The buttons and the hidden pickers sit inside the zone: their clicks are not zone clicks.
      if (event.target.closest('button, input')) return;
      this.fileInput.click();
    });
    this.bindNotarizePicker(this.selectFilesBtn, this.fileInput);
    this.bindNotarizePicker(this.selectFolderBtn, this.folderInput);
    for (const input of [this.fileInput, this.folderInput]) {
      input.addEventListener('change', () => {
        // A folder pick lists each folder inside it once more as an entry named ".": a folder,
        // never a document.
        const files = Array.from(input.files || []).filter((file) => file.name !== '.');
        input.value = ''; // choosing the same files again must fire another change
        this.handleFileSelect(files);
      });
    }
    for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
      this.dropzone.addEventListener(type, (event) => {
        event.preventDefault();
        event.stopPropagation();
        this.dropzone.classList.toggle('drag-over', type === 'dragenter' || type === 'dragover');
        if (type === 'drop' && event.dataTransfer) {
          filesOfDrop(event.dataTransfer).then(({ files, relativePaths }) => this.handleFileSelect(files, relativePaths));
        }
      });
    }

    redrawWhenViewChanges(this._queueView, () => this.requestQueueRender(true));
    this.startBatchBtn.addEventListener('click', () => this.processBatchQueue());
    this.clearBatchBtn.addEventListener('click', () => this.clearBatchQueue());
    this.renderBatchQueue();
  },

  bindNotarizePicker(button, input) {
    button.addEventListener('click', (event) => {
      event.stopPropagation();
      input.click();
    });
  },

  renderMethodInfo() {
    const note = METHOD_NOTES[this.notarizeMethod.value] || METHOD_NOTES.OTS;
    const title = document.createElement('strong');
    title.textContent = note.title;
    const parts = [`${note.icon} `, title, note.body];
    if (note.note) {
      const italic = document.createElement('em');
      italic.textContent = note.note;
      parts.push(' ', italic);
    }
    this.methodInfoBox.replaceChildren(...parts);
    this.methodInfoBox.style.borderColor = note.border;
  },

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
    let sliceStart = performance.now();
    for (let index = 0; index < files.length; index += 1) {
      // Fingerprints the host has already sent resolve without a pause: the window gets its
      // turn between stretches of them.
      if (performance.now() - sliceStart > INTAKE_SLICE_MS) {
        await nextTask();
        sliceStart = performance.now();
      }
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
        if (outcome.size !== undefined) item.size = this.formatBytes(outcome.size);
        item.status = 'ready';
      } else {
        item.status = 'error';
        item.error = outcome.changed ? changedAfterChoiceText : TEXT.hashFailed;
      }
      progress.done += 1;
      this.requestQueueRender();
    }
  },

  /** @returns {QueueItem} */
  createQueueItem(file) {
    return {
      id: newQueueItemId(),
      file,
      filename: file.name,
      size: null, // asked of the file when its row is first drawn, unless the host tells it first
      hash: null,
      path: null,
      intake: null,
      status: 'calculating',
      error: null,
      fileId: null,
    };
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
      this.batchQueueBody.replaceChildren(this.screenMessageRow(TEXT.emptyQueue, QUEUE_COLUMNS));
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
    const row = this.buildQueueRow(item);
    this._queueRows.set(item, { signature, row });
    return row;
  },

  buildQueueRow(item) {
    const row = queueRowTemplate().content.firstElementChild.cloneNode(true);
    const [nameCell, sizeCell, hashCell, badgeCell, actionCell] = row.cells;
    nameCell.querySelector('span').textContent = item.filename;
    item.size ??= this.formatBytes(item.file.size || 0);
    sizeCell.textContent = item.size;
    if (item.hash) {
      const code = document.createElement('span');
      code.className = 'hash-code';
      code.textContent = shortHash(item.hash);
      hashCell.append(code);
    } else {
      hashCell.textContent = item.status === 'calculating' ? TEXT.hashing : TEXT.noHash;
      hashCell.style.color = 'var(--text-subtle)';
    }
    badgeCell.append(this.statusBadgeNode(item.status, item.error || ''));
    actionCell.firstElementChild.addEventListener('click', () => this.removeQueueItem(item.id));
    return row;
  },

  /** The badge of getStatusBadgeHtml as a node; each distinct badge is parsed once. */
  statusBadgeNode(status, error) {
    if (!this._badgeTemplates) this._badgeTemplates = new Map();
    const key = `${status}\u0000${error}`;
    let template = this._badgeTemplates.get(key);
    if (!template) {
      template = document.createElement('template');
      template.innerHTML = this.getStatusBadgeHtml(status, error);
      this._badgeTemplates.set(key, template);
    }
    return template.content.cloneNode(true);
  },

  screenMessageRow(text, columns) {
    const row = document.createElement('tr');
    const cell = row.insertCell();
    cell.colSpan = columns;
    cell.className = 'table-empty';
    cell.textContent = text;
    return row;
  },

  getStatusBadgeHtml(status, error = '') {
    if (status === 'error') {
      const text = error || 'Generico';
      return `<span class="status-badge error" title="${this.escapeHtml(error)}">🔴 Errore: ${this.escapeHtml(text)}</span>`;
    }
    const [colour, text] = STATUS_BADGES[status] || ['pending', status];
    return `<span class="status-badge ${colour}">${this.escapeHtml(text)}</span>`;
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

  /** Items taken out of the queue during a run are not submitted when their turn comes. */
  dropFromBatchRun(items) {
    const run = this._batchRun;
    if (!run) return;
    for (const item of items) {
      if (run.waiting.delete(item)) run.total -= 1;
    }
  },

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
      item.error = submissionErrorText(this.messageOfFailure(failure));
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

  /** The text of a failure as the service layer or the platform reported it ('' when none). */
  messageOfFailure(failure) {
    if (typeof failure === 'string') return failure;
    return failure && failure.message ? String(failure.message) : '';
  },
};

function submissionErrorText(message) {
  if (!message) return TEXT.submitFailed;
  if (message.includes('op_return_disabled') || message.includes('OP_RETURN')) return TEXT.opReturnDown;
  return message;
}
