// The notarize screen's elements and controls: the drop zone and pickers that feed the intake,
// the method choice and its note, the queue's buttons. Methods installed on DesktopApp.
import { chooseHostFolder, filesOfDrop, hostAvailable } from '../../services/index.js';
import { createRowWindow, redrawWhenViewChanges } from '../shared/virtual-rows.js';
import { QUEUE_COLUMNS } from './queue-view.js';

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

const TEXT = {
  hostFolderFailedLog: 'Cartella non elencata dal programma, scelta dalla pagina:',
};

const ELEMENT_IDS = {
  dropzone: 'dropzone',
  fileInput: 'file-input',
  folderInput: 'folder-input',
  selectFilesBtn: 'select-files-btn',
  selectFolderBtn: 'select-folder-btn',
  clientCodeInput: 'client-code-input',
  notarizeMethod: 'notarize-method',
  methodInfoBox: 'method-info-box',
  queueCountBadge: 'queue-count-badge',
  clearBatchBtn: 'clear-batch-btn',
  startBatchBtn: 'start-batch-btn',
  batchQueueBody: 'batch-queue-body',
  batchProgress: 'batch-progress',
};

function bindPicker(button, input) {
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    input.click();
  });
}

export default {
  initNotarizeElements() {
    for (const [field, id] of Object.entries(ELEMENT_IDS)) this[field] = document.getElementById(id);
    this.batchQueue = [];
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
    this.bindNotarizeIntake();
    this.bindQueueTable();
    redrawWhenViewChanges(this._queueView, () => this.requestQueueRender(true));
    this.startBatchBtn.addEventListener('click', () => this.processBatchQueue());
    this.clearBatchBtn.addEventListener('click', () => this.clearBatchQueue());
    this.renderBatchQueue();
  },

  /** Files reach the intake from the drop zone, a click on it, and the two pickers. */
  bindNotarizeIntake() {
    this.dropzone.addEventListener('click', (event) => {
      // The buttons and the hidden pickers sit inside the zone: their clicks are not zone clicks.
      if (event.target.closest('button, input')) return;
      this.fileInput.click();
    });
    bindPicker(this.selectFilesBtn, this.fileInput);
    this.selectFolderBtn.addEventListener('click', (event) => {
      event.stopPropagation();
      if (hostAvailable()) this.pickFolderThroughHost();
      else this.folderInput.click();
    });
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
  },

  /** Inside the window the host picks and walks the folder; where it cannot, the page's picker serves. */
  async pickFolderThroughHost() {
    let chosen;
    try {
      chosen = await chooseHostFolder();
    } catch (failure) {
      console.warn(TEXT.hostFolderFailedLog, failure);
      this.folderInput.click();
      return;
    }
    if (chosen) this.handleFileSelect(chosen.files, chosen.relativePaths);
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
};
