// The explorer screen: browse a folder granted through the directory picker and send its files
// to the batch queue. This module opens and lists folders; rows.js draws them, selection.js keeps
// the ticks and sends the files. Inside the desktop host the folder is listed by the host in one
// answer; elsewhere through the directory handles, one file at a time.
import { chosenFolderPath, listHostFolder, readableName } from '../../services/index.js';
import { messageRow } from '../shared/dom.js';
import { describeFailure } from '../shared/failure.js';
import { createRowWindow, redrawWhenViewChanges } from '../shared/virtual-rows.js';
import { EXPLORER_COLUMNS } from './rows.js';
import { bindExplorerTable, drawExplorerRows } from './rows.js';
import { addSelectedExplorerFilesToBatch, selectAllExplorerFiles, updateExplorerActionButtons } from './selection.js';

/**
 * @typedef {object} ExplorerEntry
 * @property {string} name
 * @property {boolean} folder
 * @property {boolean} [link]          a link the host listed without following it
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

export function initExplorerElements(app) {
  for (const [field, id] of Object.entries(ELEMENT_IDS)) app[field] = document.getElementById(id);
  app.currentDirHandle = null;
  app.directoryStack = [];
  // The host's path of the root folder; null where the host cannot list it.
  app.explorerHostRoot = null;
  // File name -> { dir, entry }: the folder a tick was made in and the entry ticked there.
  app.selectedExplorerHandles = new Map();
  app.currentExplorerEntries = null;
  app._explorerListedDir = null; // the folder currentExplorerEntries came from
  // Each folder handle's path from the granted folder ("folder/sub"), by which the host finds
  // a file on disk; handles carry only their own name.
  app._explorerDirPaths = new WeakMap();
  app._explorerView = createRowWindow(app.explorerTableBody, EXPLORER_COLUMNS);
  app._explorerRows = new WeakMap();
  // Listings and folder changes interleave while they wait for the disk; each
  // counter lets only the newest request of its kind write its result.
  app._explorerListingSeq = 0;
  app._explorerNavigationSeq = 0;
  // What the screen shows before a folder is opened, shown again after a logout.
  app._explorerStartRows = [...(app.explorerTableBody?.children ?? [])].map((row) => row.cloneNode(true));
}

export function initExplorerEvents(app) {
  app.explorerOpenRootBtn?.addEventListener('click', () => openExplorerRoot(app));
  app.explorerUpBtn?.addEventListener('click', () => navigateUpExplorer(app));
  app.explorerSelectAllBtn?.addEventListener('click', () => selectAllExplorerFiles(app));
  app.explorerAddSelectedBtn?.addEventListener('click', () => addSelectedExplorerFilesToBatch(app));
  bindExplorerTable(app);
  redrawWhenViewChanges(app._explorerView, () => drawExplorerRows(app));
}

export async function openExplorerRoot(app) {
  if (typeof window.showDirectoryPicker !== 'function') {
    alert(TEXT.noPicker);
    return;
  }
  try {
    const root = await window.showDirectoryPicker();
    const seq = ++app._explorerNavigationSeq;
    const hostRoot = await chosenFolderPath(root.name);
    if (seq !== app._explorerNavigationSeq) return;
    app.explorerHostRoot = hostRoot;
    app.currentDirHandle = root;
    app.directoryStack = [root];
    app.selectedExplorerHandles.clear();
    await renderExplorerDirectory(app);
  } catch (err) {
    if (err && err.name === 'AbortError') return;
    alert(TEXT.rootFailed + describeFailure(err));
  }
}

export async function navigateIntoFolder(app, name) {
  const seq = ++app._explorerNavigationSeq;
  const parent = app.currentDirHandle;
  let child;
  try {
    child = await parent.getDirectoryHandle(name);
  } catch (err) {
    alert(TEXT.folderFailed + describeFailure(err));
    return;
  }
  // A later move (or a new root) already decided which folder is shown.
  if (seq !== app._explorerNavigationSeq) return;
  app.directoryStack.push(child);
  app.currentDirHandle = child;
  await renderExplorerDirectory(app);
}

export async function navigateUpExplorer(app) {
  if (app.directoryStack.length <= 1) return;
  app._explorerNavigationSeq += 1;
  app.directoryStack.pop();
  app.currentDirHandle = app.directoryStack[app.directoryStack.length - 1];
  await renderExplorerDirectory(app);
}

/** Lists the folder shown now, then draws it; a listing overtaken by another is dropped. */
export async function renderExplorerDirectory(app) {
  if (!app.currentDirHandle || !app.explorerTableBody) return;
  const seq = ++app._explorerListingSeq;
  const dir = app.currentDirHandle;
  app._explorerDirPaths.set(dir, app.directoryStack.map((h) => h.name).join('/'));
  const hostPath = explorerHostPath(app);
  if (app.explorerPathBar) {
    app.explorerPathBar.value = `📁 /${readableName(app.directoryStack.map((h) => h.name).join('/'))}`;
  }
  if (app.explorerUpBtn) app.explorerUpBtn.disabled = app.directoryStack.length <= 1;

  const { entries, failure } = await listExplorerFolder(app, dir, hostPath, () => seq !== app._explorerListingSeq);
  if (seq !== app._explorerListingSeq) return;
  if (failure) {
    // A folder that cannot be read is not an empty one: with no listing, a later redraw
    // (scrolling, a tick) leaves the failure on screen.
    app.currentExplorerEntries = null;
    app._explorerListedDir = null;
    updateExplorerActionButtons(app);
    app.explorerTableBody.replaceChildren(messageRow(TEXT.folderFailed + describeFailure(failure), EXPLORER_COLUMNS));
    return;
  }
  entries.sort(compareEntries);
  app.currentExplorerEntries = entries;
  app._explorerListedDir = dir;
  drawExplorerRows(app);
}

/** The host's path of the folder shown now, or null where the host cannot list it. */
export function explorerHostPath(app) {
  if (app.explorerHostRoot === null) return null;
  return [app.explorerHostRoot, ...app.directoryStack.slice(1).map((h) => h.name)].join('/');
}

/** @returns {Promise<{entries: ExplorerEntry[], failure: unknown}>} */
export async function listExplorerFolder(app, dir, hostPath, overtaken) {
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
}

/** At logout: the folder, its handles and the ticks of the ended session go. */
export function clearExplorer(app) {
  app._explorerNavigationSeq += 1;
  app._explorerListingSeq += 1;
  app.currentDirHandle = null;
  app.directoryStack = [];
  app.explorerHostRoot = null;
  app._explorerListedDir = null;
  app.selectedExplorerHandles.clear();
  app.currentExplorerEntries = null;
  if (app.explorerPathBar) app.explorerPathBar.value = app.explorerPathBar.defaultValue;
  if (app.explorerUpBtn) app.explorerUpBtn.disabled = true;
  updateExplorerActionButtons(app);
  app.explorerTableBody?.replaceChildren(...app._explorerStartRows.map((row) => row.cloneNode(true)));
}
