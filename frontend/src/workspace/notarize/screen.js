// The notarize screen's elements and controls: the drop zone and pickers that feed the intake,
// the method choice and its note, the queue's buttons.
import { chooseHostFolder, filesOfDrop, hostAvailable } from '../../services/index.js';
import { createRowWindow, redrawWhenViewChanges } from '../shared/virtual-rows.js';
import { processBatchQueue } from './batch-run.js';
import { clearBatchQueue, handleFileSelect } from './intake.js';
import {
  QUEUE_COLUMNS, bindQueueTable, prepareQueueFonts, renderBatchQueue, requestQueueRender,
} from './queue-view.js';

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

export function initNotarizeElements(app) {
  for (const [field, id] of Object.entries(ELEMENT_IDS)) app[field] = document.getElementById(id);
  app.batchQueue = [];
  app._queueRows = new WeakMap();
  app._queueRenderPending = false;
  app._queueView = createRowWindow(app.batchQueueBody, QUEUE_COLUMNS);
  app._queueRenderNextAt = 0;
  app._intakeProgress = { done: 0, total: 0 };
  app._intakes = new Set();
  app._batchRun = null;
}

export function initNotarizeEvents(app) {
  app.notarizeMethod.addEventListener('change', () => renderMethodInfo(app));
  renderMethodInfo(app);
  bindNotarizeIntake(app);
  bindQueueTable(app);
  redrawWhenViewChanges(app._queueView, () => requestQueueRender(app, true));
  app.startBatchBtn.addEventListener('click', () => processBatchQueue(app));
  app.clearBatchBtn.addEventListener('click', () => clearBatchQueue(app));
  renderBatchQueue(app);
  prepareQueueFonts(app);
}

/** Files reach the intake from the drop zone, a click on it, and the two pickers. */
export function bindNotarizeIntake(app) {
  app.dropzone.addEventListener('click', (event) => {
    // The buttons and the hidden pickers sit inside the zone: their clicks are not zone clicks.
    if (event.target.closest('button, input')) return;
    app.fileInput.click();
  });
  bindPicker(app.selectFilesBtn, app.fileInput);
  app.selectFolderBtn.addEventListener('click', (event) => {
    event.stopPropagation();
    if (hostAvailable()) pickFolderThroughHost(app);
    else app.folderInput.click();
  });
  for (const input of [app.fileInput, app.folderInput]) {
    input.addEventListener('change', () => {
      // A folder pick lists each folder inside it once more as an entry named ".": a folder,
      // never a document.
      const files = Array.from(input.files || []).filter((file) => file.name !== '.');
      input.value = ''; // choosing the same files again must fire another change
      handleFileSelect(app, files);
    });
  }
  for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
    app.dropzone.addEventListener(type, (event) => {
      event.preventDefault();
      event.stopPropagation();
      app.dropzone.classList.toggle('drag-over', type === 'dragenter' || type === 'dragover');
      if (type === 'drop' && event.dataTransfer) {
        filesOfDrop(event.dataTransfer).then(({ files, relativePaths }) => handleFileSelect(app, files, relativePaths));
      }
    });
  }
}

/** Inside the window the host picks and walks the folder; where it cannot, the page's picker serves. */
export async function pickFolderThroughHost(app) {
  let chosen;
  try {
    chosen = await chooseHostFolder();
  } catch (failure) {
    console.warn(TEXT.hostFolderFailedLog, failure);
    app.folderInput.click();
    return;
  }
  if (chosen) handleFileSelect(app, chosen.files, chosen.relativePaths);
}

export function renderMethodInfo(app) {
  const note = METHOD_NOTES[app.notarizeMethod.value] || METHOD_NOTES.OTS;
  const title = document.createElement('strong');
  title.textContent = note.title;
  const parts = [`${note.icon} `, title, note.body];
  if (note.note) {
    const italic = document.createElement('em');
    italic.textContent = note.note;
    parts.push(' ', italic);
  }
  app.methodInfoBox.replaceChildren(...parts);
  app.methodInfoBox.style.borderColor = note.border;
}
