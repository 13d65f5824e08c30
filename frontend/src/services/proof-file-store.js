// Hands proofs and certificates to the user through the web view's download
// handling, where the page cannot choose where they land; inside the desktop host
// a proof of a document the host read from disk goes beside that document.
import { hostAvailable } from './bridge.js';
import { saveProofBeside } from './host-documents.js';

// Long enough for the web view to start reading the object before it goes.
const RELEASE_AFTER_MS = 1000;

export class ProofFileStore {
  /**
   * Saves the proof as "{document name}.ots", the name kept whole: beside the document when the
   * host knows where it is and may write there, else among the downloads.
   * @returns {Promise<{fileName: string, beside: boolean}>} the name the proof got beside the
   *   document, or the name asked of the downloads (which may add " (1)" to a taken name)
   */
  async saveCoLocatedOts(file, proof, documentPath = null) {
    if (documentPath && hostAvailable()) {
      try {
        return { fileName: await saveProofBeside(documentPath, proof), beside: true };
      } catch {
        // A folder that cannot be written, or a document that moved: the downloads take it.
      }
    }
    const fileName = `${file.name}.ots`;
    await this.saveBlobToUserLocation(fileName, proof);
    return { fileName, beside: false };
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
