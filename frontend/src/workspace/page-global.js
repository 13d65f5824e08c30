// The page-global `app`: the one way into the page from outside it. The page's own code never
// goes through it; the end-to-end tests and the benchmarks reach in here to watch a long run and
// to set up what a user could not do quickly by hand. Each entry names who uses it.
import { buildArchiveRow, renderArchiveTable } from './archive/archive.js';
import { clearBatchQueue, removeQueueItem } from './notarize/intake.js';
import { verifyFile } from './verify/verify.js';

/** @param {ReturnType<import('./frame.js').startPage>} screens */
export function pageGlobal({
  api, notarize, archive, verify, explorer,
}) {
  return {
    // The service client. tests/e2e/harness, tests/e2e/session, tests/e2e/promises,
    // tests/bench/intake, tests/bench/screens, scripts/demo.mjs: waits for the token to be loaded
    // and reads or spoils it; tests/e2e/promises, tests/e2e/practice-scale: replace verifyHash and
    // wrap notarizeHash. The page tests too, for failures the stand-in cannot give (an error
    // without any text) and to act at the moment a submission is answered.
    api,
    // tests/e2e (batch, downloads, explorer, folder-links, host-fingerprints, practice-scale, proofs),
    // tests/bench/batch, tests/bench/intake: the queue's items and their states.
    get batchQueue() { return notarize.batchQueue; },
    // tests/bench/batch: null once a run has ended.
    get _batchRun() { return notarize.batchRun; },
    // tests/e2e/practice-scale: the queue's drawn rows, to make drawing fail mid-run.
    get _queueRows() { return notarize.queueRows; },
    // tests/bench/intake: the folder picker, to time an intake from its change.
    get folderInput() { return notarize.folderInput; },
    // tests/e2e/host-fingerprints: takes an item out during its intake.
    removeQueueItem: (id) => removeQueueItem(notarize, id),
    // tests/bench/batch, tests/bench/intake: empties the queue between rounds.
    clearBatchQueue: () => clearBatchQueue(notarize),
    // tests/bench/screens: the records as loaded, and the archive's rows built and drawn.
    get archiveFiles() { return archive.records; },
    buildArchiveRow: (record) => buildArchiveRow(archive, record),
    renderArchiveTable: () => renderArchiveTable(archive),
    // tests/e2e/promises: verifies a document made in the page, too large to pick by hand.
    verifyFile: (file) => verifyFile(verify, file),
    // tests/e2e/explorer, tests/bench/screens: the folder listed.
    get currentExplorerEntries() { return explorer.entries; },
  };
}
