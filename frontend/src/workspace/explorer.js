// The explorer screen: browse a folder granted through the directory picker and
// send its files to the batch queue. Methods installed on DesktopApp (see desktop-app.js).
// Inside the desktop host the folder is listed by the host in one answer; elsewhere through
// the directory handles, one file at a time. Long folders draw only the rows in view.
import { chosenFolderPath, listHostFolder } from '../services/index.js';
import { formatBytes } from './shared/format.js';
import { createRowWindow, drawRowWindow, redrawWhenViewChanges } from './shared/virtual-rows.js';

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
  fileFailed: 'Errore lettura file: ',
  listingFailedLog: 'Errore lettura contenuti cartella:',
  hostListingFailedLog: "Elenco della cartella dall'applicazione non riuscito, lettura dalla pagina:",
  selectedFailedLog: 'Errore lettura file selezionato:',
  emptyFolder: 'Cartella vuota.',
  addSelected: (n) => `Aggiungi a Notarizzazione Batch (${n})`,
  folderBadge: '📁 Cartella',
  fileBadge: '📄 Documento',
  enter: 'Entra ➔',
  notarize: 'Notarizza',
  noDetails: '--',
};

const TABLE_COLUMNS = 6;
const SVG_NS = 'http://www.w3.org/2000/svg';
const FOLDER_ICON_PATH = 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z';
const DOCUMENT_ICON_PATHS = ['M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z', 'M14 3v5h5'];

function outlineIcon(size, colour, paths) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  for (const [key, value] of Object.entries({
    width: size, height: size, viewBox: '0 0 24 24', fill: 'none', stroke: colour,
    'stroke-width': 2, 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
  })) svg.setAttribute(key, String(value));
  svg.style.flexShrink = '0';
  for (const d of paths) {
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    svg.appendChild(path);
  }
  return svg;
}

// The order of String.prototype.localeCompare, at a fraction of its cost per comparison.
const collator = new Intl.Collator();

function compareEntries(a, b) {
  if (a.folder !== b.folder) return a.folder ? -1 : 1;
  return collator.compare(a.name, b.name);
}

function messageOf(err) {
  return err && err.message ? err.message : String(err);
}

function cell(content) {
  const td = document.createElement('td');
  if (content instanceof Node) td.appendChild(content);
  else if (content !== undefined) td.textContent = content;
  return td;
}

function smallButton(label, style, onClick) {
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = `btn btn-sm ${style}`;
  btn.textContent = label;
  btn.addEventListener('click', (event) => {
    event.stopPropagation();
    onClick();
  });
  return btn;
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

/** The file a selection names: read through its own handle, or looked up in its folder. */
async function selectedFile({ dir, entry }) {
  const handle = entry.handle || (await dir.getFileHandle(entry.name));
  return handle.getFile();
}

export default {
  initExplorerElements() {
    this.explorerOpenRootBtn = document.getElementById('explorer-open-root-btn');
    this.explorerPathBar = document.getElementById('explorer-path-bar');
    this.explorerUpBtn = document.getElementById('explorer-up-btn');
    this.explorerSelectAllBtn = document.getElementById('explorer-select-all-btn');
    this.explorerAddSelectedBtn = document.getElementById('explorer-add-selected-btn');
    this.explorerTableBody = document.getElementById('explorer-table-body');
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
    this._explorerView = createRowWindow(this.explorerTableBody, TABLE_COLUMNS);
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
      alert(TEXT.rootFailed + messageOf(err));
    }
  },

  async navigateIntoFolder(name) {
    const seq = ++this._explorerNavigationSeq;
    const parent = this.currentDirHandle;
    let child;
    try {
      child = await parent.getDirectoryHandle(name);
    } catch (err) {
      alert(TEXT.folderFailed + messageOf(err));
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
      this.explorerTableBody.replaceChildren(this.explorerMessageRow(TEXT.folderFailed + messageOf(failure)));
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

  /** Draws the listing with the ticks as they are now; a long one only near the visible part. */
  drawExplorerRows() {
    const entries = this.currentExplorerEntries;
    this.updateExplorerActionButtons();
    if (!entries) return;
    if (entries.length === 0) {
      this.explorerTableBody.replaceChildren(this.explorerMessageRow(TEXT.emptyFolder));
      return;
    }
    const dir = this._explorerListedDir;
    drawRowWindow(this._explorerView, entries, (entry) => {
      let drawn = this._explorerRows.get(entry);
      if (!drawn) {
        drawn = this.buildExplorerRow(dir, entry);
        this._explorerRows.set(entry, drawn);
      }
      if (drawn.box) drawn.box.checked = this.selectedExplorerHandles.has(entry.name);
      return drawn.row;
    });
  },

  explorerMessageRow(text) {
    const td = cell(text);
    td.colSpan = TABLE_COLUMNS;
    td.className = 'table-empty';
    const tr = document.createElement('tr');
    tr.appendChild(td);
    return tr;
  },

  /** A row and its tick box (null for a folder); the box is set at each draw. */
  buildExplorerRow(dir, entry) {
    const { folder, name } = entry;
    // Until the next listing replaces them, rows of a folder no longer shown stay on
    // screen; their names would be looked up in the wrong folder, so they do nothing.
    const ownRow = (action) => (...args) => {
      if (this.currentDirHandle === dir) action(...args);
    };
    const tr = document.createElement('tr');
    tr.style.cursor = folder ? 'pointer' : 'default';
    tr.addEventListener('click', ownRow((event) => this.handleExplorerRowClick(event, name, folder)));

    const selectCell = cell();
    selectCell.style.textAlign = 'center';
    selectCell.addEventListener('click', (event) => event.stopPropagation());
    let box = null;
    if (!folder) {
      box = document.createElement('input');
      box.type = 'checkbox';
      box.addEventListener('change', ownRow(() => this.toggleExplorerSelection(name)));
      selectCell.appendChild(box);
    }

    const nameCell = cell();
    nameCell.className = 'file-name-cell';
    const label = document.createElement('strong');
    label.textContent = name;
    if (folder) {
      nameCell.appendChild(outlineIcon(20, '#f59e0b', [FOLDER_ICON_PATH]));
      label.style.color = 'var(--accent-primary)';
    } else {
      nameCell.appendChild(outlineIcon(18, 'currentColor', DOCUMENT_ICON_PATHS));
    }
    nameCell.appendChild(label);

    const badge = document.createElement('span');
    badge.className = folder ? 'status-badge pending' : 'status-badge';
    badge.textContent = folder ? TEXT.folderBadge : TEXT.fileBadge;

    const action = folder
      ? smallButton(TEXT.enter, 'btn-secondary', ownRow(() => this.navigateIntoFolder(name)))
      : smallButton(TEXT.notarize, 'btn-primary', ownRow(() => this.addSingleExplorerFileToBatch(name)));

    const known = !folder && entry.size !== null;
    tr.append(
      selectCell, nameCell, cell(badge),
      cell(known ? formatBytes(entry.size) : TEXT.noDetails),
      cell(known ? new Date(entry.modified).toLocaleString() : TEXT.noDetails),
      cell(action),
    );
    return { row: tr, box };
  },

  handleExplorerRowClick(event, name, folder) {
    if (folder) this.navigateIntoFolder(name);
    else this.toggleExplorerSelection(name);
  },

  toggleExplorerSelection(name) {
    if (this.selectedExplorerHandles.has(name)) {
      this.selectedExplorerHandles.delete(name);
    } else {
      const entry = this.findExplorerFile(name);
      if (entry) this.selectedExplorerHandles.set(name, { dir: this._explorerListedDir, entry });
    }
    this.drawExplorerRows();
  },

  selectAllExplorerFiles() {
    if (!this.currentExplorerEntries) return;
    const files = this.currentExplorerEntries.filter((entry) => !entry.folder);
    if (this.selectedExplorerHandles.size === files.length) {
      this.selectedExplorerHandles.clear();
    } else {
      const dir = this._explorerListedDir;
      for (const entry of files) {
        if (!this.selectedExplorerHandles.has(entry.name)) this.selectedExplorerHandles.set(entry.name, { dir, entry });
      }
    }
    this.drawExplorerRows();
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

  updateExplorerActionButtons() {
    if (!this.explorerAddSelectedBtn) return;
    const n = this.selectedExplorerHandles.size;
    this.explorerAddSelectedBtn.textContent = TEXT.addSelected(n);
    this.explorerAddSelectedBtn.disabled = n === 0;
  },

  findExplorerFile(name) {
    return (this.currentExplorerEntries || []).find((entry) => entry.name === name && !entry.folder);
  },

  /** Where a ticked file lies from the granted folder: "folder/sub/name". */
  explorerRelativePath({ dir, entry }) {
    return `${this._explorerDirPaths.get(dir)}/${entry.name}`;
  },

  async addSingleExplorerFileToBatch(name) {
    const entry = this.findExplorerFile(name);
    if (!entry) return;
    let file;
    try {
      file = await selectedFile({ dir: this._explorerListedDir, entry });
    } catch (err) {
      alert(TEXT.fileFailed + messageOf(err));
      return;
    }
    this.handleFileSelect([file], [this.explorerRelativePath({ dir: this._explorerListedDir, entry })]);
    this.switchTab('notarize');
  },

  async addSelectedExplorerFilesToBatch() {
    const taken = [...this.selectedExplorerHandles];
    // Opened together: one after another, a folder of thousands would take seconds per thousand.
    const opened = await Promise.allSettled(taken.map(([, selection]) => selectedFile(selection)));
    const files = [];
    const relativePaths = [];
    opened.forEach((outcome, i) => {
      if (outcome.status === 'fulfilled') {
        files.push(outcome.value);
        relativePaths.push(this.explorerRelativePath(taken[i][1]));
      } else {
        console.error(TEXT.selectedFailedLog, outcome.reason);
      }
    });
    if (files.length === 0) return;
    this.handleFileSelect(files, relativePaths);
    // Only what was taken leaves the selection: a tick made while the files
    // were being read has not been sent and must stay.
    for (const [name, selection] of taken) {
      if (this.selectedExplorerHandles.get(name) === selection) this.selectedExplorerHandles.delete(name);
    }
    this.drawExplorerRows();
    this.switchTab('notarize');
  },
};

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
