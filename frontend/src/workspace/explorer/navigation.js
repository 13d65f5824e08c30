// Opening and listing the explorer's folders. Inside the desktop host the folder is chosen in the
// host's dialog and listed by the host in one answer, each folder and file by the handle the host
// gave it; elsewhere through the directory handles of the page's picker, one file at a time.
import {
  chooseHostFolder, isHostDocument, listHostFolder, readableName,
} from '../../services/index.js';
import { messageRow } from '../shared/dom.js';
import { describeFailure } from '../shared/failure.js';
import { messageDialog } from '../shared/page-dialogs.js';
import { EXPLORER_COLUMNS, drawExplorerRows, updateExplorerActionButtons } from './rows.js';

/**
 * @typedef {object} ExplorerEntry
 * @property {string} name
 * @property {boolean} folder
 * @property {boolean} [link]          a link the host listed without following it
 * @property {number|null} size       bytes; null for folders and files that cannot be read
 * @property {number|null} modified   ms since the epoch; null as size
 * @property {FileSystemHandle|string|null} handle  the entry's own handle: the host's (a string)
 *   when the host listed it, the page's when the page did
 */

/**
 * A folder of the explorer: a directory handle of the page's picker, or, inside the host, the
 * folder's name and the host's handle for it.
 * @typedef {FileSystemDirectoryHandle|{name: string, handle: string}} ExplorerFolder
 */

const TEXT = {
  noPicker: "Il browser o l'ambiente corrente non supporta l'API File System Access.",
  rootFailed: 'Impossibile accedere alla cartella: ',
  folderFailed: 'Errore apertura cartella: ',
  listingFailedLog: 'Errore lettura contenuti cartella:',
  folderGone: 'cartella non più elencata',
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

/** The folder the user grants: in the host's dialog inside the window, else the page's picker. */
async function pickRoot(inHost) {
  if (inHost) return chooseHostFolder();
  if (typeof window.showDirectoryPicker !== 'function') {
    messageDialog(TEXT.noPicker);
    return null;
  }
  return window.showDirectoryPicker();
}

export async function openExplorerRoot(explorer) {
  try {
    const root = await pickRoot(explorer.inHost);
    if (!root) return;
    ++explorer.navigationSeq;
    explorer.currentDirHandle = root;
    explorer.directoryStack = [root];
    explorer.selected.clear();
    await renderExplorerDirectory(explorer);
  } catch (err) {
    if (err && err.name === 'AbortError') return;
    messageDialog(TEXT.rootFailed + describeFailure(err));
  }
}

export async function navigateIntoFolder(explorer, name) {
  const seq = ++explorer.navigationSeq;
  const parent = explorer.currentDirHandle;
  let child;
  try {
    child = isHostDocument(parent) ? hostFolderNamed(explorer, name) : await parent.getDirectoryHandle(name);
  } catch (err) {
    messageDialog(TEXT.folderFailed + describeFailure(err));
    return;
  }
  // A later move (or a new root) already decided which folder is shown.
  if (seq !== explorer.navigationSeq) return;
  explorer.directoryStack.push(child);
  explorer.currentDirHandle = child;
  await renderExplorerDirectory(explorer);
}

export async function navigateUpExplorer(explorer) {
  if (explorer.directoryStack.length <= 1) return;
  explorer.navigationSeq += 1;
  explorer.directoryStack.pop();
  explorer.currentDirHandle = explorer.directoryStack[explorer.directoryStack.length - 1];
  await renderExplorerDirectory(explorer);
}

/** Lists the folder shown now, then draws it; a listing overtaken by another is dropped. */
export async function renderExplorerDirectory(explorer) {
  if (!explorer.currentDirHandle || !explorer.tableBody) return;
  const seq = ++explorer.listingSeq;
  const dir = explorer.currentDirHandle;
  if (explorer.pathBar) {
    explorer.pathBar.value = `📁 /${readableName(explorer.directoryStack.map((h) => h.name).join('/'))}`;
  }
  if (explorer.upBtn) explorer.upBtn.disabled = explorer.directoryStack.length <= 1;

  const { entries, failure } = await listExplorerFolder(dir, () => seq !== explorer.listingSeq);
  if (seq !== explorer.listingSeq) return;
  if (failure) {
    // A folder that cannot be read is not an empty one: with no listing, a later redraw
    // (scrolling, a tick) leaves the failure on screen.
    explorer.entries = null;
    explorer.listedDir = null;
    updateExplorerActionButtons(explorer);
    explorer.tableBody.replaceChildren(messageRow(TEXT.folderFailed + describeFailure(failure), EXPLORER_COLUMNS));
    return;
  }
  entries.sort(compareEntries);
  explorer.entries = entries;
  explorer.listedDir = dir;
  drawExplorerRows(explorer);
}

/** The folder of that name in the host's listing shown now, by the host's handle for it. */
function hostFolderNamed(explorer, name) {
  const entry = explorer.entries?.find((listed) => listed.folder && listed.name === name);
  if (!entry) throw new Error(TEXT.folderGone);
  return { name: entry.name, handle: entry.handle };
}

/** @returns {Promise<{entries: ExplorerEntry[], failure: unknown}>} */
async function listExplorerFolder(dir, overtaken) {
  if (isHostDocument(dir)) {
    try {
      return { entries: await listHostFolder(dir.handle), failure: null };
    } catch (failure) {
      console.error(TEXT.listingFailedLog, failure);
      return { entries: [], failure };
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
export function clearExplorer(explorer) {
  explorer.navigationSeq += 1;
  explorer.listingSeq += 1;
  explorer.currentDirHandle = null;
  explorer.directoryStack = [];
  explorer.listedDir = null;
  explorer.selected.clear();
  explorer.entries = null;
  if (explorer.pathBar) explorer.pathBar.value = explorer.pathBar.defaultValue;
  if (explorer.upBtn) explorer.upBtn.disabled = true;
  updateExplorerActionButtons(explorer);
  explorer.tableBody?.replaceChildren(...explorer.startRows.map((row) => row.cloneNode(true)));
}
