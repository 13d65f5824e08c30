// Hands proofs and certificates to the user through the web view's download
// handling; the page cannot choose where they land.

// Long enough for the web view to start reading the object before it goes.
const RELEASE_AFTER_MS = 1000;

export class ProofFileStore {
  /** Saves the proof as "{document name}.ots", the name kept whole. */
  async saveCoLocatedOts(file, proof) {
    await this.saveBlobToUserLocation(`${file.name}.ots`, proof);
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
