// The archive's proofs kept complete in the background: the register's pending proofs of the
// listed records are completed from their calendars, and a record whose proof now reaches
// Bitcoin is shown anchored. Methods installed on DesktopApp (see desktop-app.js).
import { completePendingProofs } from '../../services/index.js';

const TEXT = {
  completedLog: (n) => `Prove completate con l'attestazione Bitcoin: ${n}.`,
};

export default {
  /** Starts completing the listed records' pending proofs; one run at a time, never fails. */
  completeArchiveProofs() {
    if (this.proofSyncRunning) return this.proofSyncRunning;
    const hashes = this.archiveFiles.map((record) => String(record.hash ?? '').toLowerCase());
    this.proofSyncRunning = this.refreshProofsInBitcoin()
      .then(() => completePendingProofs(this.fs.register, hashes))
      .then(async (completed) => {
        if (completed.length === 0) return;
        console.info(TEXT.completedLog(completed.length));
        await this.refreshProofsInBitcoin();
        this.renderArchiveTable();
      })
      .catch((failure) => console.warn('Completamento delle prove non riuscito:', failure))
      .finally(() => { this.proofSyncRunning = null; });
    return this.proofSyncRunning;
  },

  /** Learns the fingerprints of records whose kept proof reaches Bitcoin. */
  async refreshProofsInBitcoin() {
    const entries = await this.fs.register.all();
    this.proofsInBitcoin = new Set(entries.filter((e) => e.state === 'bitcoin').map((e) => e.fingerprint));
  },

  /** Anchored at the service, or by the proof this page keeps. */
  isRecordInBitcoin(record) {
    return record.status === 'anchored' || Boolean(this.proofsInBitcoin?.has(String(record.hash ?? '').toLowerCase()));
  },
};
