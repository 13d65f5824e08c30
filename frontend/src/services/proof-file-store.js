// Hands proofs and certificates to the user through the web view's download
// handling, where the page cannot choose where they land; inside the desktop host
// a proof of a document the host read from disk goes beside that document. Every
// proof handed out is also kept in the page's proof register, which outlives the
// saved file.
import { hostAvailable } from './bridge.js';
import { saveProofBeside } from './host-documents.js';
import { ProofRegister } from './proof-register.js';

// Long enough for the web view to start reading the object before it goes.
const RELEASE_AFTER_MS = 1000;

export class ProofFileStore {
  constructor(register = new ProofRegister()) {
    this.register = register;
  }

  /**
   * Saves the proof as "{document name}.ots", the name kept whole: beside the document when the
   * host knows where it is and may write there, else among the downloads.
   * @returns {Promise<{fileName: string, beside: boolean}>} the name the proof got beside the
   *   document, or the name asked of the downloads (which may add " (1)" to a taken name)
   */
  async saveCoLocatedOts(file, proof, documentPath = null) {
    const fileName = `${file.name}.ots`;
    if (documentPath && hostAvailable()) {
      try {
        const besideName = await saveProofBeside(documentPath, proof);
        await this.keepProof(fileName, proof);
        return { fileName: besideName, beside: true };
      } catch {
        // A folder that cannot be written, or a document that moved: the downloads take it.
      }
    }
    await this.saveProof(fileName, proof);
    return { fileName, beside: false };
  }

  /** Keeps the proof in the register, then saves it under the name among the downloads. */
  async saveProof(fileName, proof, recordId = null) {
    await this.keepProof(fileName, proof, recordId);
    await this.saveBlobToUserLocation(fileName, proof);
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

  /** Starts a download of the bytes under the name; learns nothing of where it lands. */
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
