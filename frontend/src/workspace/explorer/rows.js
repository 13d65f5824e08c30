// The explorer's table: a row per entry of the folder shown, drawn only near the visible part
// for a long folder, and one listener for the whole table.
import { readableName } from '../../services/index.js';
import { messageRow, rowButton, spriteIcon, textElement } from '../shared/dom.js';
import { formatBytes } from '../shared/format.js';
import { drawRowWindow } from '../shared/virtual-rows.js';
import { navigateIntoFolder } from './navigation.js';
import { addSingleExplorerFileToBatch, toggleExplorerSelection, updateExplorerActionButtons } from './selection.js';

export const EXPLORER_COLUMNS = 6;

const TEXT = {
  emptyFolder: 'Cartella vuota.',
  folderBadge: '📁 Cartella',
  fileBadge: '📄 Documento',
  linkBadge: '🔗 Collegamento',
  enter: 'Entra ➔',
  notarize: 'Notarizza',
  noDetails: '--',
};

/**
 * A row and its tick box (null for a folder); the box is set at each draw. The row carries its
 * entry's name, unique in its folder, by which the table's listener finds the entry.
 * @param {import('./navigation.js').ExplorerEntry} entry
 */
function buildExplorerRow(entry) {
  const { folder, link, name } = entry;
  const row = document.createElement('tr');
  row.dataset.name = name;
  if (folder) row.className = 'explorer-folder-row';

  const selectCell = row.insertCell();
  selectCell.className = 'select-cell';
  let box = null;
  if (!folder && !link) {
    box = document.createElement('input');
    box.type = 'checkbox';
    selectCell.append(box);
  }

  const nameCell = row.insertCell();
  nameCell.className = 'file-name-cell';
  nameCell.append(
    folder ? spriteIcon('folder', 20, 'explorer-folder-icon') : spriteIcon('document', 18),
    textElement('strong', folder ? 'explorer-folder-name' : '', readableName(name)),
  );

  row.insertCell().append(textElement('span', folder ? 'status-badge pending' : 'status-badge',
    badgeText(entry)));
  const known = !folder && entry.size !== null;
  row.insertCell().textContent = known ? formatBytes(entry.size) : TEXT.noDetails;
  row.insertCell().textContent = known ? new Date(entry.modified).toLocaleString() : TEXT.noDetails;
  const actionCell = row.insertCell();
  if (folder) actionCell.append(rowButton('btn-secondary', TEXT.enter, 'enter'));
  else if (!link) actionCell.append(rowButton('btn-primary', TEXT.notarize, 'notarize'));
  return { row, box };
}

function badgeText({ folder, link }) {
  if (folder) return TEXT.folderBadge;
  return link ? TEXT.linkBadge : TEXT.fileBadge;
}

/**
 * One listener for clicks and one for ticks on the whole table. Until the next listing
 * replaces them, rows of a folder no longer shown stay on screen; their entries would be
 * looked up in the wrong folder, so they do nothing.
 */
export function bindExplorerTable(app) {
  const entryOf = (event) => {
    const row = event.target.closest('tr[data-name]');
    if (!row || app.currentDirHandle !== app._explorerListedDir) return null;
    return app.currentExplorerEntries?.find((entry) => entry.name === row.dataset.name) ?? null;
  };
  app.explorerTableBody.addEventListener('click', (event) => {
    const entry = entryOf(event);
    // A click in the tick's cell is the tick's own, handled as a change.
    if (!entry || event.target.closest('.select-cell')) return;
    const action = event.target.closest('button[data-action]')?.dataset.action;
    if (action === 'notarize') addSingleExplorerFileToBatch(app, entry.name);
    else if (entry.folder) navigateIntoFolder(app, entry.name);
    else if (!action) toggleExplorerSelection(app, entry.name);
  });
  app.explorerTableBody.addEventListener('change', (event) => {
    const entry = entryOf(event);
    if (entry && event.target.type === 'checkbox') toggleExplorerSelection(app, entry.name);
  });
}

/** Draws the listing with the ticks as they are now; a long one only near the visible part. */
export function drawExplorerRows(app) {
  const entries = app.currentExplorerEntries;
  updateExplorerActionButtons(app);
  if (!entries) return;
  if (entries.length === 0) {
    app.explorerTableBody.replaceChildren(messageRow(TEXT.emptyFolder, EXPLORER_COLUMNS));
    return;
  }
  drawRowWindow(app._explorerView, entries, (entry) => {
    let drawn = app._explorerRows.get(entry);
    if (!drawn) {
      drawn = buildExplorerRow(entry);
      app._explorerRows.set(entry, drawn);
    }
    if (drawn.box) drawn.box.checked = app.selectedExplorerHandles.has(entry.name);
    return drawn.row;
  });
}
