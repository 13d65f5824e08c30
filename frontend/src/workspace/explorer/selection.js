// The explorer's ticks, kept across folders, and the files sent from them to the batch queue.
// Methods installed on DesktopApp (see desktop-app.js).
import { describeFailure } from '../shared/failure.js';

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

export default {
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
      alert(TEXT.fileFailed + describeFailure(err));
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
