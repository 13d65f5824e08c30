// The page's own register of every proof the program made or received, in its persistent
// storage (IndexedDB), so that a proof outlives the file saved in Downloads. One entry per
// document fingerprint; a newer proof of the same document is merged into the one kept, so
// nothing a proof held is ever lost. Only what was checked is kept: a Bitcoin attestation whose
// block does not confirm it is left out, and only a confirmed one makes the entry 'bitcoin',
// after which its calendars are no longer asked. Beside the proofs, by the same fingerprint, it
// keeps each document's RFC 3161 token, so that the archive's report states it too.
import { bytesToHex, sameBytes } from '../bytes.js';
import { OtsFormatError, mergeTimestamp, parseDetachedProof, serializeDetachedProof } from './ots-codec.js';
import { agreedHeaderAt } from './block-source.js';
import { keepConfirmed } from './proof-trust.js';

/** A proof the register will not keep: for another document, or with nothing left once checked. */
export class ProofNotKept extends Error {}

const DATABASE = 'quorvane-proofs';
const STORE = 'proofs';
const TOKENS = 'tokens';
// Version 1 was written before Bitcoin attestations were checked: its 'bitcoin' entries are marked
// `unchecked` when the register is opened, and believed again only once re-checked. Version 3 added
// the tokens.
const VERSION = 3;

/**
 * @typedef {{fingerprint: string, recordId: (number|string|null), fileName: string,
 *   state: 'pending'|'bitcoin', proof: Uint8Array, updatedAt: string, unchecked?: true}} RegisterEntry
 */

function markUnchecked(store) {
  store.openCursor().onsuccess = (event) => {
    const cursor = event.target.result;
    if (!cursor) return;
    if (cursor.value.state === 'bitcoin') cursor.update({ ...cursor.value, state: 'pending', unchecked: true });
    cursor.continue();
  };
}

function upgrade(request, oldVersion) {
  if (oldVersion < 1) request.result.createObjectStore(STORE, { keyPath: 'fingerprint' });
  else if (oldVersion < 2) markUnchecked(request.transaction.objectStore(STORE));
  if (oldVersion < 3) request.result.createObjectStore(TOKENS, { keyPath: 'fingerprint' });
}

function settled(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function readableProof(entry) {
  try {
    parseDetachedProof(entry.proof);
    return true;
  } catch {
    return false;
  }
}

/**
 * The bytes of the held proof with the incoming one merged in (none: the held as it is). Two
 * proofs each within the reader's limits may together exceed them (attestations, operations), and
 * a proof kept so would never be read again: such a merge is refused, and the held one stays.
 */
function mergedProof(heldBytes, incoming) {
  const held = parseDetachedProof(heldBytes);
  if (!incoming) return serializeDetachedProof(held);
  mergeTimestamp(held.timestamp, incoming.timestamp);
  const merged = serializeDetachedProof(held);
  try {
    parseDetachedProof(merged);
  } catch (failure) {
    throw new ProofNotKept(`La prova unita a quella già conservata non sarebbe più leggibile (${failure.message}): non conservata.`);
  }
  return merged;
}

export class ProofRegister {
  constructor(factory = globalThis.indexedDB, headerAt = agreedHeaderAt) {
    this.factory = factory;
    this.headerAt = headerAt;
    this.opening = null;
    // Keeps run one after another: a read-merge-write must not miss a concurrent one.
    this.keeping = Promise.resolve();
  }

  database() {
    this.opening ??= new Promise((resolve, reject) => {
      const request = this.factory.open(DATABASE, VERSION);
      request.onupgradeneeded = (event) => upgrade(request, event.oldVersion);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    return this.opening;
  }

  async store(mode, name = STORE) {
    return (await this.database()).transaction(name, mode).objectStore(name);
  }

  /** @returns {Promise<RegisterEntry|undefined>} */
  async get(fingerprint) {
    return settled((await this.store('readonly')).get(fingerprint.toLowerCase()));
  }

  /**
   * The entries of many documents, read in one transaction: a run looks up every document it is
   * given, and a transaction each costs more than the reads. Undefined where none is kept.
   * @returns {Promise<Array<RegisterEntry|undefined>>}
   */
  async getMany(fingerprints) {
    const store = await this.store('readonly');
    return Promise.all(fingerprints.map((fingerprint) => settled(store.get(fingerprint.toLowerCase()))));
  }

  /** @returns {Promise<RegisterEntry[]>} */
  async all() {
    return settled((await this.store('readonly')).getAll());
  }

  /**
   * Keeps the document's RFC 3161 token (bytes of the TimeStampResp, as checked by the host) unless
   * one is kept already: the first one kept is the earliest, and proves the most.
   */
  keepToken(fingerprint, token) {
    const kept = this.keeping.then(async () => {
      const store = await this.store('readwrite', TOKENS);
      const key = fingerprint.toLowerCase();
      if (!(await settled(store.get(key)))) await settled(store.put({ fingerprint: key, token, keptAt: new Date().toISOString() }));
    });
    this.keeping = kept.catch(() => {});
    return kept;
  }

  /** The document's kept token, or null. @returns {Promise<Uint8Array|null>} */
  async tokenOf(fingerprint) {
    const entry = await settled((await this.store('readonly', TOKENS)).get(fingerprint.toLowerCase()));
    return entry?.token ?? null;
  }

  /** The fingerprints of the documents whose token is kept. @returns {Promise<Set<string>>} */
  async tokenFingerprints() {
    return new Set(await settled((await this.store('readonly', TOKENS)).getAllKeys()));
  }

  /**
   * Keeps a proof (bytes of a ".ots") of the document; merged with the one already kept for the
   * same fingerprint. `fingerprint`, when given, is the document's: a proof of another is refused.
   * Answers the entry now kept. Throws OtsFormatError for a damaged proof, ProofNotKept for one
   * of another document or with no attestation left once its Bitcoin ones are checked. `headerAt`
   * is the block lookup of a caller that checked the same proof already, whose answers it keeps.
   * @returns {Promise<RegisterEntry>}
   */
  keep(proofEntry, headerAt = this.headerAt) {
    // Block lookups run outside the queue: only the read-merge-write must not interleave.
    const checked = this.checked(proofEntry, headerAt);
    const kept = this.keeping.then(async () => this.mergeAndPut(proofEntry, await checked));
    this.keeping = kept.catch(() => {});
    return kept;
  }

  async checked({ proof, fingerprint = null }, headerAt) {
    const incoming = parseDetachedProof(proof);
    if (fingerprint !== null && fingerprint.toLowerCase() !== bytesToHex(incoming.digest)) {
      throw new ProofNotKept('La prova non riguarda questo documento.');
    }
    const { confirmed, empty } = await keepConfirmed(incoming.timestamp, incoming.digest, headerAt);
    return { incoming, confirmed, empty };
  }

  /**
   * Checks again the entries marked `unchecked`: the Bitcoin attestations their blocks do not
   * confirm are taken out, and the entry is 'bitcoin' again only if one is confirmed; an entry
   * left with nothing is dropped. One that no block source could answer for stays marked for the
   * next time, as does one a newer proof was merged into meanwhile. Answers how many were checked.
   * @returns {Promise<number>}
   */
  async recheckUnchecked() {
    let rechecked = 0;
    for (const entry of (await this.all()).filter((held) => held.unchecked)) {
      let proof;
      let verdict;
      try {
        proof = parseDetachedProof(entry.proof);
        verdict = await keepConfirmed(proof.timestamp, proof.digest, this.headerAt);
      } catch (failure) {
        // An entry this page cannot read (kept by an earlier version that merged past the
        // reader's limits) stays as it is, and the others are still checked.
        if (!(failure instanceof OtsFormatError)) throw failure;
        console.warn(`Prova di ${entry.fileName} nel registro non leggibile, non ricontrollata:`, failure);
        continue;
      }
      const { confirmed, empty, unanswered } = verdict;
      if (unanswered) continue;
      const done = this.keeping.then(async () => {
        const store = await this.store('readwrite');
        const current = await settled(store.get(entry.fingerprint));
        if (!current || !sameBytes(current.proof, entry.proof)) return false;
        if (empty) await settled(store.delete(entry.fingerprint));
        else {
          const { unchecked, ...rest } = current;
          await settled(store.put({
            ...rest,
            state: confirmed > 0 ? 'bitcoin' : 'pending',
            proof: serializeDetachedProof(proof),
            updatedAt: new Date().toISOString(),
          }));
        }
        return true;
      });
      this.keeping = done.catch(() => {});
      if (await done) rechecked += 1;
    }
    return rechecked;
  }

  async mergeAndPut({ recordId = null, fileName }, { incoming, confirmed, empty }) {
    const fingerprint = bytesToHex(incoming.digest);
    const stored = await this.get(fingerprint);
    // An entry that no longer reads (an earlier version merged past the reader's limits) would
    // refuse every later proof of the document: the incoming proof takes its place.
    const held = stored && readableProof(stored) ? stored : null;
    if (empty && !held) throw new ProofNotKept('La prova non ha attestazioni verificate da conservare.');
    const proof = held ? mergedProof(held.proof, empty ? null : incoming) : serializeDetachedProof(incoming);
    const entry = {
      fingerprint,
      recordId: recordId ?? stored?.recordId ?? null,
      fileName: fileName ?? stored?.fileName ?? '',
      state: confirmed > 0 || held?.state === 'bitcoin' ? 'bitcoin' : 'pending',
      proof,
      updatedAt: new Date().toISOString(),
      // What it held is still to be checked again, whatever was merged into it.
      ...(held?.unchecked ? { unchecked: true } : {}),
    };
    await settled((await this.store('readwrite')).put(entry));
    return entry;
  }
}
