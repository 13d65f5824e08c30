// A run's proofs: the accepted documents are stamped at the calendars a chunk at a time, in the
// background while the run goes on sending, and each document's files (its proof ".ots", with its
// time-stamp ".tsr" and the token's proof ".tsr.ots" when the run asked for them) are written as
// one set, in one call of the host, which marks the document's journal entry done. Where the host
// may not write beside the document, the set goes to the downloads.
import {
  isHostDocument, journalClose, proofsForNewRecords, saveEvidenceBeside,
} from '../../services/index.js';
import { describeFailure } from '../shared/failure.js';
import { proofBesideText, proofPlaceText } from '../shared/texts.js';
import { requestQueueRender } from './queue-view.js';
import { noteTokenNotSaved, noteTokenSaved, tellTokensSaved } from './timestamp-tokens.js';

const TEXT = {
  proofSaved: (fileName, beside) => `Prova ${fileName} salvata automaticamente ${beside ? proofBesideText : proofPlaceText}!`,
  proofsSaved: (count, beside) => `${count} prove salvate automaticamente ${beside ? proofBesideText : proofPlaceText}!`,
  proofNotSaved: (fileName, reason) => `La prova di ${fileName} non è stata salvata (${reason}): puoi scaricarla di nuovo dall'Archivio con "Prova .ots".`,
  proofNotSavedLog: 'Prova non salvata:',
  besideRefusedLog: 'Prove non salvate accanto al documento, salvate nei download:',
  journalCloseFailedLog: 'Voce del giornale non chiusa:',
  written: (fileName) => `Prova salvata accanto al documento: ${fileName}`,
  kept: (fileName) => `Prova già accanto al documento: ${fileName}`,
  numbered: {
    'other-version': (fileName) => `accanto c'è la prova di una versione precedente: salvata come ${fileName}`,
    'other-proof': (fileName) => `accanto c'è un'altra prova dello stesso documento: salvata come ${fileName}`,
  },
  movedAside: (names) => ` (file non valido spostato in ${names.join(', ')})`,
  inDownloads: (fileName, reason) => `Prova salvata ${proofPlaceText}: ${fileName} (${reason})`,
};

// A chunk is stamped once it holds this many documents, or this long after its first one came:
// one calendar request for many documents, and proofs still appearing while a long run goes on.
const CHUNK_DOCUMENTS = 64;
const CHUNK_WAIT_MS = 2000;

/**
 * @typedef {object} AcceptedGroup  one fingerprint the service accepted, and the queue items of it
 * @property {string} hash          the fingerprint
 * @property {number|string} fileId its record
 * @property {{item: object, entry: string|null}[]} members the items sent, each with its journal entry
 */

/**
 * Collects the accepted groups into chunks and stamps each chunk in the background; finish()
 * stamps the last chunk and waits for every set to be written. With `tokens`, each accepted
 * fingerprint's time-stamp is asked for at once, and its chunk waits for it.
 */
export function proofChunks(notarize, tokens) {
  let chunk = [];
  let timer = null;
  const saving = [];
  const stampChunk = () => {
    clearTimeout(timer);
    timer = null;
    if (chunk.length === 0) return;
    saving.push(saveChunkEvidence(notarize, chunk, tokens));
    chunk = [];
  };
  return {
    /** @param {AcceptedGroup} group */
    add(group) {
      tokens?.ask(group);
      chunk.push(group);
      if (chunk.length >= CHUNK_DOCUMENTS) stampChunk();
      else timer ??= setTimeout(stampChunk, CHUNK_WAIT_MS);
    },
    async finish() {
      stampChunk();
      await Promise.all(saving);
    },
  };
}

/**
 * Stamps a chunk's fingerprints, with its checked tokens' fingerprints in the same tree, then
 * writes each document's set, and tells in one notice a chunk (not one a document, which a batch
 * of a thousand would bury the window under) how many proofs and tokens went where; the chunk's
 * records then reach the counters and the archive.
 */
async function saveChunkEvidence(notarize, groups, tokens) {
  const replies = tokens ? await tokens.repliesOf(groups) : [];
  const outcomes = new Map();
  const tokenOutcomes = new Map();
  try {
    for await (const outcome of proofsForNewRecords(notarize.api, groups, replies.map((reply) => reply.fingerprint))) {
      if (outcome.companion === undefined) outcomes.set(outcome.record, outcome);
      else tokenOutcomes.set(replies[outcome.companion].group, outcome);
    }
  } catch (failure) {
    for (const group of groups) if (!outcomes.has(group)) outcomes.set(group, { failure });
  }
  const replyOf = new Map(replies.map((reply) => [reply.group, reply]));
  const saved = { proofs: [], tokens: [] };
  for (const group of groups) {
    const set = await evidenceSetOf(notarize, group, outcomes.get(group), replyOf.get(group), tokenOutcomes.get(group));
    await saveGroupSets(notarize, group, set, saved);
  }
  tellProofsSaved(notarize, saved.proofs);
  tellTokensSaved(notarize, saved.tokens);
  notarize.recordsChanged();
}

/**
 * The files of one fingerprint's set, as bytes: its proof (kept in the register too), its token
 * and the token's proof, each when it could be had; `tokenProofFailure` says why a token's proof is
 * missing.
 */
async function evidenceSetOf(notarize, group, { proof, failure }, reply, tokenOutcome) {
  const files = [];
  const lead = group.members[0].item;
  if (proof) {
    await notarize.fs.keepProof(`${lead.file.name}.ots`, proof, group.fileId);
    files.push({ kind: '.ots', bytes: new Uint8Array(await proof.arrayBuffer()) });
  } else {
    proofNotSaved(notarize, lead, failure);
  }
  let tokenProofFailure = null;
  if (reply) {
    files.push({ kind: '.tsr', bytes: reply.reply, nonce: reply.nonce });
    if (tokenOutcome?.proof) files.push({ kind: '.tsr.ots', bytes: new Uint8Array(await tokenOutcome.proof.arrayBuffer()) });
    else tokenProofFailure = tokenOutcome?.failure ?? failure;
  }
  return { files, tokenProofFailure };
}

/** Writes the set beside each item of the group; the items' journal entries follow what became of it. */
async function saveGroupSets(notarize, group, set, saved) {
  const entries = group.members.map((member) => member.entry).filter(Boolean);
  if (set.files.length === 0) {
    // Nothing to write, ever: the archive gives the proof again, and the entries need no more work.
    await closeEntries(entries, 'given-up');
    return;
  }
  // Outside the host every copy would land in the same downloads: one a name is enough.
  const downloaded = new Set();
  for (const { item, entry } of group.members) {
    const beside = isHostDocument(item.file);
    if (!beside && downloaded.has(item.file.name)) continue;
    if (!beside) downloaded.add(item.file.name);
    await saveSet(notarize, item, group.hash, set, entry, saved);
  }
}

/**
 * One document's set: beside it in one host call when the host holds it, else into the downloads.
 * A token the host refuses as it would write it is left out, and the rest written without it.
 */
async function saveSet(notarize, item, fingerprint, set, entry, saved) {
  let refusal = null;
  if (isHostDocument(item.file)) {
    try {
      const answer = await saveEvidenceBeside({ document: item.file.handle }, fingerprint, set.files, entry);
      tallyBeside(notarize, item, answer, set, saved);
      return;
    } catch (failure) {
      if (failure?.code === 'token-refused' && set.files.some(({ kind }) => kind === '.tsr')) {
        noteTokenNotSaved(notarize, item, '.tsr', failure);
        await saveWithoutToken(notarize, item, fingerprint, set, entry, saved);
        return;
      }
      console.warn(TEXT.besideRefusedLog, failure);
      refusal = failure;
    }
  }
  if (await saveToDownloads(notarize, item, set, refusal, saved) && entry) await closeEntries([entry], 'downloads');
}

/** The set less its token and the token's proof; with nothing left, its journal entry needs no more work. */
async function saveWithoutToken(notarize, item, fingerprint, set, entry, saved) {
  const files = set.files.filter(({ kind }) => kind === '.ots');
  if (files.length > 0) await saveSet(notarize, item, fingerprint, { files, tokenProofFailure: null }, entry, saved);
  else if (entry) await closeEntries([entry], 'given-up');
}

/** What the host wrote, on the row ("salvata" only now that it answered) and in the chunk's notice. */
function tallyBeside(notarize, item, answer, set, saved) {
  noteEvidenceSaved(notarize, item, answer);
  for (const file of answer.files) {
    if (file.outcome === 'kept') continue;
    if (file.kind === '.ots') saved.proofs.push({ fileName: file.fileName, beside: true });
    if (file.kind === '.tsr') saved.tokens.push({ fileName: file.fileName, beside: true });
  }
  const token = answer.files.find((file) => file.kind === '.tsr');
  if (token) noteTokenSaved(notarize, item, token.fileName, set.tokenProofFailure);
}

/**
 * The row's note of what the host did with a document's proof: written, already there, or numbered
 * because the name holds another proof; and any file not a proof that it moved aside.
 * @param {import('../../services/host/host-documents.js').EvidenceSaved} answer
 */
export function noteEvidenceSaved(notarize, item, answer) {
  const proof = answer.files.find((file) => file.kind === '.ots');
  if (!proof) return;
  let text;
  if (proof.outcome === 'kept') text = TEXT.kept(proof.fileName);
  else if (answer.numberedBecause && TEXT.numbered[answer.numberedBecause]) text = TEXT.numbered[answer.numberedBecause](proof.fileName);
  else text = TEXT.written(proof.fileName);
  if (answer.movedAside?.length) text += TEXT.movedAside(answer.movedAside);
  item.note = text;
  requestQueueRender(notarize);
}

/**
 * The set into the downloads, each file under the document's name and its kind; answers whether
 * every file was written. `refusal`: why the host would not write it beside the document.
 */
async function saveToDownloads(notarize, item, set, refusal, saved) {
  let complete = true;
  for (const { kind, bytes } of set.files) {
    try {
      const fileName = await notarize.fs.saveToDownloads(`${item.file.name}${kind}`, new Blob([bytes]));
      if (kind === '.ots') {
        saved.proofs.push({ fileName, beside: false });
        if (refusal) {
          item.note = TEXT.inDownloads(fileName, describeFailure(refusal));
          requestQueueRender(notarize);
        }
      }
      if (kind === '.tsr') {
        saved.tokens.push({ fileName, beside: false });
        noteTokenSaved(notarize, item, fileName, set.tokenProofFailure);
      }
    } catch (failure) {
      complete = false;
      if (kind === '.ots') proofNotSaved(notarize, item, failure);
      else noteTokenNotSaved(notarize, item, kind, failure);
    }
  }
  return complete;
}

async function closeEntries(entries, reason) {
  if (entries.length === 0) return;
  try {
    await journalClose(entries, reason);
  } catch (failure) {
    console.warn(TEXT.journalCloseFailedLog, failure);
  }
}

function tellProofsSaved(notarize, saved) {
  for (const beside of [true, false]) {
    const here = saved.filter((proof) => proof.beside === beside);
    if (here.length === 1) notarize.notify(TEXT.proofSaved(here[0].fileName, beside), 'info');
    else if (here.length > 1) notarize.notify(TEXT.proofsSaved(here.length, beside), 'info');
  }
}

function proofNotSaved(notarize, item, failure) {
  console.error(TEXT.proofNotSavedLog, failure);
  notarize.notify(TEXT.proofNotSaved(item.filename, describeFailure(failure)), 'error');
}
