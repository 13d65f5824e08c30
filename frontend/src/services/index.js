// The service layer's public face, for the screens' modules.
export {
  API_BASE_URL, BLOCK_EXPLORER_URL, CALENDAR_URLS, PROGRAM_VERSION, readPreference, writePreference,
} from './settings.js';
export { ServiceApi } from './service-api.js';
export { ProofFileStore } from './proof-file-store.js';
export { fingerprintList, isHostDocument, sha256OfFile } from './fingerprint.js';
export {
  proofForRecord, proofOfFingerprint, proofsForEarlierRecords, proofsForNewRecords,
} from './proof-source.js';
export {
  hostAvailable, invokeHost, readableName, saveReportPdf,
} from './bridge.js';
export {
  chooseHostFolder, chooseHostFolderDocuments, documentsOfHostChoice, hostDocument, listHostFolder, takeHostChoice,
} from './folder-listing.js';
export { filesOfDrop } from './dropped-files.js';
export { isEvidenceFileName, onEvidenceLeftOut, withoutFolderEvidence } from './evidence-files.js';
export { bytesToHex, parseDetachedProof } from './ots-codec.js';
export { upgradeProof } from './ots-upgrade.js';
export { checkProof } from './proof-check.js';
export { documentDigest } from './document-digest.js';
export { completePendingProofs } from './proof-completion.js';
export { stampFingerprints } from './stamp-tree.js';
export {
  TSA_MAX_REPLY, addAuthorityAnchor, authoritySettings, chooseAuthorityCertificate, onTimestampAuthorityChange,
  removeAuthorityAnchor, requestTimestamp, setAuthority, timestampAuthoritySet,
} from './timestamp-authority.js';
export {
  checkTimestampReply, evidenceBeside, journalAccepted, journalClose, journalUnfinished, saveEvidenceBeside,
  tsaTrustAnchors,
} from './host-documents.js';
export { RequestTimeoutError } from './http.js';
export { accountProblem, createTsaAccount } from './tsa-account.js';
