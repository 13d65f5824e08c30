// Verify screen: recomputes a document's fingerprint locally (by the host or the page, as the
// intake does) and asks the service whether it is registered; given the document's ".ots" (or
// the proof alone), it also completes the proof when pending and checks it against Bitcoin block
// headers, without the service. The result card shows the outcome of the verification that
// ended last.
import {
  bytesToHex, checkProof, fingerprintList, parseDetachedProof, upgradeProof, documentDigest,
} from '../../services/index.js';
import { describeFailure, messageOfFailure } from '../shared/failure.js';
import { formatDateTime } from '../shared/format.js';
import { changedAfterChoiceText } from '../shared/texts.js';
import {
  LOOKS, damagedProofBox, element, fileName, hashCode, labelledLine, proofBox, resultBox,
} from './proof-card.js';
import { showToast } from '../notices.js';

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

/** The card's reason for a file that could not be read: the page's own when it has one. */
function unreadableReason(failure) {
  return [TEXT.proofTooLarge, changedAfterChoiceText].includes(failure?.message) ? failure.message : TEXT.unreadable;
}

async function proofBytes(file) {
  if (file.size > PROOF_MAX_BYTES) throw new Error(TEXT.proofTooLarge);
  return new Uint8Array(await file.arrayBuffer());
}

export function initVerifyElements(app) {
  app.verifyDropzone = document.getElementById('verify-dropzone');
  app.verifyFileInput = document.getElementById('verify-file-input');
  app.verifyResultCard = document.getElementById('verify-result-card');
  // A logout disowns a verification still running.
  app._verifyGeneration = 0;
}

export function initVerifyEvents(app) {
  app.verifyDropzone.addEventListener('click', (event) => {
    // The picker sits inside the zone: its own click must not open it a second time.
    if (event.target === app.verifyFileInput) return;
    app.verifyFileInput.click();
  });
  app.verifyFileInput.addEventListener('change', () => {
    const files = [...(app.verifyFileInput.files ?? [])];
    app.verifyFileInput.value = ''; // the same files can be verified again
    if (files.length > 0) verifyFiles(app, files);
  });
  for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
    app.verifyDropzone.addEventListener(type, (event) => {
      event.preventDefault();
      app.verifyDropzone.classList.toggle('drag-over', type === 'dragenter' || type === 'dragover');
      const files = type === 'drop' && event.dataTransfer ? [...event.dataTransfer.files] : [];
      if (files.length > 0) verifyFiles(app, files);
    });
  }
}

/** A document, a document with its ".ots", or a ".ots" alone; other files are left aside. */
export function verifyFiles(app, files) {
  const { proof, document } = pairOf(files);
  return proof ? verifyProofFile(app, proof, document) : verifyFile(app, document);
}

/** The document's SHA-256 fingerprint, as hexadecimal text. */
export async function verifyDocumentHash(app, file) {
  const outcome = await fingerprintList([file]).outcome(0);
  if (outcome.changed) throw new Error(changedAfterChoiceText);
  if (outcome.error !== undefined) throw outcome.error;
  return outcome.hash;
}

/** Writes the card until a logout clears it; later writes of that verification are dropped. */
export function verifyCardWriter(app) {
  const generation = app._verifyGeneration;
  return (...content) => {
    if (generation === app._verifyGeneration) app.verifyResultCard.replaceChildren(...content);
  };
}

/** Shows the card with the progress line; answers its writer, or null where the page has no card. */
function openVerifyCard(app) {
  const card = app.verifyResultCard;
  if (!card) return null;
  const show = verifyCardWriter(app);
  card.style.display = 'block';
  show(element('div', 'result-progress', TEXT.working));
  return show;
}

/** At logout: the card of the ended session's last verification goes. */
export function clearVerifyCard(app) {
  app._verifyGeneration += 1;
  if (!app.verifyResultCard) return;
  app.verifyResultCard.replaceChildren();
  app.verifyResultCard.style.display = 'none';
}

/** Shows the progress line, then the found, not-found or error box; never fails. */
export async function verifyFile(app, file) {
  const show = openVerifyCard(app);
  if (!show) return;
  let hash;
  try {
    hash = await verifyDocumentHash(app, file);
  } catch (failure) {
    show(verifyErrorLine(app, unreadableReason(failure)));
    return;
  }
  show(await verifyLookupBox(app, file.name, hash));
}

/** The service's answer for the fingerprint, in the found, not-found or error box. */
export async function verifyLookupBox(app, name, hash) {
  try {
    const result = await app.api.verifyHash(hash);
    return result && result.found === true
      ? verifyFoundBox(app, name, hash, result)
      : verifyNotFoundBox(app, name, hash);
  } catch (failure) {
    return verifyErrorLine(app, messageOfFailure(failure));
  }
}

/**
 * Checks the proof (completed first when pending) against the document, or alone, then shows
 * its box above the service's answer for the fingerprint; never fails.
 */
export async function verifyProofFile(app, proofFile, documentFile) {
  const show = openVerifyCard(app);
  if (!show) return;
  let bytes;
  let documentHash = null;
  try {
    bytes = await proofBytes(proofFile);
    if (documentFile) documentHash = await verifyDocumentHash(app, documentFile);
  } catch (failure) {
    show(verifyErrorLine(app, unreadableReason(failure)));
    return;
  }
  const names = { proofName: proofFile.name, documentName: documentFile?.name ?? proofFile.name.replace(/\.ots$/i, '') };
  let box;
  let proofDigest = null;
  let fingerprintDigest = true;
  try {
    const { hashOp, digest } = parseDetachedProof(bytes);
    proofDigest = bytesToHex(digest);
    // A proof made with SHA-1 or RIPEMD-160 is held against the document hashed the same way;
    // the service still knows the document by its SHA-256 fingerprint.
    fingerprintDigest = hashOp === SHA256_OP;
    const proofHash = documentFile && !fingerprintDigest ? await documentDigest(documentFile, hashOp) : documentHash;
    box = await verifyProofBox(app, bytes, proofHash, proofDigest, names);
  } catch (failure) {
    box = damagedProofBox(proofFile.name, failure.message);
  }
  const lookupHash = documentHash ?? (fingerprintDigest ? proofDigest : null);
  const lookup = lookupHash ? [element('div', 'result-gap'), await verifyLookupBox(app, names.documentName, lookupHash)] : [];
  show(box, ...lookup);
}

export async function verifyProofBox(app, bytes, documentHash, proofDigest, names) {
  const forThisDocument = documentHash === null || documentHash.toLowerCase() === proofDigest;
  // The register keeps proofs by the document's SHA-256 fingerprint only.
  const byFingerprint = proofDigest.length === 64;
  const upgrade = forThisDocument ? await upgradeProof(bytes) : { bytes, changed: false, calendars: [] };
  if (upgrade.changed) await saveCompletedProof(app, `${names.documentName}.ots`, upgrade.bytes);
  else if (forThisDocument && byFingerprint) keepReceivedProof(app, upgrade.bytes, names.documentName, documentHash ?? proofDigest);
  const check = await checkProof(upgrade.bytes, documentHash);
  return proofBox({
    ...names,
    documentHash,
    check,
    calendars: upgrade.calendars,
    formatTime: (seconds) => formatDateTime(new Date(seconds * 1000).toISOString()),
  });
}

/** A proof that could not be written is still checked and kept in the register: the save only says so. */
export async function saveCompletedProof(app, name, bytes) {
  try {
    const saved = await app.fs.saveProof(name, new Blob([bytes], { type: 'application/octet-stream' }));
    showToast(app, TEXT.proofCompleted(saved), 'info');
  } catch (failure) {
    showToast(app, TEXT.proofCompletedNotSaved(name, describeFailure(failure)), 'error');
  }
}

export function keepReceivedProof(app, bytes, fileName, fingerprint) {
  app.fs.register.keep({ proof: bytes, fileName, fingerprint }).catch((failure) => console.warn(TEXT.registerFailedLog, failure));
}

export function verifyErrorLine(app, message) {
  return element('div', 'result-error', TEXT.failed(message));
}

export function verifyFoundBox(app, name, hash, result) {
  return resultBox(
    LOOKS.good,
    TEXT.foundTitle,
    labelledLine(TEXT.fileName, fileName(name)),
    labelledLine(TEXT.hash, hashCode(hash)),
    labelledLine(TEXT.date, formatDateTime(result.uploaded_at)),
    labelledLine(TEXT.anchoring, result.anchored === true ? TEXT.anchored : TEXT.notAnchored),
  );
}

export function verifyNotFoundBox(app, name, hash) {
  return resultBox(
    LOOKS.bad,
    TEXT.notFoundTitle,
    element('div', 'result-line', TEXT.notFoundBefore, element('strong', '', fileName(name)), TEXT.notFoundAfter),
    element('div', 'result-note', hashCode(hash)),
  );
}
