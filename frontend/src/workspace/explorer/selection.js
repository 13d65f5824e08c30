// The explorer's ticks, kept across folders, and the files sent from them to the batch queue.
import { describeFailure } from '../shared/failure.js';
import { drawExplorerRows } from './rows.js';

const TEXT = {
  fileFailed: 'Errore lettura file: ',
  selectedFailedLog: 'Errore lettura file selezionato:',
};

/** The file a selection names: read through its own handle, or looked up in its folder. */
async function selectedFile({ dir, entry }) {
  const handle = entry.handle || (await dir.getFileHandle(entry.name));
  return handle.getFile();
}

export function toggleExplorerSelection(explorer, name) {
  if (explorer.selected.has(name)) {
    explorer.selected.delete(name);
  } else {
    const entry = findExplorerFile(explorer, name);
    if (entry) explorer.selected.set(name, { dir: explorer.listedDir, entry });
  }
  drawExplorerRows(explorer);
}

export function selectAllExplorerFiles(explorer) {
  if (!explorer.entries) return;
  const files = explorer.entries.filter(isDocumentEntry);
  if (explorer.selected.size === files.length) {
    explorer.selected.clear();
  } else {
    const dir = explorer.listedDir;
    for (const entry of files) {
      if (!explorer.selected.has(entry.name)) explorer.selected.set(entry.name, { dir, entry });
    }
  }
  drawExplorerRows(explorer);
}

/** A link is no document of the folder: nothing follows it, so it is neither ticked nor sent. */
function isDocumentEntry(entry) {
  return !entry.folder && !entry.link;
}

function findExplorerFile(explorer, name) {
  return (explorer.entries || []).find((entry) => entry.name === name && isDocumentEntry(entry));
}

/** Where a ticked file lies from the granted folder: "folder/sub/name". */
function explorerRelativePath(explorer, { dir, entry }) {
  return `${explorer.dirPaths.get(dir)}/${entry.name}`;
}

export async function addSingleExplorerFileToBatch(explorer, name) {
  const entry = findExplorerFile(explorer, name);
  if (!entry) return;
  let file;
  try {
    file = await selectedFile({ dir: explorer.listedDir, entry });
  } catch (err) {
    alert(TEXT.fileFailed + describeFailure(err));
    return;
  }
  explorer.takeFiles([file], [explorerRelativePath(explorer, { dir: explorer.listedDir, entry })]);
  explorer.showNotarize();
}

export async function addSelectedExplorerFilesToBatch(explorer) {
  const taken = [...explorer.selected];
  // Opened together: one after another, a folder of thousands would take seconds per thousand.
  const opened = await Promise.allSettled(taken.map(([, selection]) => selectedFile(selection)));
  const files = [];
  const relativePaths = [];
  opened.forEach((outcome, i) => {
    if (outcome.status === 'fulfilled') {
      files.push(outcome.value);
      relativePaths.push(explorerRelativePath(explorer, taken[i][1]));
    } else {
      console.error(TEXT.selectedFailedLog, outcome.reason);
    }
  });
  if (files.length === 0) return;
  explorer.takeFiles(files, relativePaths);
  // Only what was taken leaves the selection: a tick made while the files
  // were being read has not been sent and must stay.
  for (const [name, selection] of taken) {
    if (explorer.selected.get(name) === selection) explorer.selected.delete(name);
  }
  drawExplorerRows(explorer);
  explorer.showNotarize();
}
