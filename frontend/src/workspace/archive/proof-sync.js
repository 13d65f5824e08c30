// The archive's proofs kept complete in the background: entries kept before their Bitcoin
// attestations were checked are checked again, the register's pending proofs of the listed records
// are completed from their calendars, and a record whose proof now reaches Bitcoin is shown
// anchored.
import { completePendingProofs } from '../../services/index.js';

const TEXT = {
  completedLog: (n) => `Prove completate con l'attestazione Bitcoin: ${n}.`,
};

/**
 * Starts completing the listed records' pending proofs; one run at a time, never fails. `redraw`
 * shows the records whose proof now reaches Bitcoin.
 */
export function completeArchiveProofs(archive, redraw) {
  if (archive.proofSyncRunning) return archive.proofSyncRunning;
  const hashes = archive.records.map((record) => String(record.hash ?? '').toLowerCase());
  archive.proofSyncRunning = archive.fs.register.recheckUnchecked()
    .then(() => refreshProofsInBitcoin(archive))
    .then(() => completePendingProofs(archive.fs.register, hashes))
    .then(async (completed) => {
      if (completed.length === 0) return;
      console.info(TEXT.completedLog(completed.length));
      await refreshProofsInBitcoin(archive);
      redraw();
    })
    .catch((failure) => console.warn('Completamento delle prove non riuscito:', failure))
    .finally(() => { archive.proofSyncRunning = null; });
  return archive.proofSyncRunning;
}

/** Learns the fingerprints of records whose kept proof reaches Bitcoin. */
async function refreshProofsInBitcoin(archive) {
  const entries = await archive.fs.register.all();
  archive.proofsInBitcoin = new Set(entries.filter((e) => e.state === 'bitcoin').map((e) => e.fingerprint));
}

/** Anchored at the service, or by the proof this page keeps. */
export function isRecordInBitcoin(archive, record) {
  return record.status === 'anchored' || Boolean(archive.proofsInBitcoin?.has(String(record.hash ?? '').toLowerCase()));
}
