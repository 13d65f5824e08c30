// Archive screen: the signed-in user's records of notarized documents, with a search over the
// loaded list and, per record, its proof, its verification report, its PDF certificate, a
// time-stamp for a document without one, and its removal.
import { checkProof, proofForRecord } from '../../services/index.js';
import {
  messageRow, nameWithIcon, rowAction, rowButton, shortHashCode, spriteIcon, textElement,
} from '../shared/dom.js';
import { describeFailure, messageOfFailure } from '../shared/failure.js';
import { formatDateTime } from '../shared/format.js';
import { confirmDialog, messageDialog } from '../shared/page-dialogs.js';
import { statusBadge } from '../shared/status-badges.js';
import { checkedToken, recordRegistration, saveDocumentReport } from '../shared/report-print.js';
import { requestTokenAfterwards, tokenRequestButton, tokenRequestOffered } from '../shared/token-request.js';
import { documentChangedText, proofBesideSavedText, proofPlaceText } from '../shared/texts.js';
import { createRowWindow, drawRowWindow, redrawWhenViewChanges } from '../shared/virtual-rows.js';
import { completeArchiveProofs, isRecordInBitcoin } from './proof-sync.js';

/**
 * @typedef {object} ArchiveRecord
 * @property {number|string} id
 * @property {string} filename
 * @property {string} hash
 * @property {string} uploaded_at
 * @property {string} status   "anchored" | "pending"
 * @property {string} [client_code]  the practice or client the user named for the run ('' for none)
 */

const TEXT = {
  noneFound: 'Nessuna notarizzazione trovata in archivio.',
  loadFailedLog: 'Errore caricamento archivio:',
  notAList: 'Risposta del registro non valida',
  proofButton: '🛡️ Prova .ots',
  reportButton: '📄 Rapporto di verifica',
  reportWithoutProof: (name) => `Rapporto di verifica di ${name} non preparato: il servizio non ha fornito la prova del documento.`,
  certButton: '📜 Certificato PDF',
  deleteButton: '🗑️ Elimina',
  deleteTitle: 'Rimuovi dal tuo archivio visibile',
  proofName: (record, id) => (record ? `${record.filename}.ots` : `prova_${id}.ots`),
  tokenName: (name) => `${name}.tsr`,
  tokenUnreadLog: 'Marca temporale del registro non letta:',
  tokensUnreadLog: 'Marche temporali del registro non lette:',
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
  deleteDialogTitle: 'Rimuovere dall\'archivio?',
  deleteConfirm: 'Elimina',
  confirmDelete: (name) => `Sei sicuro di voler rimuovere "${name}" dal tuo archivio visibile?\n\n`
    + 'Nota: L\'impronta crittografica sulla blockchain rimarrà valida e verificabile tramite lo strumento Drag & Verify.',
  deleteFailed: (message) => `Errore eliminazione record: ${message}`,
  clientCode: (code) => `Codice Pratica: ${code}`,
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
    entries: files.map((record) => ({
      record, name: lowerText(record.filename), hash: lowerText(record.hash), clientCode: lowerText(record.client_code),
    })),
    rows: new WeakMap(),
  };
}

/**
 * The screen's state and elements, its controls wired; `notify` shows a notice, `inHost` says
 * whether the page runs inside the desktop host.
 */
export function createArchiveScreen({ api, fs, notify, inHost }) {
  const archive = { api, fs, notify, inHost };
  archive.records = [];
  // The fingerprints whose token the register keeps, and the records whose token is being asked for.
  archive.tokens = new Set();
  archive.asking = new Set();
  // The records' counters sit on the notarize screen's cards.
  archive.statNotarized = document.getElementById('stat-notarized');
  archive.statPending = document.getElementById('stat-pending');
  archive.search = document.getElementById('archive-search');
  archive.refreshBtn = document.getElementById('refresh-archive-btn');
  archive.tableBody = document.getElementById('archive-table-body');
  archive.view = createRowWindow(archive.tableBody, ARCHIVE_COLUMNS);
  archive.index = null;
  archive.shown = [];
  // A logout disowns a record list still being loaded for the ended session.
  archive.generation = 0;
  archive.search.addEventListener('input', () => renderArchiveTable(archive));
  archive.refreshBtn.addEventListener('click', () => loadArchive(archive));
  redrawWhenViewChanges(archive.view, () => drawArchiveRows(archive));
  // One listener for the whole table: each row carries its record's id.
  archive.tableBody.addEventListener('click', (event) => {
    const clicked = rowAction(event, 'id');
    if (clicked) runArchiveAction(archive, clicked.action, clicked.key);
  });
  return archive;
}

function runArchiveAction(archive, action, key) {
  // The record's own id, a number as the service gave it, rather than the row's text of it.
  const id = findArchiveRecord(archive, key)?.id ?? key;
  if (action === 'proof') downloadOts(archive, id);
  else if (action === 'report') saveRecordReport(archive, id);
  else if (action === 'certificate') downloadCert(archive, id);
  else if (action === 'token') requestRecordToken(archive, id);
  else if (action === 'delete') deleteFileRecord(archive, id);
}

/** Loads the records, then completes their pending proofs in the background; never fails. */
export async function loadArchive(archive) {
  if (!(await showListedRecords(archive))) return;
  completeArchiveProofs(archive, () => {
    renderArchiveTable(archive);
    showArchiveCounts(archive, archive.records);
  });
}

/**
 * While a listed record waits for its anchoring, lists the records again, so that "Ancorato" and
 * the counters follow the service without "Aggiorna Registro": one request a call however many
 * records wait. The calendars, asked once per pending proof, are left to a full load.
 */
export async function followAnchoring(archive) {
  if (archive.records.some((record) => !isRecordInBitcoin(archive, record))) await showListedRecords(archive);
}

/**
 * Shows the service's list of records; answers whether it did. A failure is logged and leaves
 * the table and counters as they were.
 */
async function showListedRecords(archive) {
  const generation = archive.generation;
  try {
    // The register is read while the service answers: the rows wait for no more than the list.
    const [files, tokens] = await Promise.all([archive.api.getUserFiles(), keptTokens(archive)]);
    if (generation !== archive.generation) return false;
    if (!Array.isArray(files)) throw new TypeError(TEXT.notAList);
    archive.records = files;
    archive.tokens = tokens;
    archive.index = null; // a list loaded again may hold the same records, changed
    renderArchiveTable(archive);
    showArchiveCounts(archive, files);
    return true;
  } catch (failure) {
    console.error(TEXT.loadFailedLog, failure);
    return false;
  }
}

async function keptTokens(archive) {
  try {
    return await archive.fs.register.tokenFingerprints();
  } catch (failure) {
    console.warn(TEXT.tokensUnreadLog, failure);
    return new Set();
  }
}

/** At logout: no row, search or counter of the ended session stays. */
export function clearArchive(archive) {
  archive.generation += 1;
  archive.records = [];
  archive.search.value = '';
  showArchiveCounts(archive, []);
  renderArchiveTable(archive);
}

function showArchiveCounts(archive, files) {
  // As the rows show them: anchored at the service, or by the proof this page keeps.
  const anchored = files.filter((record) => isRecordInBitcoin(archive, record)).length;
  archive.statNotarized.textContent = String(anchored);
  archive.statPending.textContent = String(files.length - anchored);
}

export function renderArchiveTable(archive) {
  if (!archive.tableBody) return;
  if (!archive.index || archive.index.files !== archive.records) {
    archive.index = indexArchive(archive.records);
  }
  const query = archive.search.value.toLowerCase().trim();
  const { entries } = archive.index;
  archive.shown = query === '' ? entries
    : entries.filter((entry) => entry.name.includes(query) || entry.hash.includes(query) || entry.clientCode.includes(query));
  drawArchiveRows(archive);
}

/** Draws the rows of the records the search keeps, those in and near view for a long list. */
function drawArchiveRows(archive) {
  if (archive.shown.length === 0) {
    archive.tableBody.replaceChildren(messageRow(TEXT.noneFound, ARCHIVE_COLUMNS));
    return;
  }
  const { rows } = archive.index;
  drawRowWindow(archive.view, archive.shown, ({ record }) => {
    // A record shown anchored since its row was built (its proof completed), or whose token
    // offer changed, gets a new row.
    const state = `${isRecordInBitcoin(archive, record)} ${tokenOffer(archive, record)}`;
    let drawn = rows.get(record);
    if (!drawn || drawn.state !== state) {
      drawn = { row: buildArchiveRow(archive, record), state };
      rows.set(record, drawn);
    }
    return drawn.row;
  });
}

/**
 * Whether the record's row offers "Richiedi la marca temporale": null when an authority is not set
 * or the register keeps the document's token, 'ready', or 'asking' while its request is under way.
 */
function tokenOffer(archive, record) {
  if (!tokenRequestOffered() || archive.tokens.has(lowerText(record.hash))) return null;
  return archive.asking.has(record.id) ? 'asking' : 'ready';
}

export function buildArchiveRow(archive, record) {
  const row = document.createElement('tr');
  row.dataset.id = String(record.id);
  const nameCell = row.insertCell();
  nameCell.append(nameWithIcon(spriteIcon('document-text', 16), String(record.filename ?? '')));
  const clientCode = String(record.client_code ?? '');
  if (clientCode) nameCell.append(textElement('div', 'record-client-code', TEXT.clientCode(clientCode)));
  row.insertCell().append(shortHashCode(record.hash));
  row.insertCell().textContent = formatDateTime(record.uploaded_at);
  row.insertCell().append(statusBadge(isRecordInBitcoin(archive, record) ? 'anchored' : 'pending'));
  const remove = rowButton('btn-secondary btn-remove', TEXT.deleteButton, 'delete');
  remove.title = TEXT.deleteTitle;
  const actions = textElement('div', 'row-actions');
  actions.append(
    rowButton('btn-secondary', TEXT.proofButton, 'proof'),
    rowButton('btn-secondary', TEXT.reportButton, 'report'),
    rowButton('btn-primary', TEXT.certButton, 'certificate'),
  );
  const offer = tokenOffer(archive, record);
  if (offer) actions.append(tokenRequestButton(offer));
  actions.append(remove);
  row.insertCell().append(actions);
  return row;
}

/** A numeric id and the same id written as decimal text name the same record. */
function findArchiveRecord(archive, id) {
  return archive.records.find((record) => String(record.id) === String(id));
}

/**
 * Saves the record's own proof; a fresh stamp only when the service has none, and says so. The
 * proof is kept in the register first; once the register's proof of the document reaches Bitcoin,
 * it replaces the pending one beside the document, where the host's journal last saw it written,
 * and goes among the downloads only when the window does not know where the document is. The
 * notice names the file as it was written, and comes only once it was.
 */
export async function downloadOts(archive, id) {
  const record = findArchiveRecord(archive, id);
  const name = TEXT.proofName(record, id);
  let found;
  try {
    found = await proofForRecord(archive.api, record ?? { id });
  } catch (failure) {
    archive.notify(messageOfFailure(failure) || TEXT.proofFailed, 'warning');
    return;
  }
  try {
    const kept = await archive.fs.keepProof(name, found.proof, id);
    if (kept?.state === 'bitcoin' && !found.stampedToday) await saveCompletedRecordProof(archive, name, kept);
    else await saveRecordProofToDownloads(archive, name, found);
  } catch (failure) {
    archive.notify(TEXT.proofNotSaved(name, describeFailure(failure)), 'error');
  }
}

async function saveRecordProofToDownloads(archive, name, found) {
  const saved = await archive.fs.saveToDownloads(name, found.proof);
  if (found.stampedToday) archive.notify(TEXT.proofStampedToday(saved), 'warning');
  else archive.notify(TEXT.proofSaved(saved), 'info');
}

/** The register's completed proof of the record's document, beside it or else among the downloads. */
async function saveCompletedRecordProof(archive, name, kept) {
  const documentName = name.replace(/\.ots$/, '');
  const saved = await archive.fs.saveCompletedProof(documentName, kept.fingerprint, kept.proof);
  if (saved.beside) {
    archive.notify(proofBesideSavedText(saved.fileName, saved.outcome), 'info');
    return;
  }
  if (saved.placeFailure?.code === 'changed') archive.notify(documentChangedText(documentName), 'warning');
  archive.notify(TEXT.proofSaved(saved.fileName), 'info');
}

/**
 * Saves the report of the record: its own proof, checked now against the record's fingerprint, and
 * the token the register kept for the document, checked now by the host. The document is not
 * here: the report names it and its files as the user holds them, "{name}", "{name}.ots" (the name
 * "Prova .ots" saves it under) and "{name}.tsr" (the name the notarize step saves the token
 * under), its size unknown. A fresh stamp of today is not the record's proof, so it makes no report.
 */
async function saveRecordReport(archive, id) {
  const record = findArchiveRecord(archive, id);
  if (!record) return;
  const name = String(record.filename ?? '');
  const fingerprint = String(record.hash ?? '').toLowerCase();
  let found;
  let check;
  try {
    found = await proofForRecord(archive.api, record);
    if (!found.stampedToday) check = await checkProof(new Uint8Array(await found.proof.arrayBuffer()), fingerprint);
  } catch (failure) {
    archive.notify(messageOfFailure(failure) || TEXT.proofFailed, 'warning');
    return;
  }
  if (found.stampedToday) {
    archive.notify(TEXT.reportWithoutProof(name), 'warning');
    return;
  }
  await saveDocumentReport(archive, {
    document: { name, size: null, fingerprint },
    record: recordRegistration(record),
    proof: { fileName: TEXT.proofName(record, id), check },
    token: await keptToken(archive, name, fingerprint),
    checkedAt: new Date(),
  });
}

/** The register's token of the document, checked by the host; null when none is kept or none can be checked. */
async function keptToken(archive, name, fingerprint) {
  if (!archive.inHost) return null;
  let token;
  try {
    token = await archive.fs.register.tokenOf(fingerprint);
  } catch (failure) {
    console.warn(TEXT.tokenUnreadLog, failure);
    return null;
  }
  return token ? checkedToken(TEXT.tokenName(name), token, fingerprint) : null;
}

/**
 * "Richiedi la marca temporale" for a record's document: the firm's authority alone is asked (no
 * record, no credit), and the token saved beside the document where the host's journal last saw
 * its proof written, else among the downloads, as "Prova .ots" decides.
 */
async function requestRecordToken(archive, id) {
  const record = findArchiveRecord(archive, id);
  if (!record || archive.asking.has(record.id)) return;
  const fingerprint = lowerText(record.hash);
  archive.asking.add(record.id);
  drawArchiveRows(archive);
  const outcome = await requestTokenAfterwards(archive.fs, { documentName: String(record.filename ?? ''), fingerprint });
  archive.asking.delete(record.id);
  if (outcome.saved) archive.tokens.add(fingerprint);
  drawArchiveRows(archive);
  archive.notify(outcome.text, outcome.saved ? 'info' : 'error');
}

export async function downloadCert(archive, id) {
  const name = TEXT.certName(findArchiveRecord(archive, id), id);
  let certificate;
  try {
    certificate = await archive.api.downloadCertificateBlob(id);
  } catch (failure) {
    archive.notify(messageOfFailure(failure) || TEXT.certFailed, 'warning');
    return;
  }
  try {
    archive.notify(TEXT.certSaved(await archive.fs.saveToDownloads(name, certificate)), 'info');
  } catch (failure) {
    archive.notify(TEXT.certNotSaved(name, describeFailure(failure)), 'error');
  }
}

async function deleteFileRecord(archive, id) {
  const record = findArchiveRecord(archive, id);
  const name = record ? String(record.filename ?? '') : TEXT.unnamedRecord;
  const confirmed = await confirmDialog({
    title: TEXT.deleteDialogTitle, message: TEXT.confirmDelete(name), confirmLabel: TEXT.deleteConfirm,
  });
  if (!confirmed) return;
  try {
    await archive.api.deleteFile(id);
  } catch (failure) {
    messageDialog(TEXT.deleteFailed(messageOfFailure(failure)));
    return;
  }
  await loadArchive(archive);
}
