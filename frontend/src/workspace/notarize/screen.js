// The notarize screen's state, elements and controls: the drop zone and pickers that feed the
// intake, the method choice and its note, the queue's buttons.
import {
  filesOfDrop, readPreference, walkChosenHostFolder, walkHostChoiceTaken, withoutFolderEvidence,
  writePreference,
} from '../../services/index.js';
import { createRowWindow, redrawWhenViewChanges } from '../shared/virtual-rows.js';
import { processBatchQueue } from './batch-run.js';
import { requestRowToken, showTimestampChoice } from './timestamp-tokens.js';
import { clearBatchQueue, handleFileSelect, removeQueueItem } from './intake.js';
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
  hostChoiceFailedLog: 'Scelta non ricevuta dal programma:',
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
  tsaChoice: 'tsa-choice',
  tsaChoiceInput: 'tsa-choice-input',
  renewKnownInput: 'renew-known-input',
  queueCountBadge: 'queue-count-badge',
  clearBatchBtn: 'clear-batch-btn',
  startBatchBtn: 'start-batch-btn',
  batchQueueBody: 'batch-queue-body',
  batchProgress: 'batch-progress',
  batchAnnouncer: 'batch-announcer',
};

// The run's question before it sends (run-confirm.js).
const CONFIRM_IDS = {
  element: 'run-confirm-dialog',
  text: 'run-confirm-text',
  note: 'run-confirm-note',
  all: 'run-confirm-all',
  some: 'run-confirm-some',
  buy: 'run-confirm-buy',
  cancel: 'run-confirm-cancel',
};

function bindPicker(button, input) {
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    input.click();
  });
}

/**
 * The screen's state and elements, its controls wired. `notify` shows a notice, askToSignIn
 * opens the login dialog, refreshCredits shows the balance after a run, buyCredits opens the
 * purchase dialog, recordsChanged is called as a run's accepted records get their proofs and
 * once the run has ended; `inHost` says whether the page runs inside the desktop host.
 */
export function createNotarizeScreen({
  api, fs, notify, askToSignIn, refreshCredits, buyCredits, recordsChanged, inHost,
}) {
  const notarize = {
    api, fs, notify, askToSignIn, refreshCredits, buyCredits, recordsChanged, inHost,
  };
  for (const [field, id] of Object.entries(ELEMENT_IDS)) notarize[field] = document.getElementById(id);
  notarize.runConfirm = Object.fromEntries(Object.entries(CONFIRM_IDS).map(([field, id]) => [field, document.getElementById(id)]));
  // The fingerprints known notarized in this session, for the start button's count (queue-view.js).
  notarize.notarized = { token: null, fingerprints: new Set() };
  notarize.batchQueue = [];
  notarize.queueRows = new WeakMap();
  notarize.queueRenderPending = false;
  notarize.queueView = createRowWindow(notarize.batchQueueBody, QUEUE_COLUMNS);
  notarize.queueRenderNextAt = 0;
  notarize.intakeProgress = { done: 0, total: 0 };
  notarize.intakes = new Set();
  notarize.batchRun = null;
  bindRememberedChoices(notarize);
  renderMethodInfo(notarize);
  // The host asks and checks every token: outside it, or without an authority, the choice is not offered.
  showTimestampChoice(notarize);
  bindNotarizeIntake(notarize);
  bindQueueTable(notarize, {
    remove: (id) => removeQueueItem(notarize, id),
    retry: (id) => processBatchQueue(notarize, notarize.batchQueue.filter((item) => item.id === id)),
    requestToken: (id) => requestRowToken(notarize, id),
  });
  notarize.renewKnownInput.addEventListener('change', () => requestQueueRender(notarize, true));
  redrawWhenViewChanges(notarize.queueView, () => requestQueueRender(notarize, true));
  notarize.startBatchBtn.addEventListener('click', () => processBatchQueue(notarize));
  notarize.clearBatchBtn.addEventListener('click', () => clearBatchQueue(notarize));
  renderBatchQueue(notarize);
  prepareQueueFonts(notarize);
  return notarize;
}

/** Files reach the intake from the drop zone, a click on it, and the two pickers. */
function bindNotarizeIntake(notarize) {
  notarize.dropzone.addEventListener('click', (event) => {
    // The buttons and the hidden pickers sit inside the zone: their clicks are not zone clicks.
    if (event.target.closest('button, input')) return;
    notarize.fileInput.click();
  });
  bindPicker(notarize.selectFilesBtn, notarize.fileInput);
  notarize.selectFolderBtn.addEventListener('click', (event) => {
    event.stopPropagation();
    if (notarize.inHost) pickFolderThroughHost(notarize);
    else notarize.folderInput.click();
  });
  for (const input of [notarize.fileInput, notarize.folderInput]) {
    input.addEventListener('change', () => {
      // A folder pick lists each folder inside it once more as an entry named ".": a folder,
      // never a document.
      const files = Array.from(input.files || []).filter((file) => file.name !== '.');
      input.value = ''; // choosing the same files again must fire another change
      takeChosen(notarize, async () => withoutFolderEvidence(files), {});
    });
  }
  for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
    notarize.dropzone.addEventListener(type, (event) => {
      event.preventDefault();
      event.stopPropagation();
      notarize.dropzone.classList.toggle('drag-over', type === 'dragenter' || type === 'dragover');
      if (type === 'drop' && event.dataTransfer) {
        // Taken now: the drop's lists are emptied when the event ends. A drop shows devices and
        // pipes inside its folders, as failed items.
        takeChosen(notarize, filesOfDrop(event.dataTransfer), { keepSpecial: true });
      }
    });
  }
}

/**
 * Inside the window the host saw the choice first (the inputs' dialogs, a drop from the file
 * manager), walks its folders and fingerprints its documents. The page's own files serve in a
 * plain browser, and where the host holds no path (a drop of an image from a web page).
 */
async function takeChosen(notarize, pageFiles, options) {
  let walked = null;
  if (notarize.inHost) {
    walked = await walkHostChoiceTaken(options).catch((failure) => {
      console.warn(TEXT.hostChoiceFailedLog, failure);
      return null;
    });
  }
  // A walk that found only evidence files stands too: the page walking the drop again would tell
  // their count a second time.
  if (walked?.documents.length || walked?.evidenceLeftOut) handleFileSelect(notarize, walked.documents, walked.fingerprints);
  else handleFileSelect(notarize, await pageFiles());
}

/** Inside the window the host picks and walks the folder; where it cannot, the page's picker serves. */
async function pickFolderThroughHost(notarize) {
  let walked;
  try {
    walked = await walkChosenHostFolder();
  } catch (failure) {
    console.warn(TEXT.hostFolderFailedLog, failure);
    notarize.folderInput.click();
    return;
  }
  if (walked) handleFileSelect(notarize, walked.documents, walked.fingerprints);
}

/** The method and the time-stamp choice start as the user left them, and are kept at each change. */
function bindRememberedChoices(notarize) {
  notarize.notarizeMethod.value = readPreference('notarizeMethod');
  notarize.tsaChoiceInput.checked = readPreference('timestampTokens') === 'on';
  notarize.notarizeMethod.addEventListener('change', () => {
    writePreference('notarizeMethod', notarize.notarizeMethod.value);
    renderMethodInfo(notarize);
  });
  notarize.tsaChoiceInput.addEventListener('change', () => {
    writePreference('timestampTokens', notarize.tsaChoiceInput.checked ? 'on' : 'off');
  });
}

function renderMethodInfo(notarize) {
  const note = METHOD_NOTES[notarize.notarizeMethod.value] || METHOD_NOTES.OTS;
  const title = document.createElement('strong');
  title.textContent = note.title;
  const parts = [`${note.icon} `, title, note.body];
  if (note.note) {
    const italic = document.createElement('em');
    italic.textContent = note.note;
    parts.push(' ', italic);
  }
  notarize.methodInfoBox.replaceChildren(...parts);
  notarize.methodInfoBox.style.borderColor = note.border;
  // Time-stamps go with the OpenTimestamps proofs, whose calendar tree stamps them too.
  notarize.tsaChoiceInput.disabled = notarize.notarizeMethod.value !== 'OTS';
}
