// Documents already notarized, found before a run pays for them again: each fingerprint is looked
// up in the page's register and among the user's records at the service (one listing a run). A
// known document is not sent; inside the host its proof is put beside it, free, where it is not
// there already.
import {
  evidenceBeside, isHostDocument, proofOfFingerprint, saveEvidenceBeside,
} from '../../services/index.js';
import { describeFailure } from '../shared/failure.js';
import { formatDateTime } from '../shared/format.js';
import { noteEvidenceSaved } from './evidence-sets.js';
import { requestQueueRender } from './queue-view.js';

const TEXT = {
  registerFailedLog: 'Registro delle prove non consultato:',
  listFailedLog: 'Registrazioni del servizio non elencate:',
  besideFailedLog: 'Prove accanto ai documenti non controllate:',
  present: (fileName) => `Prova già accanto al documento: ${fileName}`,
  notPlaced: (reason) => `Prova non messa accanto al documento: ${reason}`,
};

/**
 * @typedef {object} KnownDocument
 * @property {import('../../services/service/service-api.js').ArchiveRecord|null} record its oldest record at the service
 * @property {import('../../services/proofs/proof-register.js').RegisterEntry|null} entry its proof in the register
 * @property {boolean} token  the register keeps its token
 */

/** The oldest record of each wanted fingerprint: a document is notarized since its first record. */
function oldestRecords(records, wanted) {
  const oldest = new Map();
  for (const record of records) {
    const fingerprint = record.hash.toLowerCase();
    if (!wanted.has(fingerprint)) continue;
    const held = oldest.get(fingerprint);
    if (!held || record.uploaded_at < held.uploaded_at) oldest.set(fingerprint, record);
  }
  return oldest;
}

async function registerEntries(notarize, fingerprints) {
  try {
    const { register } = notarize.fs;
    const [entries, tokens] = await Promise.all([register.getMany(fingerprints), register.tokenFingerprints()]);
    return { entries, tokens };
  } catch (failure) {
    // Without the register the records at the service still decide.
    console.warn(TEXT.registerFailedLog, failure);
    return { entries: [], tokens: new Set() };
  }
}

/**
 * Which of the fingerprints are notarized already: answers {known: Map<fingerprint, KnownDocument>,
 * listFailure}, listFailure the reason the service's records could not be listed (null when they were).
 * @param {string[]} fingerprints distinct
 */
export async function lookUpKnown(notarize, fingerprints) {
  const [{ entries, tokens }, listing] = await Promise.all([
    registerEntries(notarize, fingerprints),
    notarize.api.getUserFiles().then((records) => ({ records }), (failure) => ({ failure })),
  ]);
  if (listing.failure) console.warn(TEXT.listFailedLog, listing.failure);
  const records = oldestRecords(listing.records ?? [], new Set(fingerprints));
  const known = new Map();
  fingerprints.forEach((fingerprint, index) => {
    const record = records.get(fingerprint) ?? null;
    const entry = entries[index] ?? null;
    if (record || entry) known.set(fingerprint, { record, entry, token: tokens.has(fingerprint) });
  });
  return { known, listFailure: listing.failure ?? null };
}

/** The rows of known documents say so, with the date of their record where the service listed it. */
export function markKnown(notarize, items, known) {
  for (const item of items) {
    const { record, token } = known.get(item.hash);
    item.status = 'known';
    item.hasToken = token;
    item.knownSince = record ? formatDateTime(record.uploaded_at) : null;
    item.error = null;
    item.sendFailed = false;
  }
  requestQueueRender(notarize);
}

/**
 * Inside the host, puts the proof of each known document beside it where the host finds none of
 * its fingerprint (missing, not a proof, or a proof of an earlier version): from the register, else
 * the service's proof of its record. One look for all of them, a write only where one is missing.
 * `stillWanted(item)` answers false for items taken out of the queue meanwhile.
 */
export async function placeKnownProofs(notarize, items, known, stillWanted) {
  const beside = items.filter((item) => isHostDocument(item.file));
  if (beside.length === 0) return;
  let found;
  try {
    found = await evidenceBeside(beside.map((item) => ({ document: item.file.handle, fingerprint: item.hash })));
  } catch (failure) {
    // A host without the command leaves the proofs where they are, as before it had one.
    console.warn(TEXT.besideFailedLog, failure);
    return;
  }
  const proofs = new Map();
  for (const [index, item] of beside.entries()) {
    if (!stillWanted(item)) continue;
    if (found[index]?.ots === 'valid') note(notarize, item, TEXT.present(found[index].fileName));
    else await placeProof(notarize, item, known.get(item.hash), proofs);
  }
}

async function placeProof(notarize, item, knownDocument, proofs) {
  try {
    if (!proofs.has(item.hash)) proofs.set(item.hash, proofOfKnown(notarize, item, knownDocument));
    const bytes = await proofs.get(item.hash);
    const saved = await saveEvidenceBeside({ document: item.file.handle }, item.hash, [{ kind: '.ots', bytes }]);
    noteEvidenceSaved(notarize, item, saved);
  } catch (failure) {
    note(notarize, item, TEXT.notPlaced(describeFailure(failure)));
  }
}

/** The register's proof, else the record's from the service, checked and then kept in the register. */
async function proofOfKnown(notarize, item, { record, entry }) {
  if (entry) return entry.proof;
  const proof = await proofOfFingerprint(await notarize.api.downloadOtsBlob(record.id), item.hash);
  await notarize.fs.keepProof(`${item.file.name}.ots`, proof, record.id);
  return new Uint8Array(await proof.arrayBuffer());
}

function note(notarize, item, text) {
  item.note = text;
  requestQueueRender(notarize);
}
