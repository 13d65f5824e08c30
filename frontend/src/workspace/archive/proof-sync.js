// The archive's proofs kept complete in the background: entries kept before their Bitcoin
// attestations were checked are checked again, the register's pending proofs of the listed records
// are completed from their calendars, and a record whose proof now reaches Bitcoin is shown
// anchored.
import { completePendingProofs } from '../../services/index.js';
import { renderArchiveTable } from './archive.js';

const TEXT = {
  completedLog: (n) => `Prove completate con l'attestazione Bitcoin: ${n}.`,
};

/** Starts completing the listed records' pending proofs; one run at a time, never fails. */
export function completeArchiveProofs(app) {
  if (app.proofSyncRunning) return app.proofSyncRunning;
  const hashes = app.archiveFiles.map((record) => String(record.hash ?? '').toLowerCase());
  app.proofSyncRunning = app.fs.register.recheckUnchecked()
    .then(() => refreshProofsInBitcoin(app))
    .then(() => completePendingProofs(app.fs.register, hashes))
    .then(async (completed) => {
      if (completed.length === 0) return;
      console.info(TEXT.completedLog(completed.length));
      await refreshProofsInBitcoin(app);
      renderArchiveTable(app);
    })
    .catch((failure) => console.warn('Completamento delle prove non riuscito:', failure))
    .finally(() => { app.proofSyncRunning = null; });
  return app.proofSyncRunning;
}

/** Learns the fingerprints of records whose kept proof reaches Bitcoin. */
export async function refreshProofsInBitcoin(app) {
  const entries = await app.fs.register.all();
  app.proofsInBitcoin = new Set(entries.filter((e) => e.state === 'bitcoin').map((e) => e.fingerprint));
}

/** Anchored at the service, or by the proof this page keeps. */
export function isRecordInBitcoin(app, record) {
  return record.status === 'anchored' || Boolean(app.proofsInBitcoin?.has(String(record.hash ?? '').toLowerCase()));
}
