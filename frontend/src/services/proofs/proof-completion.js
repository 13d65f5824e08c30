// Proofs the program hands out or keeps are completed from their calendars whenever they can be.
import { agreedHeaderAt } from './block-source.js';
import { UPGRADE_CALENDARS } from './calendars.js';
import { upgradeProof } from './ots-upgrade.js';

// Proofs completed side by side in the background: each waits on calendars with deadlines.
const BACKGROUND_AT_ONCE = 2;

/**
 * The proof (a Blob of a ".ots") completed first when pending; a proof that cannot be
 * completed or read is handed back as it came.
 * @returns {Promise<Blob>}
 */
export async function mostCompleteProof(proof) {
  try {
    const upgrade = await upgradeProof(new Uint8Array(await proof.arrayBuffer()));
    return upgrade.changed ? new Blob([upgrade.bytes], { type: 'application/octet-stream' }) : proof;
  } catch (failure) {
    console.warn('Prova non completata:', failure);
    return proof;
  }
}

/**
 * Completes the register's pending proofs of the given fingerprints, a few at a time.
 * Answers the fingerprints whose proofs now reach Bitcoin.
 * @param {Iterable<string>} fingerprints
 * @returns {Promise<string[]>}
 */
export async function completePendingProofs(register, fingerprints) {
  const wanted = new Set([...fingerprints].map((hash) => String(hash).toLowerCase()));
  const queue = (await register.all()).filter((entry) => entry.state === 'pending' && wanted.has(entry.fingerprint));
  const completed = [];
  const answeredPending = new Set();
  const worker = async () => {
    for (let entry = queue.shift(); entry; entry = queue.shift()) {
      try {
        const upgrade = await upgradeProof(entry.proof, UPGRADE_CALENDARS, agreedHeaderAt, answeredPending);
        if (upgrade.changed) {
          await register.keep({ proof: upgrade.bytes });
          completed.push(entry.fingerprint);
        }
      } catch (failure) {
        console.warn(`Prova di ${entry.fileName} non completata:`, failure);
      }
    }
  };
  await Promise.all(Array.from({ length: BACKGROUND_AT_ONCE }, worker));
  return completed;
}
