// Hands proofs and certificates to the user through the web view's download
// handling; the page cannot choose where they land. Every proof handed out is
// also kept in the page's proof register, which outlives the saved file.
import { ProofRegister } from './proof-register.js';

// Long enough for the web view to start reading the object before it goes.
const RELEASE_AFTER_MS = 1000;

export class ProofFileStore {
  constructor(register = new ProofRegister()) {
    this.register = register;
  }

  /** Saves the proof as "{document name}.ots", the name kept whole. */
  async saveCoLocatedOts(file, proof) {
    await this.saveProof(`${file.name}.ots`, proof);
  }

  /**
   * Keeps the proof in the register (a failure there is logged, never stops the save), then
   * saves it under the name.
   */
  async saveProof(fileName, proof, recordId = null) {
    try {
      await this.register.keep({
        proof: new Uint8Array(await proof.arrayBuffer()), recordId, fileName: fileName.replace(/\.ots$/i, ''),
      });
    } catch (failure) {
      console.warn(`Prova ${fileName} non conservata nel registro delle prove:`, failure);
    }
    await this.saveBlobToUserLocation(fileName, proof);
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
