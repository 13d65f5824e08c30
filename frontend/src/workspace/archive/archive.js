// Archive screen: the signed-in user's register of notarized documents, with a search over the
// loaded list and, per record, its proof, its PDF certificate and its removal.
import { proofForRecord } from '../../services/index.js';
import {
  messageRow, nameWithIcon, rowAction, rowButton, shortHashCode, spriteIcon, textElement,
} from '../shared/dom.js';
import { describeFailure, messageOfFailure } from '../shared/failure.js';
import { formatDateTime } from '../shared/format.js';
import { statusBadge } from '../shared/status-badges.js';
import { proofPlaceText } from '../shared/texts.js';
import { createRowWindow, drawRowWindow, redrawWhenViewChanges } from '../shared/virtual-rows.js';
import { completeArchiveProofs, isRecordInBitcoin } from './proof-sync.js';
import { showToast } from '../notices.js';

/**
 * @typedef {object} ArchiveRecord
 * @property {number|string} id
 * @property {string} filename
 * @property {string} hash
 * @property {string} uploaded_at
 * @property {string} status   "anchored" | "pending"
 */

const TEXT = {
  noneFound: 'Nessuna notarizzazione trovata in archivio.',
  loadFailedLog: 'Errore caricamento archivio:',
  notAList: 'Risposta del registro non valida',
  proofButton: '🛡️ Prova .ots',
  certButton: '📜 Certificato PDF',
  deleteButton: '🗑️ Elimina',
  deleteTitle: 'Rimuovi dal tuo archivio visibile',
  proofName: (record, id) => (record ? `${record.filename}.ots` : `prova_${id}.ots`),
  proofSaved: (name) => `Prova ${name} scaricata ed inserita con successo!`,
  proofStampedToday: (name) => `Il servizio non ha fornito la prova di questo documento: la prova ${name}, `
    + `salvata ${proofPlaceText}, è stata generata ora dai calendari OpenTimestamps e attesta la data di oggi, `
    + 'non quella della notarizzazione.',
  proofFailed: 'Impossibile scaricare la prova .ots.',
  proofNotSaved: (name, reason) => `Prova ${name} non salvata: ${reason}`,
  certName: (record, id) => (record ? `${record.filename}_Certificato.pdf` : `Certificato_${id}.pdf`),
  certSaved: (name) => `Certificato ${name} scaricato con successo!`,
  certFailed: 'Certificato non ancora disponibile (in attesa di ancoraggio Bitcoin)',
  certNotSaved: (name, reason) => `Certificato ${name} non salvato: ${reason}`,
  unnamedRecord: 'questo documento',
  confirmDelete: (name) => `Sei sicuro di voler rimuovere "${name}" dal tuo archivio visibile?\n\n`
    + 'Nota: L\'impronta crittografica sulla blockchain rimarrà valida e verificabile tramite lo strumento Drag & Verify.',
  deleteFailed: (message) => `Errore eliminazione record: ${message}`,
};

const ARCHIVE_COLUMNS = 5;

const lowerText = (value) => String(value ?? '').toLowerCase();

/**
 * What a search looks at, lowercased once per loaded list rather than at every keystroke, and
 * the rows drawn for that list (a row is built when it first comes into view).
 */
function indexArchive(files) {
  return {
    files,
    entries: files.map((record) => ({ record, name: lowerText(record.filename), hash: lowerText(record.hash) })),
    rows: new WeakMap(),
  };
}

export function initArchiveElements(app) {
  app.archiveFiles = [];
  // The register's counters sit on the notarize screen's cards.
  app.statNotarized = document.getElementById('stat-notarized');
  app.statPending = document.getElementById('stat-pending');
  app.archiveSearch = document.getElementById('archive-search');
  app.refreshArchiveBtn = document.getElementById('refresh-archive-btn');
  app.archiveTableBody = document.getElementById('archive-table-body');
  app._archiveView = createRowWindow(app.archiveTableBody, ARCHIVE_COLUMNS);
  app._archiveIndex = null;
  app._archiveShown = [];
  // A logout disowns a register still being loaded for the ended session.
  app._archiveGeneration = 0;
}

export function initArchiveEvents(app) {
  app.archiveSearch.addEventListener('input', () => renderArchiveTable(app));
  app.refreshArchiveBtn.addEventListener('click', () => loadArchive(app));
  redrawWhenViewChanges(app._archiveView, () => drawArchiveRows(app));
  // One listener for the whole table: each row carries its record's id.
  app.archiveTableBody.addEventListener('click', (event) => {
    const clicked = rowAction(event, 'id');
    if (clicked) runArchiveAction(app, clicked.action, clicked.key);
  });
}

export function runArchiveAction(app, action, key) {
  // The record's own id, a number as the service gave it, rather than the row's text of it.
  const id = findArchiveRecord(app, key)?.id ?? key;
  if (action === 'proof') downloadOts(app, id);
  else if (action === 'certificate') downloadCert(app, id);
  else if (action === 'delete') deleteFileRecord(app, id);
}

/** Loads the register; a failure is logged and leaves the table and counters as they were. */
export async function loadArchive(app) {
  const generation = app._archiveGeneration;
  try {
    const files = await app.api.getUserFiles();
    if (generation !== app._archiveGeneration) return;
    if (!Array.isArray(files)) throw new TypeError(TEXT.notAList);
    app.archiveFiles = files;
    app._archiveIndex = null; // a list loaded again may hold the same records, changed
    renderArchiveTable(app);
    showArchiveCounts(app, files);
    completeArchiveProofs(app);
  } catch (failure) {
    console.error(TEXT.loadFailedLog, failure);
  }
}

/** At logout: no row, search or counter of the ended session stays. */
export function clearArchive(app) {
  app._archiveGeneration += 1;
  app.archiveFiles = [];
  app.archiveSearch.value = '';
  showArchiveCounts(app, []);
  renderArchiveTable(app);
}

export function showArchiveCounts(app, files) {
  app.statNotarized.textContent = String(files.filter((r) => r.status === 'anchored').length);
  app.statPending.textContent = String(files.filter((r) => r.status === 'pending').length);
}

export function renderArchiveTable(app) {
  if (!app.archiveTableBody) return;
  if (!app._archiveIndex || app._archiveIndex.files !== app.archiveFiles) {
    app._archiveIndex = indexArchive(app.archiveFiles);
  }
  const query = app.archiveSearch.value.toLowerCase().trim();
  const { entries } = app._archiveIndex;
  app._archiveShown = query === '' ? entries
    : entries.filter((entry) => entry.name.includes(query) || entry.hash.includes(query));
  drawArchiveRows(app);
}

/** Draws the rows of the records the search keeps, those in and near view for a long list. */
export function drawArchiveRows(app) {
  if (app._archiveShown.length === 0) {
    app.archiveTableBody.replaceChildren(messageRow(TEXT.noneFound, ARCHIVE_COLUMNS));
    return;
  }
  const { rows } = app._archiveIndex;
  drawRowWindow(app._archiveView, app._archiveShown, ({ record }) => {
    // A record shown anchored since its row was built (its proof completed) gets a new row.
    const anchored = isRecordInBitcoin(app, record);
    let drawn = rows.get(record);
    if (!drawn || drawn.anchored !== anchored) {
      drawn = { row: buildArchiveRow(app, record), anchored };
      rows.set(record, drawn);
    }
    return drawn.row;
  });
}

export function buildArchiveRow(app, record) {
  const row = document.createElement('tr');
  row.dataset.id = String(record.id);
  row.insertCell().append(nameWithIcon(spriteIcon('document-text', 16), String(record.filename ?? '')));
  row.insertCell().append(shortHashCode(record.hash));
  row.insertCell().textContent = formatDateTime(record.uploaded_at);
  row.insertCell().append(statusBadge(isRecordInBitcoin(app, record) ? 'anchored' : 'pending'));
  const remove = rowButton('btn-secondary btn-remove', TEXT.deleteButton, 'delete');
  remove.title = TEXT.deleteTitle;
  const actions = textElement('div', 'row-actions');
  actions.append(
    rowButton('btn-secondary', TEXT.proofButton, 'proof'),
    rowButton('btn-primary', TEXT.certButton, 'certificate'),
    remove,
  );
  row.insertCell().append(actions);
  return row;
}

/** A numeric id and the same id written as decimal text name the same record. */
export function findArchiveRecord(app, id) {
  return app.archiveFiles.find((record) => String(record.id) === String(id));
}

/**
 * Saves the record's own proof; a fresh stamp only when the service has none, and says so. The
 * notice names the file as it was written, and comes only once it was.
 */
export async function downloadOts(app, id) {
  const record = findArchiveRecord(app, id);
  const name = TEXT.proofName(record, id);
  let found;
  try {
    found = await proofForRecord(app.api, record ?? { id });
  } catch (failure) {
    showToast(app, messageOfFailure(failure) || TEXT.proofFailed, 'warning');
    return;
  }
  try {
    const saved = await app.fs.saveProof(name, found.proof, id);
    if (found.stampedToday) showToast(app, TEXT.proofStampedToday(saved), 'warning');
    else showToast(app, TEXT.proofSaved(saved), 'info');
  } catch (failure) {
    showToast(app, TEXT.proofNotSaved(name, describeFailure(failure)), 'error');
  }
}

export async function downloadCert(app, id) {
  const name = TEXT.certName(findArchiveRecord(app, id), id);
  let certificate;
  try {
    certificate = await app.api.downloadCertificateBlob(id);
  } catch (failure) {
    showToast(app, messageOfFailure(failure) || TEXT.certFailed, 'warning');
    return;
  }
  try {
    showToast(app, TEXT.certSaved(await app.fs.saveToDownloads(name, certificate)), 'info');
  } catch (failure) {
    showToast(app, TEXT.certNotSaved(name, describeFailure(failure)), 'error');
  }
}

export async function deleteFileRecord(app, id) {
  const record = findArchiveRecord(app, id);
  const name = record ? String(record.filename ?? '') : TEXT.unnamedRecord;
  if (!confirm(TEXT.confirmDelete(name))) return;
  try {
    await app.api.deleteFile(id);
  } catch (failure) {
    alert(TEXT.deleteFailed(messageOfFailure(failure)));
    return;
  }
  await loadArchive(app);
}
