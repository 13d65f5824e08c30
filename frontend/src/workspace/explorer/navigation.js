// The explorer screen: browse a folder granted through the directory picker and send its files
// to the batch queue. This module opens and lists folders; rows.js draws them, selection.js keeps
// the ticks and sends the files. Inside the desktop host the folder is listed by the host in one
// answer; elsewhere through the directory handles, one file at a time. Methods installed on
// DesktopApp (see desktop-app.js).
import { chosenFolderPath, listHostFolder } from '../../services/index.js';
import { messageRow } from '../shared/dom.js';
import { describeFailure } from '../shared/failure.js';
import { createRowWindow, redrawWhenViewChanges } from '../shared/virtual-rows.js';
import { EXPLORER_COLUMNS } from './rows.js';

/**
 * @typedef {object} ExplorerEntry
 * @property {string} name
 * @property {boolean} folder
 * @property {number|null} size       bytes; null for folders and files that cannot be read
 * @property {number|null} modified   ms since the epoch; null as size
 * @property {FileSystemHandle|null} handle  the entry's own handle when the page listed it
 */

const TEXT = {
  noPicker: "Il browser o l'ambiente corrente non supporta l'API File System Access.",
  rootFailed: 'Impossibile accedere alla cartella: ',
  folderFailed: 'Errore apertura cartella: ',
  listingFailedLog: 'Errore lettura contenuti cartella:',
  hostListingFailedLog: "Elenco della cartella dall'applicazione non riuscito, lettura dalla pagina:",
};

const ELEMENT_IDS = {
  explorerOpenRootBtn: 'explorer-open-root-btn',
  explorerPathBar: 'explorer-path-bar',
  explorerUpBtn: 'explorer-up-btn',
  explorerSelectAllBtn: 'explorer-select-all-btn',
  explorerAddSelectedBtn: 'explorer-add-selected-btn',
  explorerTableBody: 'explorer-table-body',
};

// The order of String.prototype.localeCompare, at a fraction of its cost per comparison.
const collator = new Intl.Collator();

function compareEntries(a, b) {
  if (a.folder !== b.folder) return a.folder ? -1 : 1;
  return collator.compare(a.name, b.name);
}

/** A file's size and date from its handle; both unknown when the file cannot be opened. */
async function fileDetails(handle) {
  try {
    const file = await handle.getFile();
    return { size: file.size, modified: file.lastModified };
  } catch {
    return { size: null, modified: null };
  }
}

/**
 * Every entry of a folder through its handle, details not yet read, or the failure that stopped
 * the listing.
 * @returns {Promise<{entries: ExplorerEntry[], failure: unknown}>}
 */
async function readEntries(dir) {
  const entries = [];
  try {
    for await (const handle of dir.values()) {
      entries.push({
        name: handle.name, folder: handle.kind === 'directory', size: null, modified: null, handle,
      });
    }
  } catch (failure) {
    console.error(TEXT.listingFailedLog, failure);
    return { entries, failure };
  }
  return { entries, failure: null };
}

export default {
  initExplorerElements() {
    for (const [field, id] of Object.entries(ELEMENT_IDS)) this[field] = document.getElementById(id);
    this.currentDirHandle = null;
    this.directoryStack = [];
    // The host's path of the root folder; null where the host cannot list it.
    this.explorerHostRoot = null;
    // File name -> { dir, entry }: the folder a tick was made in and the entry ticked there.
    this.selectedExplorerHandles = new Map();
    this.currentExplorerEntries = null;
    this._explorerListedDir = null; // the folder currentExplorerEntries came from
    // Each folder handle's path from the granted folder ("folder/sub"), by which the host finds
    // a file on disk; handles carry only their own name.
    this._explorerDirPaths = new WeakMap();
    this._explorerView = createRowWindow(this.explorerTableBody, EXPLORER_COLUMNS);
    this._explorerRows = new WeakMap();
    // Listings and folder changes interleave while they wait for the disk; each
    // counter lets only the newest request of its kind write its result.
    this._explorerListingSeq = 0;
    this._explorerNavigationSeq = 0;
    // What the screen shows before a folder is opened, shown again after a logout.
    this._explorerStartRows = [...(this.explorerTableBody?.children ?? [])].map((row) => row.cloneNode(true));
  },

  initExplorerEvents() {
    this.explorerOpenRootBtn?.addEventListener('click', () => this.openExplorerRoot());
    this.explorerUpBtn?.addEventListener('click', () => this.navigateUpExplorer());
    this.explorerSelectAllBtn?.addEventListener('click', () => this.selectAllExplorerFiles());
    this.explorerAddSelectedBtn?.addEventListener('click', () => this.addSelectedExplorerFilesToBatch());
    this.bindExplorerTable();
    redrawWhenViewChanges(this._explorerView, () => this.drawExplorerRows());
  },

  async openExplorerRoot() {
    if (typeof window.showDirectoryPicker !== 'function') {
      alert(TEXT.noPicker);
      return;
    }
    try {
      const root = await window.showDirectoryPicker();
      const seq = ++this._explorerNavigationSeq;
      const hostRoot = await chosenFolderPath(root.name);
      if (seq !== this._explorerNavigationSeq) return;
      this.explorerHostRoot = hostRoot;
      this.currentDirHandle = root;
      this.directoryStack = [root];
      this.selectedExplorerHandles.clear();
      await this.renderExplorerDirectory();
    } catch (err) {
      if (err && err.name === 'AbortError') return;
      alert(TEXT.rootFailed + describeFailure(err));
    }
  },

  async navigateIntoFolder(name) {
    const seq = ++this._explorerNavigationSeq;
    const parent = this.currentDirHandle;
    let child;
    try {
      child = await parent.getDirectoryHandle(name);
    } catch (err) {
      alert(TEXT.folderFailed + describeFailure(err));
      return;
    }
    // A later move (or a new root) already decided which folder is shown.
    if (seq !== this._explorerNavigationSeq) return;
    this.directoryStack.push(child);
    this.currentDirHandle = child;
    await this.renderExplorerDirectory();
  },

  async navigateUpExplorer() {
    if (this.directoryStack.length <= 1) return;
    this._explorerNavigationSeq += 1;
    this.directoryStack.pop();
    this.currentDirHandle = this.directoryStack[this.directoryStack.length - 1];
    await this.renderExplorerDirectory();
  },

  /** Lists the folder shown now, then draws it; a listing overtaken by another is dropped. */
  async renderExplorerDirectory() {
    if (!this.currentDirHandle || !this.explorerTableBody) return;
    const seq = ++this._explorerListingSeq;
    const dir = this.currentDirHandle;
    this._explorerDirPaths.set(dir, this.directoryStack.map((h) => h.name).join('/'));
    const hostPath = this.explorerHostPath();
    if (this.explorerPathBar) {
      this.explorerPathBar.value = `📁 /${this.directoryStack.map((h) => h.name).join('/')}`;
    }
    if (this.explorerUpBtn) this.explorerUpBtn.disabled = this.directoryStack.length <= 1;

    const { entries, failure } = await this.listExplorerFolder(dir, hostPath, () => seq !== this._explorerListingSeq);
    if (seq !== this._explorerListingSeq) return;
    if (failure) {
      // A folder that cannot be read is not an empty one: with no listing, a later redraw
      // (scrolling, a tick) leaves the failure on screen.
      this.currentExplorerEntries = null;
      this._explorerListedDir = null;
      this.updateExplorerActionButtons();
      this.explorerTableBody.replaceChildren(messageRow(TEXT.folderFailed + describeFailure(failure), EXPLORER_COLUMNS));
      return;
    }
    entries.sort(compareEntries);
    this.currentExplorerEntries = entries;
    this._explorerListedDir = dir;
    this.drawExplorerRows();
  },

  /** The host's path of the folder shown now, or null where the host cannot list it. */
  explorerHostPath() {
    if (this.explorerHostRoot === null) return null;
    return [this.explorerHostRoot, ...this.directoryStack.slice(1).map((h) => h.name)].join('/');
  },

  /** @returns {Promise<{entries: ExplorerEntry[], failure: unknown}>} */
  async listExplorerFolder(dir, hostPath, overtaken) {
    if (hostPath !== null) {
      try {
        return { entries: await listHostFolder(hostPath), failure: null };
      } catch (err) {
        console.warn(TEXT.hostListingFailedLog, err);
      }
    }
    const listing = await readEntries(dir);
    if (listing.failure) return listing;
    for (const entry of listing.entries) {
      if (!entry.folder) Object.assign(entry, await fileDetails(entry.handle));
      if (overtaken()) break;
    }
    return listing;
  },

  /** At logout: the folder, its handles and the ticks of the ended session go. */
  clearExplorer() {
    this._explorerNavigationSeq += 1;
    this._explorerListingSeq += 1;
    this.currentDirHandle = null;
    this.directoryStack = [];
    this.explorerHostRoot = null;
    this._explorerListedDir = null;
    this.selectedExplorerHandles.clear();
    this.currentExplorerEntries = null;
    if (this.explorerPathBar) this.explorerPathBar.value = this.explorerPathBar.defaultValue;
    if (this.explorerUpBtn) this.explorerUpBtn.disabled = true;
    this.updateExplorerActionButtons();
    this.explorerTableBody?.replaceChildren(...this._explorerStartRows.map((row) => row.cloneNode(true)));
  },
};
