// The explorer screen: browse a folder granted through the directory picker and
// send its files to the batch queue. Methods installed on DesktopApp (see desktop-app.js).

const TEXT = {
  noPicker: "Il browser o l'ambiente corrente non supporta l'API File System Access.",
  rootFailed: 'Impossibile accedere alla cartella: ',
  folderFailed: 'Errore apertura cartella: ',
  fileFailed: 'Errore lettura file: ',
  listingFailedLog: 'Errore lettura contenuti cartella:',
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

function isFolder(entry) {
  return entry.kind === 'directory';
}

function compareEntries(a, b) {
  if (isFolder(a) !== isFolder(b)) return isFolder(a) ? -1 : 1;
  return a.name.localeCompare(b.name);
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

/** Reads a file's size and date; both read "--" when the file cannot be opened. */
async function fileDetails(handle, formatBytes) {
  try {
    const file = await handle.getFile();
    return { size: formatBytes(file.size), modified: new Date(file.lastModified).toLocaleString() };
  } catch {
    return { size: TEXT.noDetails, modified: TEXT.noDetails };
  }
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
    this.selectedExplorerHandles = new Map();
    this.currentExplorerEntries = null;
    // Each file handle's path from the granted folder ("folder/sub/name"), by which the host
    // finds the file on disk; handles carry only their own name.
    this._explorerFilePaths = new WeakMap();
    // Listings and folder changes interleave while they wait for the disk; each
    // counter lets only the newest request of its kind write its result.
    this._explorerListingSeq = 0;
    this._explorerNavigationSeq = 0;
  },

  initExplorerEvents() {
    this.explorerOpenRootBtn?.addEventListener('click', () => this.openExplorerRoot());
    this.explorerUpBtn?.addEventListener('click', () => this.navigateUpExplorer());
    this.explorerSelectAllBtn?.addEventListener('click', () => this.selectAllExplorerFiles());
    this.explorerAddSelectedBtn?.addEventListener('click', () => this.addSelectedExplorerFilesToBatch());
  },

  async openExplorerRoot() {
    if (typeof window.showDirectoryPicker !== 'function') {
      alert(TEXT.noPicker);
      return;
    }
    try {
      const root = await window.showDirectoryPicker();
      this._explorerNavigationSeq += 1;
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

  async renderExplorerDirectory() {
    if (!this.currentDirHandle || !this.explorerTableBody) return;
    const seq = ++this._explorerListingSeq;
    const dir = this.currentDirHandle;
    if (this.explorerPathBar) {
      this.explorerPathBar.value = `📁 /${this.directoryStack.map((h) => h.name).join('/')}`;
    }
    if (this.explorerUpBtn) this.explorerUpBtn.disabled = this.directoryStack.length <= 1;

    const entries = await readEntries(dir);
    if (seq !== this._explorerListingSeq) return;
    entries.sort(compareEntries);
    this.currentExplorerEntries = entries;
    this.updateExplorerActionButtons();

    if (entries.length === 0) {
      this.explorerTableBody.replaceChildren(this.explorerMessageRow(TEXT.emptyFolder));
      return;
    }
    const details = [];
    for (const entry of entries) {
      details.push(isFolder(entry) ? null : await fileDetails(entry, (n) => this.formatBytes(n)));
      if (seq !== this._explorerListingSeq) return;
    }
    // Ticks are read now, after the waits, so the rows show the selection as it is.
    const rows = entries.map((entry, i) => this.buildExplorerRow(dir, entry, details[i]));
    this.explorerTableBody.replaceChildren(...rows);
  },

  explorerMessageRow(text) {
    const td = cell(text);
    td.colSpan = TABLE_COLUMNS;
    td.className = 'table-empty';
    const tr = document.createElement('tr');
    tr.appendChild(td);
    return tr;
  },

  buildExplorerRow(dir, entry, details) {
    const folder = isFolder(entry);
    const name = entry.name;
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
    if (!folder) {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = this.selectedExplorerHandles.has(name);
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

    tr.append(
      selectCell, nameCell, cell(badge),
      cell(details ? details.size : TEXT.noDetails),
      cell(details ? details.modified : TEXT.noDetails),
      cell(action),
    );
    return tr;
  },

  handleExplorerRowClick(event, name, folder) {
    if (folder) this.navigateIntoFolder(name);
    else this.toggleExplorerSelection(name);
  },

  async toggleExplorerSelection(name) {
    if (this.selectedExplorerHandles.has(name)) {
      this.selectedExplorerHandles.delete(name);
    } else {
      const entry = this.findExplorerFile(name);
      if (entry) this.selectedExplorerHandles.set(name, entry);
    }
    await this.renderExplorerDirectory();
  },

  async selectAllExplorerFiles() {
    if (!this.currentExplorerEntries) return;
    const files = this.currentExplorerEntries.filter((entry) => !isFolder(entry));
    if (this.selectedExplorerHandles.size === files.length) {
      this.selectedExplorerHandles.clear();
    } else {
      for (const file of files) {
        if (this.selectedExplorerHandles.has(file.name)) continue;
        this.rememberExplorerPath(file);
        this.selectedExplorerHandles.set(file.name, file);
      }
    }
    await this.renderExplorerDirectory();
  },

  updateExplorerActionButtons() {
    if (!this.explorerAddSelectedBtn) return;
    const n = this.selectedExplorerHandles.size;
    this.explorerAddSelectedBtn.textContent = TEXT.addSelected(n);
    this.explorerAddSelectedBtn.disabled = n === 0;
  },

  findExplorerFile(name) {
    const entry = (this.currentExplorerEntries || []).find((e) => e.name === name && !isFolder(e));
    if (entry) this.rememberExplorerPath(entry);
    return entry;
  },

  /** Notes where a file of the folder shown now lies, from the granted folder. */
  rememberExplorerPath(entry) {
    this._explorerFilePaths.set(entry, [...this.directoryStack.map((h) => h.name), entry.name].join('/'));
  },

  async addSingleExplorerFileToBatch(name) {
    const entry = this.findExplorerFile(name);
    if (!entry) return;
    let file;
    try {
      file = await entry.getFile();
    } catch (err) {
      alert(TEXT.fileFailed + messageOf(err));
      return;
    }
    this.handleFileSelect([file], [this._explorerFilePaths.get(entry)]);
    this.switchTab('notarize');
  },

  async addSelectedExplorerFilesToBatch() {
    const taken = [...this.selectedExplorerHandles];
    const files = [];
    const relativePaths = [];
    for (const [, handle] of taken) {
      try {
        files.push(await handle.getFile());
        relativePaths.push(this._explorerFilePaths.get(handle));
      } catch (err) {
        console.error(TEXT.selectedFailedLog, err);
      }
    }
    if (files.length === 0) return;
    this.handleFileSelect(files, relativePaths);
    // Only what was taken leaves the selection: a tick made while the files
    // were being read has not been sent and must stay.
    for (const [name, handle] of taken) {
      if (this.selectedExplorerHandles.get(name) === handle) this.selectedExplorerHandles.delete(name);
    }
    this.renderExplorerDirectory();
    this.switchTab('notarize');
  },
};

/** Every entry of a folder; a failure part-way keeps what was read before it. */
async function readEntries(dir) {
  const entries = [];
  try {
    for await (const entry of dir.values()) entries.push(entry);
  } catch (err) {
    console.error(TEXT.listingFailedLog, err);
  }
  return entries;
}
