// The desktop host: its commands, the documents and folders the user chose in the window, and
// their fingerprints (the page's own Files are hashed in the page where there is no host).
export { fingerprintList, isHostDocument, sha256OfFile } from './fingerprint.js';
export {
  hostAvailable, hostTextOf, invokeHost, readableName, saveReportPdf,
} from './bridge.js';
export {
  chooseHostFolder, hostDocument, listHostFolder, takeHostChoice, walkChosenHostFolder, walkHostChoiceTaken,
} from './folder-listing.js';
export { filesOfDrop } from './dropped-files.js';
export { isEvidenceFileName, onEvidenceLeftOut, withoutFolderEvidence } from './evidence-files.js';
export {
  checkTimestampReply, evidenceBeside, journalAccepted, journalClose, journalUnfinished, saveEvidenceBeside,
  tsaTrustAnchors,
} from './host-documents.js';
