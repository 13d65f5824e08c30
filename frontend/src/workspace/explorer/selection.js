// The explorer's ticks, kept across folders, and the files sent from them to the batch queue.
import { describeFailure } from '../shared/failure.js';
import { drawExplorerRows } from './rows.js';
import { switchTab } from '../frame.js';
import { handleFileSelect } from '../notarize/intake.js';

const TEXT = {
  fileFailed: 'Errore lettura file: ',
  selectedFailedLog: 'Errore lettura file selezionato:',
  addSelected: (n) => `Aggiungi a Notarizzazione Batch (${n})`,
};

/** The file a selection names: read through its own handle, or looked up in its folder. */
async function selectedFile({ dir, entry }) {
  const handle = entry.handle || (await dir.getFileHandle(entry.name));
  return handle.getFile();
}

export function toggleExplorerSelection(app, name) {
  if (app.selectedExplorerHandles.has(name)) {
    app.selectedExplorerHandles.delete(name);
  } else {
    const entry = findExplorerFile(app, name);
    if (entry) app.selectedExplorerHandles.set(name, { dir: app._explorerListedDir, entry });
  }
  drawExplorerRows(app);
}

export function selectAllExplorerFiles(app) {
  if (!app.currentExplorerEntries) return;
  const files = app.currentExplorerEntries.filter(isDocumentEntry);
  if (app.selectedExplorerHandles.size === files.length) {
    app.selectedExplorerHandles.clear();
  } else {
    const dir = app._explorerListedDir;
    for (const entry of files) {
      if (!app.selectedExplorerHandles.has(entry.name)) app.selectedExplorerHandles.set(entry.name, { dir, entry });
    }
  }
  drawExplorerRows(app);
}

export function updateExplorerActionButtons(app) {
  if (!app.explorerAddSelectedBtn) return;
  const n = app.selectedExplorerHandles.size;
  app.explorerAddSelectedBtn.textContent = TEXT.addSelected(n);
  app.explorerAddSelectedBtn.disabled = n === 0;
}

/** A link is no document of the folder: nothing follows it, so it is neither ticked nor sent. */
function isDocumentEntry(entry) {
  return !entry.folder && !entry.link;
}

export function findExplorerFile(app, name) {
  return (app.currentExplorerEntries || []).find((entry) => entry.name === name && isDocumentEntry(entry));
}

/** Where a ticked file lies from the granted folder: "folder/sub/name". */
export function explorerRelativePath(app, { dir, entry }) {
  return `${app._explorerDirPaths.get(dir)}/${entry.name}`;
}

export async function addSingleExplorerFileToBatch(app, name) {
  const entry = findExplorerFile(app, name);
  if (!entry) return;
  let file;
  try {
    file = await selectedFile({ dir: app._explorerListedDir, entry });
  } catch (err) {
    alert(TEXT.fileFailed + describeFailure(err));
    return;
  }
  handleFileSelect(app, [file], [explorerRelativePath(app, { dir: app._explorerListedDir, entry })]);
  switchTab(app, 'notarize');
}

export async function addSelectedExplorerFilesToBatch(app) {
  const taken = [...app.selectedExplorerHandles];
  // Opened together: one after another, a folder of thousands would take seconds per thousand.
  const opened = await Promise.allSettled(taken.map(([, selection]) => selectedFile(selection)));
  const files = [];
  const relativePaths = [];
  opened.forEach((outcome, i) => {
    if (outcome.status === 'fulfilled') {
      files.push(outcome.value);
      relativePaths.push(explorerRelativePath(app, taken[i][1]));
    } else {
      console.error(TEXT.selectedFailedLog, outcome.reason);
    }
  });
  if (files.length === 0) return;
  handleFileSelect(app, files, relativePaths);
  // Only what was taken leaves the selection: a tick made while the files
  // were being read has not been sent and must stay.
  for (const [name, selection] of taken) {
    if (app.selectedExplorerHandles.get(name) === selection) app.selectedExplorerHandles.delete(name);
  }
  drawExplorerRows(app);
  switchTab(app, 'notarize');
}
