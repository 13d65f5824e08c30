// The explorer screen: browse a folder granted through the folder dialog and send its files to
// the batch queue. This module holds the screen's state and wires its controls;
// navigation.js opens and lists folders, rows.js draws them, selection.js keeps the ticks and
// sends the files.
import { createRowWindow, redrawWhenViewChanges } from '../shared/virtual-rows.js';
import { navigateIntoFolder, navigateUpExplorer, openExplorerRoot } from './navigation.js';
import { EXPLORER_COLUMNS, drawExplorerRows } from './rows.js';
import {
  addSelectedExplorerFilesToBatch, addSingleExplorerFileToBatch, selectAllExplorerFiles, toggleExplorerSelection,
} from './selection.js';

const ELEMENT_IDS = {
  openRootBtn: 'explorer-open-root-btn',
  pathBar: 'explorer-path-bar',
  upBtn: 'explorer-up-btn',
  selectAllBtn: 'explorer-select-all-btn',
  addSelectedBtn: 'explorer-add-selected-btn',
  tableBody: 'explorer-table-body',
};

/**
 * The screen's state and elements, its controls wired. takeFiles(files) sends files to the batch
 * queue, showNotarize brings the notarize screen forward, `notify` shows a notice; inside the
 * desktop host (`inHost`) the folder is chosen in the host's dialog.
 */
export function createExplorerScreen({ takeFiles, showNotarize, notify, inHost }) {
  const explorer = { takeFiles, showNotarize, notify, inHost };
  for (const [field, id] of Object.entries(ELEMENT_IDS)) explorer[field] = document.getElementById(id);
  // The folder shown and the folders above it (navigation.js ExplorerFolder).
  explorer.currentDirHandle = null;
  explorer.directoryStack = [];
  // File name -> { dir, entry }: the folder a tick was made in and the entry ticked there.
  explorer.selected = new Map();
  explorer.entries = null;
  explorer.listedDir = null; // the folder entries came from
  explorer.view = createRowWindow(explorer.tableBody, EXPLORER_COLUMNS);
  explorer.rows = new WeakMap();
  // Listings and folder changes interleave while they wait for the disk; each
  // counter lets only the newest request of its kind write its result.
  explorer.listingSeq = 0;
  explorer.navigationSeq = 0;
  // What the screen shows before a folder is opened, shown again after a logout.
  explorer.startRows = [...(explorer.tableBody?.children ?? [])].map((row) => row.cloneNode(true));

  explorer.openRootBtn?.addEventListener('click', () => openExplorerRoot(explorer));
  explorer.upBtn?.addEventListener('click', () => navigateUpExplorer(explorer));
  explorer.selectAllBtn?.addEventListener('click', () => selectAllExplorerFiles(explorer));
  explorer.addSelectedBtn?.addEventListener('click', () => addSelectedExplorerFilesToBatch(explorer));
  bindExplorerTable(explorer);
  redrawWhenViewChanges(explorer.view, () => drawExplorerRows(explorer));
  return explorer;
}

/**
 * One listener for clicks and one for ticks on the whole table. Until the next listing
 * replaces them, rows of a folder no longer shown stay on screen; their entries would be
 * looked up in the wrong folder, so they do nothing.
 */
function bindExplorerTable(explorer) {
  const entryOf = (event) => {
    const row = event.target.closest('tr[data-name]');
    if (!row || explorer.currentDirHandle !== explorer.listedDir) return null;
    return explorer.entries?.find((entry) => entry.name === row.dataset.name) ?? null;
  };
  explorer.tableBody.addEventListener('click', (event) => {
    const entry = entryOf(event);
    // A click in the tick's cell is the tick's own, handled as a change.
    if (!entry || event.target.closest('.select-cell')) return;
    const action = event.target.closest('button[data-action]')?.dataset.action;
    if (action === 'notarize') addSingleExplorerFileToBatch(explorer, entry.name);
    else if (entry.folder) navigateIntoFolder(explorer, entry.name);
    else if (!action) toggleExplorerSelection(explorer, entry.name);
  });
  explorer.tableBody.addEventListener('change', (event) => {
    const entry = entryOf(event);
    if (entry && event.target.type === 'checkbox') toggleExplorerSelection(explorer, entry.name);
  });
}
