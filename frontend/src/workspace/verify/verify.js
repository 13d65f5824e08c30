// Verify screen: recomputes a document's fingerprint locally (by the host or the page, as the
// intake does) and asks the service whether it is registered; given the document's ".ots" (or
// the proof alone), it also completes the proof when pending and checks it against Bitcoin block
// headers, without the service. The result card shows the outcome of the verification that
// ended last. Methods installed on DesktopApp (see desktop-app.js).
import {
  bytesToHex, checkProof, fingerprintList, parseDetachedProof, upgradeProof,
} from '../../services/index.js';
import { messageOfFailure } from '../shared/failure.js';
import { formatDateTime } from '../shared/format.js';
import {
  LOOKS, damagedProofBox, element, fileName, hashCode, labelledLine, proofBox, resultBox,
} from './proof-card.js';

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

async function proofBytes(file) {
  if (file.size > PROOF_MAX_BYTES) throw new Error(TEXT.proofTooLarge);
  return new Uint8Array(await file.arrayBuffer());
}

export default {
  initVerifyElements() {
    this.verifyDropzone = document.getElementById('verify-dropzone');
    this.verifyFileInput = document.getElementById('verify-file-input');
    this.verifyResultCard = document.getElementById('verify-result-card');
    // A logout disowns a verification still running.
    this._verifyGeneration = 0;
  },

  initVerifyEvents() {
    this.verifyDropzone.addEventListener('click', (event) => {
      // The picker sits inside the zone: its own click must not open it a second time.
      if (event.target === this.verifyFileInput) return;
      this.verifyFileInput.click();
    });
    this.verifyFileInput.addEventListener('change', () => {
      const files = [...(this.verifyFileInput.files ?? [])];
      this.verifyFileInput.value = ''; // the same files can be verified again
      if (files.length > 0) this.verifyFiles(files);
    });
    for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
      this.verifyDropzone.addEventListener(type, (event) => {
        event.preventDefault();
        this.verifyDropzone.classList.toggle('drag-over', type === 'dragenter' || type === 'dragover');
        const files = type === 'drop' && event.dataTransfer ? [...event.dataTransfer.files] : [];
        if (files.length > 0) this.verifyFiles(files);
      });
    }
  },

  /** A document, a document with its ".ots", or a ".ots" alone; other files are left aside. */
  verifyFiles(files) {
    const { proof, document } = pairOf(files);
    return proof ? this.verifyProofFile(proof, document) : this.verifyFile(document);
  },

  /** The document's SHA-256 fingerprint, as hexadecimal text. */
  async verifyDocumentHash(file) {
    const outcome = await fingerprintList([file]).outcome(0);
    if (outcome.error !== undefined) throw outcome.error;
    return outcome.hash;
  },

  /** Writes the card until a logout clears it; later writes of that verification are dropped. */
  verifyCardWriter() {
    const generation = this._verifyGeneration;
    return (...content) => {
      if (generation === this._verifyGeneration) this.verifyResultCard.replaceChildren(...content);
    };
  },

  /** At logout: the card of the ended session's last verification goes. */
  clearVerifyCard() {
    this._verifyGeneration += 1;
    if (!this.verifyResultCard) return;
    this.verifyResultCard.replaceChildren();
    this.verifyResultCard.style.display = 'none';
  },

  /** Shows the progress line, then the found, not-found or error box; never fails. */
  async verifyFile(file) {
    const card = this.verifyResultCard;
    if (!card) return;
    const show = this.verifyCardWriter();
    card.style.display = 'block';
    show(element('div', 'result-progress', TEXT.working));
    let hash;
    try {
      hash = await this.verifyDocumentHash(file);
    } catch {
      show(this.verifyErrorLine(TEXT.unreadable));
      return;
    }
    show(await this.verifyLookupBox(file.name, hash));
  },

  /** The service's answer for the fingerprint, in the found, not-found or error box. */
  async verifyLookupBox(name, hash) {
    try {
      const result = await this.api.verifyHash(hash);
      return result && result.found === true
        ? this.verifyFoundBox(name, hash, result)
        : this.verifyNotFoundBox(name, hash);
    } catch (failure) {
      return this.verifyErrorLine(messageOfFailure(failure));
    }
  },

  /**
   * Checks the proof (completed first when pending) against the document, or alone, then shows
   * its box above the service's answer for the fingerprint; never fails.
   */
  async verifyProofFile(proofFile, documentFile) {
    const card = this.verifyResultCard;
    if (!card) return;
    const show = this.verifyCardWriter();
    card.style.display = 'block';
    show(element('div', 'result-progress', TEXT.working));
    let bytes;
    let documentHash = null;
    try {
      bytes = await proofBytes(proofFile);
      if (documentFile) documentHash = await this.verifyDocumentHash(documentFile);
    } catch (failure) {
      show(this.verifyErrorLine(failure.message === TEXT.proofTooLarge ? failure.message : TEXT.unreadable));
      return;
    }
    const names = { proofName: proofFile.name, documentName: documentFile?.name ?? proofFile.name.replace(/\.ots$/i, '') };
    let box;
    let proofDigest = null;
    try {
      proofDigest = bytesToHex(parseDetachedProof(bytes).digest);
      box = await this.verifyProofBox(bytes, documentHash, proofDigest, names);
    } catch (failure) {
      box = damagedProofBox(proofFile.name, failure.message);
    }
    const lookupHash = documentHash ?? proofDigest;
    const lookup = lookupHash ? [element('div', 'result-gap'), await this.verifyLookupBox(names.documentName, lookupHash)] : [];
    show(box, ...lookup);
  },

  async verifyProofBox(bytes, documentHash, proofDigest, names) {
    const forThisDocument = documentHash === null || documentHash.toLowerCase() === proofDigest;
    const upgrade = forThisDocument ? await upgradeProof(bytes) : { bytes, changed: false, calendars: [] };
    if (upgrade.changed) await this.saveCompletedProof(`${names.documentName}.ots`, upgrade.bytes);
    else if (forThisDocument) this.keepReceivedProof(upgrade.bytes, names.documentName);
    const check = await checkProof(upgrade.bytes, documentHash);
    return proofBox({
      ...names,
      documentHash,
      check,
      calendars: upgrade.calendars,
      formatTime: (seconds) => formatDateTime(new Date(seconds * 1000).toISOString()),
    });
  },

  async saveCompletedProof(name, bytes) {
    await this.fs.saveProof(name, new Blob([bytes], { type: 'application/octet-stream' }));
    this.showToast(TEXT.proofCompleted(name), 'info');
  },

  keepReceivedProof(bytes, fileName) {
    this.fs.register.keep({ proof: bytes, fileName }).catch((failure) => console.warn(TEXT.registerFailedLog, failure));
  },

  verifyErrorLine(message) {
    return element('div', 'result-error', TEXT.failed(message));
  },

  verifyFoundBox(name, hash, result) {
    return resultBox(
      LOOKS.good,
      TEXT.foundTitle,
      labelledLine(TEXT.fileName, fileName(name)),
      labelledLine(TEXT.hash, hashCode(hash)),
      labelledLine(TEXT.date, formatDateTime(result.uploaded_at)),
      labelledLine(TEXT.anchoring, result.anchored === true ? TEXT.anchored : TEXT.notAnchored),
    );
  },

  verifyNotFoundBox(name, hash) {
    return resultBox(
      LOOKS.bad,
      TEXT.notFoundTitle,
      element('div', 'result-line', TEXT.notFoundBefore, element('strong', '', fileName(name)), TEXT.notFoundAfter),
      element('div', 'result-note', hashCode(hash)),
    );
  },
};
