// Hands proofs, time-stamp tokens and certificates to the user. Inside the desktop host the host writes them: a
// proof of a document the host read from disk beside that document, everything else into the
// user's downloads folder, and only a written file counts as saved. In a plain browser the web
// view's download handling takes them, where the page learns neither where nor whether they
// land. Every proof handed out is also kept in the page's proof register, which outlives the
// saved file.
import { hostAvailable } from './bridge.js';
import { hostFingerprintOf } from './fingerprint.js';
import { saveDownload, saveEvidenceBeside } from './host-documents.js';
import { ProofRegister } from './proof-register.js';

// Long enough for the web view to start reading the object before it goes.
const RELEASE_AFTER_MS = 1000;

export class ProofFileStore {
  constructor(register = new ProofRegister()) {
    this.register = register;
  }

  /**
   * Keeps the proof in the register and saves it as "{document name}.ots" (saveCoLocated).
   * @returns {Promise<{fileName: string, beside: boolean}>}
   */
  async saveCoLocatedOts(file, proof, document = null) {
    await this.keepProof(`${file.name}.ots`, proof);
    return this.saveCoLocated(file, '.ots', proof, document);
  }

  /**
   * Saves a file of the document's as "{document name}{kind}" (kind as the host's
   * save_evidence_beside takes it: '.ots', '.tsr', '.tsr.ots'), the name kept whole: beside the
   * document when the host handed it over (by that handle), read its fingerprint and may write
   * there (the host numbers the name, or keeps the same file already there), else among the
   * downloads.
   * @returns {Promise<{fileName: string, beside: boolean}>} the name it was written under
   *   (outside the host: the name asked of the browser's downloads, which may add " (1)")
   */
  async saveCoLocated(file, kind, blob, document = null) {
    const fingerprint = hostFingerprintOf(file);
    if (document && fingerprint && hostAvailable()) {
      try {
        const saved = await saveEvidenceBeside(document, fingerprint, [{ kind, bytes: blob }]);
        return { fileName: saved.files[0].fileName, beside: true };
      } catch {
        // A folder that cannot be written, or a document that moved: the downloads take it.
      }
    }
    return { fileName: await this.saveToDownloads(`${file.name}${kind}`, blob), beside: false };
  }

  /**
   * Keeps the proof in the register, then saves it under the name among the downloads.
   * @returns {Promise<string>} the name it was saved under; rejects when it was not written
   */
  async saveProof(fileName, proof, recordId = null) {
    await this.keepProof(fileName, proof, recordId);
    return this.saveToDownloads(fileName, proof);
  }

  /** Keeps the proof in the register; a failure there is logged, never stops the save. */
  async keepProof(fileName, proof, recordId = null) {
    try {
      await this.register.keep({
        proof: new Uint8Array(await proof.arrayBuffer()), recordId, fileName: fileName.replace(/\.ots$/i, ''),
      });
    } catch (failure) {
      console.warn(`Prova ${fileName} non conservata nel registro delle prove:`, failure);
    }
  }

  /**
   * Saves the blob among the user's downloads: written by the host, which answers the name it
   * used and rejects with its reason when the file is not on disk; outside the host handed to the
   * browser's downloads under the name asked.
   * @returns {Promise<string>}
   */
  async saveToDownloads(fileName, blob) {
    if (hostAvailable()) return saveDownload(fileName, blob);
    await this.saveBlobToUserLocation(fileName, blob);
    return fileName;
  }

  /** Starts a browser download of the bytes under the name; learns nothing of where it lands. */
  async saveBlobToUserLocation(fileName, blob) {
    const address = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = address;
    link.download = fileName;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), RELEASE_AFTER_MS);
  }
}
