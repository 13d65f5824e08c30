// Hands proofs, time-stamp tokens and certificates to the user. Inside the desktop host the host writes them: a
// proof of a document the host read from disk beside that document, everything else into the
// user's downloads folder, and only a written file counts as saved. In a plain browser the web
// view's download handling takes them, where the page learns neither where nor whether they
// land. Every proof handed out is also kept in the page's proof register, which outlives the
// saved file.
import { proofBlob } from './calendars.js';
import { saveDownload, saveEvidenceBeside } from '../host/host-documents.js';
import { ProofRegister } from './proof-register.js';

// Long enough for the web view to start reading the object before it goes.
const RELEASE_AFTER_MS = 1000;

// The host's failures of a write beside a document after which the window does not know where the
// document is: the proof goes among the downloads. Any other failure is the save's outcome.
const DOCUMENT_PLACE_UNKNOWN = new Set(['unknown-document', 'document-lost', 'changed']);

export class ProofFileStore {
  /**
   * @param {{inHost?: boolean, register?: ProofRegister}} [options] inHost: whether the page runs
   *   inside the desktop host, which writes what is saved
   */
  constructor({ inHost = false, register = new ProofRegister() } = {}) {
    this.inHost = inHost;
    this.register = register;
  }

  /**
   * Keeps the proof in the register; a failure there is logged, never stops the save.
   * @returns {Promise<import('./proof-register.js').RegisterEntry|null>} the entry now kept (the
   *   proof merged into what the register held of the document), null when it was not kept
   */
  async keepProof(fileName, proof, recordId = null) {
    try {
      return await this.register.keep({
        proof: new Uint8Array(await proof.arrayBuffer()), recordId, fileName: fileName.replace(/\.ots$/i, ''),
      });
    } catch (failure) {
      console.warn(`Prova ${fileName} non conservata nel registro delle prove:`, failure);
      return null;
    }
  }

  /**
   * Puts a document's completed proof beside the document in place of the one there, through the
   * host (which keeps or replaces a proof of the same fingerprint whose attestations this one
   * holds), as saveEvidenceSet does.
   * @param {string} documentName
   * @param {string} fingerprint 64 lowercase hex digits
   * @param {Uint8Array} bytes the proof
   * @param {string|null} document a handle of the document
   * @returns {Promise<{fileName: string, beside: boolean, outcome?: 'written'|'replaced'|'kept',
   *   placeFailure?: import('../host/bridge.js').HostFailure}>} rejects when it was written nowhere
   */
  async saveCompletedProof(documentName, fingerprint, bytes, document = null) {
    const saved = await this.saveEvidenceSet(documentName, fingerprint, [{ kind: '.ots', bytes }], { document });
    const { fileName, outcome } = saved.files[0];
    return { fileName, beside: saved.beside, ...(outcome ? { outcome } : {}), ...(saved.placeFailure ? { placeFailure: saved.placeFailure } : {}) };
  }

  /**
   * Writes a document's evidence files as one set beside the document, through the host: the
   * document of the handle, or without one the document the host's journal last saw this
   * fingerprint's proof written beside. `proof`, the document's own proof, goes with the set so
   * that the set takes the number the proof beside the document has (kept there, or replaced by
   * this one when it holds more); it is never saved among the downloads again. Where the window
   * does not know where the document is (outside the host, or the host's `unknown-document`,
   * `document-lost`, `changed`), each file goes among the downloads as "{document name}{kind}",
   * and `placeFailure` says why.
   * @param {string} documentName
   * @param {string} fingerprint 64 lowercase hex digits
   * @param {import('../host/host-documents.js').EvidenceFile[]} files
   * @param {{document?: string|null, proof?: Uint8Array|null}} [beside]
   * @returns {Promise<{files: {kind: string, fileName: string, outcome?: 'written'|'replaced'|'kept'}[],
   *   beside: boolean, placeFailure?: import('../host/bridge.js').HostFailure}>} rejects when a file was
   *   written nowhere
   */
  async saveEvidenceSet(documentName, fingerprint, files, { document = null, proof = null } = {}) {
    let placeFailure;
    if (this.inHost) {
      const set = proof ? [{ kind: '.ots', bytes: proof }, ...files] : files;
      try {
        const saved = await saveEvidenceBeside(document ? { document } : {}, fingerprint, set);
        return { files: saved.files.filter((file) => files.some(({ kind }) => kind === file.kind)), beside: true };
      } catch (failure) {
        if (!DOCUMENT_PLACE_UNKNOWN.has(failure?.code)) throw failure;
        placeFailure = failure;
      }
    }
    const downloaded = [];
    for (const { kind, bytes } of files) {
      downloaded.push({ kind, fileName: await this.saveToDownloads(`${documentName}${kind}`, proofBlob(bytes)) });
    }
    return { files: downloaded, beside: false, ...(placeFailure ? { placeFailure } : {}) };
  }

  /**
   * Saves the blob among the user's downloads: written by the host, which answers the name it
   * used and rejects with its reason when the file is not on disk; outside the host handed to the
   * browser's downloads under the name asked.
   * @returns {Promise<string>}
   */
  async saveToDownloads(fileName, blob) {
    if (this.inHost) return saveDownload(fileName, blob);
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
