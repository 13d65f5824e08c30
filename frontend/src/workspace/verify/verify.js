// Verify screen: recomputes a document's fingerprint locally (by the host or the page, as the
// intake does) and asks the service whether it is registered; given the document's ".ots" (or
// the proof alone), it also completes the proof when pending and checks it against Bitcoin block
// headers, without the service. The result card shows the outcome of the verification that
// ended last.
import {
  bytesToHex, checkProof, fingerprintList, parseDetachedProof, upgradeProof, documentDigest, verificationReport,
} from '../../services/index.js';
import { describeFailure, messageOfFailure } from '../shared/failure.js';
import { formatDateTime } from '../shared/format.js';
import { changedAfterChoiceText } from '../shared/texts.js';
import {
  LOOKS, damagedProofBox, element, fileName, hashCode, labelledLine, proofBox, resultBox,
} from './proof-card.js';
import { reportButton } from './report.js';

// The document hash operation of proofs this program makes.
const SHA256_OP = 0x08;

const TEXT = {
  working: 'Calcolo hash SHA-256 locale e verifica in corso...',
  failed: (message) => `Errore durante la verifica: ${message}`,
  unreadable: 'Impossibile leggere il file.',
  foundTitle: '✅ Documento Autentico e Notarizzato!',
  fileName: 'Nome File:',
  hash: 'SHA-256:',
  date: 'Data Notarizzazione:',
  anchoring: 'Stato Ancoraggio:',
  anchored: '🟢 Ancorato in Bitcoin Blockchain',
  notAnchored: '🟡 In corso di ancoraggio',
  notFoundTitle: '⚠️ Nessun Riscontro Trovato',
  notFoundBefore: "L'hash SHA-256 calculated per ",
  notFoundAfter: ' non risulta registrato nei registri Quorvane.',
  proofTooLarge: 'File troppo grande per essere una prova .ots.',
  proofCompleted: (name) => `Prova completata con l'attestazione Bitcoin: ${name} salvata nella cartella Download.`,
  proofCompletedNotSaved: (name, reason) => `Prova completata con l'attestazione Bitcoin, ma ${name} non è stata salvata: ${reason}`,
  registerFailedLog: 'Prova non conservata nel registro delle prove:',
};

// Proofs are a few kilobytes; anything far larger is not one.
const PROOF_MAX_BYTES = 1024 * 1024;
const isProofFile = (file) => /\.ots$/i.test(file.name);

/** The proof and the document a set of files names: the document named like the proof, else the first other file. */
function pairOf(files) {
  const proof = files.find(isProofFile);
  if (!proof) return { proof: null, document: files[0] ?? null };
  const documents = files.filter((file) => !isProofFile(file));
  const named = documents.find((file) => `${file.name}.ots` === proof.name);
  return { proof, document: named ?? documents[0] ?? null };
}

// Failures of reading whose own text tells the user what to do; any other reads as unreadable.
const READ_FAILURES_SHOWN = new Set(['proof-too-large', 'changed']);

function readFailure(code, message) {
  return Object.assign(new Error(message), { code });
}

/** The card's reason for a file that could not be read: the page's own when it has one. */
function unreadableReason(failure) {
  return READ_FAILURES_SHOWN.has(failure?.code) ? failure.message : TEXT.unreadable;
}

async function proofBytes(file) {
  if (file.size > PROOF_MAX_BYTES) throw readFailure('proof-too-large', TEXT.proofTooLarge);
  return new Uint8Array(await file.arrayBuffer());
}

/** The screen's state and elements, its controls wired; `notify` shows a notice. */
export function createVerifyScreen({ api, fs, notify }) {
  const verify = { api, fs, notify };
  verify.dropzone = document.getElementById('verify-dropzone');
  verify.fileInput = document.getElementById('verify-file-input');
  verify.resultCard = document.getElementById('verify-result-card');
  // A logout disowns a verification still running.
  verify.generation = 0;
  verify.dropzone.addEventListener('click', (event) => {
    // The picker sits inside the zone: its own click must not open it a second time.
    if (event.target === verify.fileInput) return;
    verify.fileInput.click();
  });
  verify.fileInput.addEventListener('change', () => {
    const files = [...(verify.fileInput.files ?? [])];
    verify.fileInput.value = ''; // the same files can be verified again
    if (files.length > 0) verifyFiles(verify, files);
  });
  for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
    verify.dropzone.addEventListener(type, (event) => {
      event.preventDefault();
      verify.dropzone.classList.toggle('drag-over', type === 'dragenter' || type === 'dragover');
      const files = type === 'drop' && event.dataTransfer ? [...event.dataTransfer.files] : [];
      if (files.length > 0) verifyFiles(verify, files);
    });
  }
  return verify;
}

/** A document, a document with its ".ots", or a ".ots" alone; other files are left aside. */
function verifyFiles(verify, files) {
  const { proof, document } = pairOf(files);
  return proof ? verifyProofFile(verify, proof, document) : verifyFile(verify, document);
}

/** The document's SHA-256 fingerprint, as hexadecimal text. */
async function verifyDocumentHash(file) {
  const outcome = await fingerprintList([file]).outcome(0);
  if (outcome.changed) throw readFailure('changed', changedAfterChoiceText);
  if (outcome.error !== undefined) throw outcome.error;
  return outcome.hash;
}

/** Writes the card until a logout clears it; later writes of that verification are dropped. */
function verifyCardWriter(verify) {
  const generation = verify.generation;
  return (...content) => {
    if (generation === verify.generation) verify.resultCard.replaceChildren(...content);
  };
}

/** Shows the card with the progress line; answers its writer, or null where the page has no card. */
function openVerifyCard(verify) {
  const card = verify.resultCard;
  if (!card) return null;
  const show = verifyCardWriter(verify);
  card.style.display = 'block';
  show(element('div', 'result-progress', TEXT.working));
  return show;
}

/** At logout: the card of the ended session's last verification goes. */
export function clearVerifyCard(verify) {
  verify.generation += 1;
  if (!verify.resultCard) return;
  verify.resultCard.replaceChildren();
  verify.resultCard.style.display = 'none';
}

/** Shows the progress line, then the found, not-found or error box; never fails. */
export async function verifyFile(verify, file) {
  const show = openVerifyCard(verify);
  if (!show) return;
  let hash;
  try {
    hash = await verifyDocumentHash(file);
  } catch (failure) {
    show(verifyErrorLine(unreadableReason(failure)));
    return;
  }
  show(await verifyLookupBox(verify, file.name, hash));
}

/** The service's answer for the fingerprint, in the found, not-found or error box. */
async function verifyLookupBox(verify, name, hash) {
  try {
    const result = await verify.api.verifyHash(hash);
    return result && result.found === true
      ? verifyFoundBox(name, hash, result)
      : verifyNotFoundBox(name, hash);
  } catch (failure) {
    return verifyErrorLine(messageOfFailure(failure));
  }
}

/**
 * Checks the proof (completed first when pending) against the document, or alone, then shows
 * its box above the service's answer for the fingerprint; never fails.
 */
async function verifyProofFile(verify, proofFile, documentFile) {
  const show = openVerifyCard(verify);
  if (!show) return;
  let bytes;
  let documentHash = null;
  try {
    bytes = await proofBytes(proofFile);
    if (documentFile) documentHash = await verifyDocumentHash(documentFile);
  } catch (failure) {
    show(verifyErrorLine(unreadableReason(failure)));
    return;
  }
  const names = { proofName: proofFile.name, documentName: documentFile?.name ?? proofFile.name.replace(/\.ots$/i, '') };
  let box;
  let report = [];
  let proofDigest = null;
  let fingerprintDigest = true;
  try {
    const { hashOp, digest } = parseDetachedProof(bytes);
    proofDigest = bytesToHex(digest);
    // A proof made with SHA-1 or RIPEMD-160 is held against the document hashed the same way;
    // the service still knows the document by its SHA-256 fingerprint.
    fingerprintDigest = hashOp === SHA256_OP;
    const proofHash = documentFile && !fingerprintDigest ? await documentDigest(documentFile, hashOp) : documentHash;
    const checked = await verifyProofBox(verify, bytes, proofHash, proofDigest, names);
    box = checked.box;
    if (documentFile) report = [reportLine(verify, documentFile, documentHash, proofFile.name, checked.check)];
  } catch (failure) {
    box = damagedProofBox(proofFile.name, failure.message);
  }
  const lookupHash = documentHash ?? (fingerprintDigest ? proofDigest : null);
  const lookup = lookupHash ? [element('div', 'result-gap'), await verifyLookupBox(verify, names.documentName, lookupHash)] : [];
  show(box, ...lookup, ...report);
}

/** The report of this check, made when asked: the document, its proof's check, the time of the check. */
function reportLine(verify, documentFile, fingerprint, proofFileName, check) {
  const checkedAt = new Date();
  const makeReport = () => verificationReport({
    document: { name: documentFile.name, size: documentFile.size, fingerprint },
    proof: { fileName: proofFileName, check },
    checkedAt,
  });
  return element('div', 'result-actions', reportButton(makeReport, verify.notify));
}

async function verifyProofBox(verify, bytes, documentHash, proofDigest, names) {
  const forThisDocument = documentHash === null || documentHash.toLowerCase() === proofDigest;
  // The register keeps proofs by the document's SHA-256 fingerprint only.
  const byFingerprint = proofDigest.length === 64;
  const upgrade = forThisDocument ? await upgradeProof(bytes) : { bytes, changed: false, calendars: [] };
  if (upgrade.changed) await saveCompletedProof(verify, `${names.documentName}.ots`, upgrade.bytes);
  else if (forThisDocument && byFingerprint) keepReceivedProof(verify, upgrade.bytes, names.documentName, documentHash ?? proofDigest);
  const check = await checkProof(upgrade.bytes, documentHash);
  const box = proofBox({
    ...names,
    documentHash,
    check,
    calendars: upgrade.calendars,
    formatTime: (seconds) => formatDateTime(new Date(seconds * 1000).toISOString()),
  });
  return { box, check };
}

/** A proof that could not be written is still checked and kept in the register: the save only says so. */
export async function saveCompletedProof(verify, name, bytes) {
  try {
    const saved = await verify.fs.saveProof(name, new Blob([bytes], { type: 'application/octet-stream' }));
    verify.notify(TEXT.proofCompleted(saved), 'info');
  } catch (failure) {
    verify.notify(TEXT.proofCompletedNotSaved(name, describeFailure(failure)), 'error');
  }
}

function keepReceivedProof(verify, bytes, fileName, fingerprint) {
  verify.fs.register.keep({ proof: bytes, fileName, fingerprint }).catch((failure) => console.warn(TEXT.registerFailedLog, failure));
}

function verifyErrorLine(message) {
  return element('div', 'result-error', TEXT.failed(message));
}

function verifyFoundBox(name, hash, result) {
  return resultBox(
    LOOKS.good,
    TEXT.foundTitle,
    labelledLine(TEXT.fileName, fileName(name)),
    labelledLine(TEXT.hash, hashCode(hash)),
    labelledLine(TEXT.date, formatDateTime(result.uploaded_at)),
    labelledLine(TEXT.anchoring, result.anchored === true ? TEXT.anchored : TEXT.notAnchored),
  );
}

function verifyNotFoundBox(name, hash) {
  return resultBox(
    LOOKS.bad,
    TEXT.notFoundTitle,
    element('div', 'result-line', TEXT.notFoundBefore, element('strong', '', fileName(name)), TEXT.notFoundAfter),
    element('div', 'result-note', hashCode(hash)),
  );
}
