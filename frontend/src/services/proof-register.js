// The page's own register of every proof the program made or received, in its persistent
// storage (IndexedDB), so that a proof outlives the file saved in Downloads. One entry per
// document fingerprint; a newer proof of the same document is merged into the one kept, so
// nothing a proof held is ever lost.
import {
  bytesToHex, mergeTimestamp, parseDetachedProof, serializeDetachedProof,
} from './ots-codec.js';
import { hasBitcoinAttestation } from './ots-upgrade.js';

const DATABASE = 'quorvane-proofs';
const STORE = 'proofs';
const VERSION = 1;

/**
 * @typedef {{fingerprint: string, recordId: (number|string|null), fileName: string,
 *   state: 'pending'|'bitcoin', proof: Uint8Array, updatedAt: string}} RegisterEntry
 */

function settled(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export class ProofRegister {
  constructor(factory = globalThis.indexedDB) {
    this.factory = factory;
    this.opening = null;
    // Keeps run one after another: a read-merge-write must not miss a concurrent one.
    this.keeping = Promise.resolve();
  }

  database() {
    this.opening ??= new Promise((resolve, reject) => {
      const request = this.factory.open(DATABASE, VERSION);
      request.onupgradeneeded = () => request.result.createObjectStore(STORE, { keyPath: 'fingerprint' });
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    return this.opening;
  }

  async store(mode) {
    return (await this.database()).transaction(STORE, mode).objectStore(STORE);
  }

  /** @returns {Promise<RegisterEntry|undefined>} */
  async get(fingerprint) {
    return settled((await this.store('readonly')).get(fingerprint.toLowerCase()));
  }

  /** @returns {Promise<RegisterEntry[]>} */
  async all() {
    return settled((await this.store('readonly')).getAll());
  }

  /**
   * Keeps a proof (bytes of a ".ots") of the document; merged with the one already kept for the
   * same fingerprint. Answers the entry now kept. Throws OtsFormatError for a damaged proof.
   * @returns {Promise<RegisterEntry>}
   */
  keep(proofEntry) {
    const kept = this.keeping.then(() => this.mergeAndPut(proofEntry));
    this.keeping = kept.catch(() => {});
    return kept;
  }

  async mergeAndPut({ proof, recordId = null, fileName }) {
    const incoming = parseDetachedProof(proof);
    const fingerprint = bytesToHex(incoming.digest);
    const held = await this.get(fingerprint);
    let merged = incoming;
    if (held) {
      merged = parseDetachedProof(held.proof);
      mergeTimestamp(merged.timestamp, incoming.timestamp);
    }
    const entry = {
      fingerprint,
      recordId: recordId ?? held?.recordId ?? null,
      fileName: fileName ?? held?.fileName ?? '',
      state: (await hasBitcoinAttestation(merged)) ? 'bitcoin' : 'pending',
      proof: serializeDetachedProof(merged),
      updatedAt: new Date().toISOString(),
    };
    await settled((await this.store('readwrite')).put(entry));
    return entry;
  }
}
