// Archive screen: the signed-in user's register of notarized documents, with a search over the
// loaded list and, per record, its proof, its PDF certificate and its removal.
import { proofForRecord } from '../../services/index.js';
import {
  messageRow, nameWithIcon, rowAction, rowButton, shortHashCode, spriteIcon, textElement,
} from '../shared/dom.js';
import { messageOfFailure } from '../shared/failure.js';
import { formatDateTime } from '../shared/format.js';
import { statusBadge } from '../shared/status-badges.js';
import { proofPlaceText } from '../shared/texts.js';
import { createRowWindow, drawRowWindow, redrawWhenViewChanges } from '../shared/virtual-rows.js';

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
  autoSyncLog: (n) => `[Auto-Sync] Trovati ${n} file ancorati sul registro server.`,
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
  certName: (record, id) => (record ? `${record.filename}_Certificato.pdf` : `Certificato_${id}.pdf`),
  certSaved: (name) => `Certificato ${name} scaricato con successo!`,
  certFailed: 'Certificato non ancora disponibile (in attesa di ancoraggio Bitcoin)',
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

export default {
  initArchiveElements() {
    this.archiveFiles = [];
    // The register's counters sit on the notarize screen's cards.
    this.statNotarized = document.getElementById('stat-notarized');
    this.statPending = document.getElementById('stat-pending');
    this.archiveSearch = document.getElementById('archive-search');
    this.refreshArchiveBtn = document.getElementById('refresh-archive-btn');
    this.archiveTableBody = document.getElementById('archive-table-body');
    this._archiveView = createRowWindow(this.archiveTableBody, ARCHIVE_COLUMNS);
    this._archiveIndex = null;
    this._archiveShown = [];
    // A logout disowns a register still being loaded for the ended session.
    this._archiveGeneration = 0;
  },

  initArchiveEvents() {
    this.archiveSearch.addEventListener('input', () => this.renderArchiveTable());
    this.refreshArchiveBtn.addEventListener('click', () => this.loadArchive());
    redrawWhenViewChanges(this._archiveView, () => this.drawArchiveRows());
    // One listener for the whole table: each row carries its record's id.
    this.archiveTableBody.addEventListener('click', (event) => {
      const clicked = rowAction(event, 'id');
      if (clicked) this.runArchiveAction(clicked.action, clicked.key);
    });
  },

  runArchiveAction(action, key) {
    // The record's own id, a number as the service gave it, rather than the row's text of it.
    const id = this.findArchiveRecord(key)?.id ?? key;
    if (action === 'proof') this.downloadOts(id);
    else if (action === 'certificate') this.downloadCert(id);
    else if (action === 'delete') this.deleteFileRecord(id);
  },

  /** Loads the register; a failure is logged and leaves the table and counters as they were. */
  async loadArchive() {
    const generation = this._archiveGeneration;
    try {
      const files = await this.api.getUserFiles();
      if (generation !== this._archiveGeneration) return;
      if (!Array.isArray(files)) throw new TypeError(TEXT.notAList);
      this.archiveFiles = files;
      this._archiveIndex = null; // a list loaded again may hold the same records, changed
      this.renderArchiveTable();
      this.showArchiveCounts(files);
      this.syncNewlyAnchoredFiles();
      this.completeArchiveProofs();
    } catch (failure) {
      console.error(TEXT.loadFailedLog, failure);
    }
  },

  /** At logout: no row, search or counter of the ended session stays. */
  clearArchive() {
    this._archiveGeneration += 1;
    this.archiveFiles = [];
    this.archiveSearch.value = '';
    this.showArchiveCounts([]);
    this.renderArchiveTable();
  },

  showArchiveCounts(files) {
    this.statNotarized.textContent = String(files.filter((r) => r.status === 'anchored').length);
    this.statPending.textContent = String(files.filter((r) => r.status === 'pending').length);
  },

  syncNewlyAnchoredFiles() {
    const anchored = this.archiveFiles.filter((r) => r.status === 'anchored').length;
    if (anchored > 0) console.log(TEXT.autoSyncLog(anchored));
  },

  renderArchiveTable() {
    if (!this.archiveTableBody) return;
    if (!this._archiveIndex || this._archiveIndex.files !== this.archiveFiles) {
      this._archiveIndex = indexArchive(this.archiveFiles);
    }
    const query = this.archiveSearch.value.toLowerCase().trim();
    const { entries } = this._archiveIndex;
    this._archiveShown = query === '' ? entries
      : entries.filter((entry) => entry.name.includes(query) || entry.hash.includes(query));
    this.drawArchiveRows();
  },

  /** Draws the rows of the records the search keeps, those in and near view for a long list. */
  drawArchiveRows() {
    if (this._archiveShown.length === 0) {
      this.archiveTableBody.replaceChildren(messageRow(TEXT.noneFound, ARCHIVE_COLUMNS));
      return;
    }
    const { rows } = this._archiveIndex;
    drawRowWindow(this._archiveView, this._archiveShown, ({ record }) => {
      // A record shown anchored since its row was built (its proof completed) gets a new row.
      const anchored = this.isRecordInBitcoin(record);
      let drawn = rows.get(record);
      if (!drawn || drawn.anchored !== anchored) {
        drawn = { row: this.buildArchiveRow(record), anchored };
        rows.set(record, drawn);
      }
      return drawn.row;
    });
  },

  buildArchiveRow(record) {
    const row = document.createElement('tr');
    row.dataset.id = String(record.id);
    row.insertCell().append(nameWithIcon(spriteIcon('document-text', 16), String(record.filename ?? '')));
    row.insertCell().append(shortHashCode(record.hash));
    row.insertCell().textContent = formatDateTime(record.uploaded_at);
    row.insertCell().append(statusBadge(this.isRecordInBitcoin(record) ? 'anchored' : 'pending'));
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
  },

  /** A numeric id and the same id written as decimal text name the same record. */
  findArchiveRecord(id) {
    return this.archiveFiles.find((record) => String(record.id) === String(id));
  },

  /** Saves the record's own proof; a fresh stamp only when the service has none, and says so. */
  async downloadOts(id) {
    const record = this.findArchiveRecord(id);
    try {
      const { proof, stampedToday } = await proofForRecord(this.api, record ?? { id });
      const name = TEXT.proofName(record, id);
      await this.fs.saveProof(name, proof, id);
      if (stampedToday) this.showToast(TEXT.proofStampedToday(name), 'warning');
      else this.showToast(TEXT.proofSaved(name), 'info');
    } catch (failure) {
      this.showToast(messageOfFailure(failure) || TEXT.proofFailed, 'warning');
    }
  },

  async downloadCert(id) {
    try {
      const certificate = await this.api.downloadCertificateBlob(id);
      const name = TEXT.certName(this.findArchiveRecord(id), id);
      await this.fs.saveBlobToUserLocation(name, certificate);
      this.showToast(TEXT.certSaved(name), 'info');
    } catch (failure) {
      this.showToast(messageOfFailure(failure) || TEXT.certFailed, 'warning');
    }
  },

  async deleteFileRecord(id) {
    const record = this.findArchiveRecord(id);
    const name = record ? String(record.filename ?? '') : TEXT.unnamedRecord;
    if (!confirm(TEXT.confirmDelete(name))) return;
    try {
      await this.api.deleteFile(id);
    } catch (failure) {
      alert(TEXT.deleteFailed(messageOfFailure(failure)));
      return;
    }
    await this.loadArchive();
  },
};
