// The explorer's ticks, kept across folders, and the files sent from them to the batch queue.
import { hostDocument, isEvidenceFileName, isHostDocument } from '../../services/index.js';
import { describeFailure } from '../shared/failure.js';
import { messageDialog } from '../shared/page-dialogs.js';
import { evidenceLeftOutText } from '../shared/texts.js';
import { drawExplorerRows } from './rows.js';

const TEXT = {
  fileFailed: 'Errore lettura file: ',
  selectedFailedLog: 'Errore lettura file selezionato:',
};

/**
 * The file a selection names: the host's document by its handle, or the page's File read through
 * the entry's own handle or looked up in its folder.
 */
async function selectedFile({ dir, entry }) {
  if (isHostDocument(entry)) return hostDocument(entry);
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

export async function addSingleExplorerFileToBatch(explorer, name) {
  const entry = findExplorerFile(explorer, name);
  if (!entry) return;
  let file;
  try {
    file = await selectedFile({ dir: explorer.listedDir, entry });
  } catch (err) {
    messageDialog(TEXT.fileFailed + describeFailure(err));
    return;
  }
  explorer.takeFiles([file]);
  explorer.showNotarize();
}

/**
 * Sends the ticked files to the queue, less the program's evidence files among them, as a folder
 * walk leaves them out (and says how many); one is sent on its own with its row's button.
 */
export async function addSelectedExplorerFilesToBatch(explorer) {
  const taken = [...explorer.selected];
  const documents = taken.filter(([, { entry }]) => !isEvidenceFileName(entry.name));
  const leftOut = taken.length - documents.length;
  if (leftOut > 0) explorer.notify(evidenceLeftOutText(leftOut, 'selezione'), 'info');
  const files = await openedFiles(documents);
  // None of the documents could be opened: their ticks stay, for another try.
  if (files.length === 0 && documents.length > 0) return;
  // Only what was taken leaves the selection: a tick made while the files
  // were being read has not been sent and must stay.
  for (const [name, selection] of taken) {
    if (explorer.selected.get(name) === selection) explorer.selected.delete(name);
  }
  drawExplorerRows(explorer);
  if (files.length === 0) return;
  explorer.takeFiles(files);
  explorer.showNotarize();
}

/** The files of the selections that could be opened; the others are logged. */
async function openedFiles(selections) {
  // Opened together: one after another, a folder of thousands would take seconds per thousand.
  const opened = await Promise.allSettled(selections.map(([, selection]) => selectedFile(selection)));
  const files = [];
  for (const outcome of opened) {
    if (outcome.status === 'fulfilled') files.push(outcome.value);
    else console.error(TEXT.selectedFailedLog, outcome.reason);
  }
  return files;
}
