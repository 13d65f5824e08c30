// The explorer's table: a row per entry of the folder shown, drawn only near the visible part
// for a long folder, and one listener for the whole table.
import { readableName } from '../../services/index.js';
import { messageRow, rowButton, spriteIcon, textElement } from '../shared/dom.js';
import { formatBytes, formatMoment } from '../shared/format.js';
import { drawRowWindow } from '../shared/virtual-rows.js';

export const EXPLORER_COLUMNS = 6;

const TEXT = {
  emptyFolder: 'Cartella vuota.',
  folderBadge: '📁 Cartella',
  fileBadge: '📄 Documento',
  linkBadge: '🔗 Collegamento',
  enter: 'Entra ➔',
  notarize: 'Notarizza',
  noDetails: '--',
  addSelected: (n) => `Aggiungi a Notarizzazione Batch (${n})`,
  tick: (name) => `Seleziona ${name}`,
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
    box.setAttribute('aria-label', TEXT.tick(readableName(name)));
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
  row.insertCell().textContent = known ? formatMoment(new Date(entry.modified).getTime()) : TEXT.noDetails;
  const actionCell = row.insertCell();
  if (folder) actionCell.append(rowButton('btn-secondary', TEXT.enter, 'enter'));
  else if (!link) actionCell.append(rowButton('btn-primary', TEXT.notarize, 'notarize'));
  return { row, box };
}

function badgeText({ folder, link }) {
  if (folder) return TEXT.folderBadge;
  return link ? TEXT.linkBadge : TEXT.fileBadge;
}

/** Draws the listing with the ticks as they are now; a long one only near the visible part. */
export function drawExplorerRows(explorer) {
  const entries = explorer.entries;
  updateExplorerActionButtons(explorer);
  if (!entries) return;
  if (entries.length === 0) {
    explorer.tableBody.replaceChildren(messageRow(TEXT.emptyFolder, EXPLORER_COLUMNS));
    return;
  }
  drawRowWindow(explorer.view, entries, (entry) => {
    let drawn = explorer.rows.get(entry);
    if (!drawn) {
      drawn = buildExplorerRow(entry);
      explorer.rows.set(entry, drawn);
    }
    if (drawn.box) drawn.box.checked = explorer.selected.has(entry.name);
    return drawn.row;
  });
}

export function updateExplorerActionButtons(explorer) {
  if (!explorer.addSelectedBtn) return;
  const n = explorer.selected.size;
  explorer.addSelectedBtn.textContent = TEXT.addSelected(n);
  explorer.addSelectedBtn.disabled = n === 0;
}
