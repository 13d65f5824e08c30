// Verify screen: a document, with its ".ots" or its RFC 3161 token (".tsr", or a bare ".tst") or
// both, or a proof alone, checked as services/proofs/evidence-check.js checks them (fingerprint,
// proof completed and checked against Bitcoin block headers, token checked by the host), and the
// fingerprint looked up at the service. The screen draws the result card of the verification that
// ended last, saves a completed proof where it belongs, and for a token that does not carry its
// authority's certificate lets the user give it.
import {
  READ_FAILURES_SHOWN, checkProofSide, checkTokenSide, chooseAuthorityCertificate, documentFingerprint, documentNameOf,
  hostTextOf, readSides, sidesOf, takeHostChoice,
} from '../../services/index.js';
import { describeFailure, messageOfFailure } from '../shared/failure.js';
import { formatEvidenceMoment, serviceMoment } from '../shared/format.js';
import { documentChangedText, proofBesideSavedText } from '../shared/texts.js';
import {
  LOOKS, damagedProofBox, element, fileName, hashCode, labelledLine, proofBox, resultBox, tokenBox,
} from './proof-card.js';
import { registrationOf, saveDocumentReport } from '../shared/report-print.js';
import { reportButton } from './report.js';

const TEXT = {
  working: 'Calcolo hash SHA-256 locale e verifica in corso...',
  failed: (message) => `Errore durante la verifica: ${message}`,
  unreadable: 'Impossibile leggere il file.',
  foundTitle: '✅ Documento Autentico e Notarizzato!',
  fileName: 'Nome File:',
  hash: 'SHA-256:',
  date: 'Data Notarizzazione:',
  noDate: '--',
  anchoring: 'Stato Ancoraggio:',
  anchored: '🟢 Ancorato in Bitcoin Blockchain',
  notAnchored: '🟡 In corso di ancoraggio',
  notFoundTitle: '⚠️ Nessun Riscontro Trovato',
  notFoundBefore: "L'hash SHA-256 calculated per ",
  notFoundAfter: ' non risulta registrato nei registri Quorvane.',
  tokenWithoutDocument: 'Per verificare la marca temporale serve anche il documento a cui si riferisce.',
  proofCompleted: (name) => `Prova completata con l'attestazione Bitcoin: ${name} salvata nella cartella Download.`,
  proofCompletedNotSaved: (name, reason) => `Prova completata con l'attestazione Bitcoin, ma ${name} non è stata salvata: ${reason}`,
  hostChoiceFailedLog: 'Scelta non ricevuta dal programma:',
};

/** The card's reason for a file that could not be read: the page's own when it has one. */
function unreadableReason(failure) {
  return READ_FAILURES_SHOWN.has(failure?.code) ? failure.message : TEXT.unreadable;
}

/**
 * The screen's state and elements, its controls wired; `notify` shows a notice, `inHost` says
 * whether the page runs inside the desktop host.
 */
export function createVerifyScreen({ api, fs, notify, inHost }) {
  const verify = { api, fs, notify, inHost };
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

/**
 * A document, a document with its ".ots" or its token or both, or a ".ots" alone; other files are
 * left aside.
 */
async function verifyFiles(verify, files) {
  const sides = sidesOf(files);
  // Taken whatever was given: a choice left with the host would pass for a later drop's.
  const documentHandle = await documentHandleOf(verify, sides.document);
  return sides.proof || sides.token ? verifySides(verify, { ...sides, documentHandle }) : verifyFile(verify, sides.document);
}

/**
 * Inside the window the host saw the drop or the pick first and holds its paths: it hands out a
 * handle for the document only, by which its completed proof is written beside it (the evidence
 * files are read here and need none). Null when the host holds none (outside the host, a drop
 * without paths), and when two files of the document's name were dropped, from two folders: a
 * File tells no folder, and a proof must not land beside the other one.
 */
async function documentHandleOf(verify, document) {
  if (!verify.inHost) return null;
  const entries = await takeHostChoice(document ? [hostTextOf(document.name)] : []).catch((failure) => {
    console.warn(TEXT.hostChoiceFailedLog, failure);
    return null;
  });
  const files = entries?.filter((entry) => entry.kind === 'file') ?? [];
  return files.length === 1 ? files[0].handle : null;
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
    hash = await documentFingerprint(file);
  } catch (failure) {
    show(verifyErrorLine(unreadableReason(failure)));
    return;
  }
  show((await verifyLookup(verify, file.name, hash)).box);
}

/** The service's answer for the fingerprint (null when it could not be asked), and its found, not-found or error box. */
async function verifyLookup(verify, name, hash) {
  try {
    const result = await verify.api.verifyHash(hash);
    const box = result && result.found === true ? verifyFoundBox(name, hash, result) : verifyNotFoundBox(name, hash);
    return { box, result: result ?? { found: false } };
  } catch (failure) {
    return { box: verifyErrorLine(messageOfFailure(failure)), result: null };
  }
}

/**
 * Checks the proof (completed first when pending) against the document, or alone, and the token
 * against the document (with the authority's certificates the user gave, base64 DER), then shows
 * their boxes above the service's answer for the fingerprint; never fails.
 */
async function verifySides(verify, sides, certificates = []) {
  const show = openVerifyCard(verify);
  if (!show) return;
  const { document, proof, token } = sides;
  if (token && !document) {
    show(verifyErrorLine(TEXT.tokenWithoutDocument));
    return;
  }
  let read;
  try {
    read = await readSides(sides);
  } catch (failure) {
    show(verifyErrorLine(unreadableReason(failure)));
    return;
  }
  const { documentHash } = read;
  const documentName = document?.name ?? documentNameOf(proof);
  const proofOutcome = proof ? await verifyProofSide(verify, sides, read, documentName) : null;
  const tokenOutcome = token ? await verifyTokenSide(verify, sides, read, certificates) : null;
  const lookupHash = documentHash ?? proofOutcome?.lookupHash;
  const lookup = lookupHash ? await verifyLookup(verify, documentName, lookupHash) : null;
  const reported = document && (proofOutcome?.report || tokenOutcome?.report);
  const checked = { proof: proofOutcome?.report ?? null, token: tokenOutcome?.report ?? null, lookup: lookup?.result ?? null };
  const report = reported ? [reportLine(verify, document, documentHash, checked)] : [];
  show(...withGaps([proofOutcome?.box, tokenOutcome?.box, lookup?.box].filter(Boolean)), ...report);
}

/** The boxes one below the other, a gap between each two. */
function withGaps(boxes) {
  return boxes.flatMap((box, index) => (index === 0 ? [box] : [element('div', 'result-gap'), box]));
}

/**
 * The proof's box; with the proof's check for the report, and the digest the service is asked
 * about when there is no document.
 */
async function verifyProofSide(verify, sides, { proofBytes, documentHash }, documentName) {
  const { proof: proofFile, document: documentFile, documentHandle } = sides;
  try {
    const checked = await checkProofSide(verify.fs.register, proofBytes, { document: documentFile, fingerprint: documentHash, documentName });
    const { check, completed, byFingerprint } = checked;
    // The host writes beside a document only a proof of its SHA-256 fingerprint.
    const place = { fingerprint: byFingerprint ? checked.digest : null, document: documentHandle };
    // Beside the document goes the register's proof of it, which keeps what the one there held.
    if (completed) await saveCompletedProof(verify, documentName, (byFingerprint && completed.kept) || completed.bytes, place);
    const box = proofBox({
      proofName: proofFile.name,
      documentName,
      documentHash: checked.documentHash,
      check,
      calendars: checked.calendars,
      formatTime: (seconds) => formatEvidenceMoment(seconds * 1000),
    });
    return { box, report: { fileName: proofFile.name, check }, lookupHash: byFingerprint ? checked.digest : null };
  } catch (failure) {
    return { box: damagedProofBox(proofFile.name, failure.message), report: null, lookupHash: null };
  }
}

/**
 * The token's box and what the report states of it; outside the host, the box says it cannot be
 * checked. A token without its authority's certificate offers to pick that certificate's file and
 * check everything again with it.
 */
async function verifyTokenSide(verify, sides, { tokenBytes, documentHash }, certificates) {
  const tokenName = sides.token.name;
  const answer = verify.inHost ? await checkTokenSide(tokenBytes, documentHash, certificates) : null;
  const checked = answer && { ...answer, failure: answer.failure && messageOfFailure(answer.failure) };
  const chooseCertificate = answer?.failure?.code === 'no-signer' ? () => recheckWithCertificate(verify, sides) : null;
  const box = tokenBox({
    tokenName, checked, chooseCertificate, formatTime: formatEvidenceMoment,
  });
  return { box, report: checked && { fileName: tokenName, ...checked } };
}

/** The same files checked again with the certificates of the file the user picks through the host. */
async function recheckWithCertificate(verify, sides) {
  let certificates;
  try {
    certificates = await chooseAuthorityCertificate();
  } catch (failure) {
    verify.notify(describeFailure(failure), 'error');
    return;
  }
  if (certificates) await verifySides(verify, sides, certificates.map((certificate) => certificate.der));
}

/**
 * The report of this check, made when asked: the document, its registration at the service, its
 * proof's and token's checks, the time of the check.
 */
function reportLine(verify, documentFile, fingerprint, { proof, token, lookup }) {
  const checkedAt = new Date();
  const saveReport = async () => saveDocumentReport(verify, {
    document: { name: documentFile.name, size: documentFile.size, fingerprint },
    record: await registrationOf(verify.api, fingerprint, lookup),
    proof,
    token,
    checkedAt,
  });
  return element('div', 'result-actions', reportButton(saveReport));
}

/**
 * Puts the completed proof (the register's of the document, this one merged into what it held,
 * where the register kept it) in place of the pending one beside the document: the document of
 * the handle, or without one where the host's journal last saw its proof written. It goes among
 * the downloads where the window does not know where the document is, and when it is not a proof
 * of the SHA-256 fingerprint (place.fingerprint null). A proof that could not be written is still
 * checked: the save only says so.
 * @param {{fingerprint: string|null, document: string|null}} place
 */
export async function saveCompletedProof(verify, documentName, bytes, place) {
  const name = `${documentName}.ots`;
  try {
    if (place.fingerprint === null) {
      const proof = new Blob([bytes], { type: 'application/octet-stream' });
      verify.notify(TEXT.proofCompleted(await verify.fs.saveToDownloads(name, proof)), 'info');
      return;
    }
    const saved = await verify.fs.saveCompletedProof(documentName, place.fingerprint, bytes, place.document);
    if (saved.beside) {
      verify.notify(proofBesideSavedText(saved.fileName, saved.outcome), 'info');
      return;
    }
    if (saved.placeFailure?.code === 'changed') verify.notify(documentChangedText(documentName), 'warning');
    verify.notify(TEXT.proofCompleted(saved.fileName), 'info');
  } catch (failure) {
    verify.notify(TEXT.proofCompletedNotSaved(name, describeFailure(failure)), 'error');
  }
}

function verifyErrorLine(message) {
  return element('div', 'result-error', TEXT.failed(message));
}

function verifyFoundBox(name, hash, result) {
  const registeredAt = serviceMoment(result.uploaded_at);
  return resultBox(
    LOOKS.good,
    TEXT.foundTitle,
    labelledLine(TEXT.fileName, fileName(name)),
    labelledLine(TEXT.hash, hashCode(hash)),
    labelledLine(TEXT.date, registeredAt === null ? TEXT.noDate : formatEvidenceMoment(registeredAt)),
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
