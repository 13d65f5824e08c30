// The service layer's public face, for the screens' modules.
export {
  API_BASE_URL, BLOCK_EXPLORER_URL, CALENDAR_URLS, PROGRAM_VERSION, readPreference, writePreference,
} from './settings.js';
export { ServiceApi } from './service/service-api.js';
export { ProofFileStore } from './proofs/proof-file-store.js';
export { fingerprintList, isHostDocument, sha256OfFile } from './host/fingerprint.js';
export {
  proofForRecord, proofOfFingerprint, proofsForEarlierRecords, proofsForNewRecords,
} from './proofs/proof-source.js';
export {
  hostAvailable, invokeHost, readableName, saveReportPdf,
} from './host/bridge.js';
export {
  chooseHostFolder, chooseHostFolderDocuments, documentsOfHostChoice, hostDocument, listHostFolder, takeHostChoice,
} from './host/folder-listing.js';
export { filesOfDrop } from './host/dropped-files.js';
export { isEvidenceFileName, onEvidenceLeftOut, withoutFolderEvidence } from './host/evidence-files.js';
export { bytesToHex } from './bytes.js';
export { parseDetachedProof } from './proofs/ots-codec.js';
export { upgradeProof } from './proofs/ots-upgrade.js';
export { checkProof } from './proofs/proof-check.js';
export { documentDigest } from './proofs/document-digest.js';
export { completePendingProofs } from './proofs/proof-completion.js';
export {
  TSA_MAX_REPLY, addAuthorityAnchor, authoritySettings, chooseAuthorityCertificate, onTimestampAuthorityChange,
  removeAuthorityAnchor, requestTimestamp, setAuthority, timestampAuthoritySet,
} from './tokens/timestamp-authority.js';
export {
  checkTimestampReply, evidenceBeside, journalAccepted, journalClose, journalUnfinished, saveEvidenceBeside,
  tsaTrustAnchors,
} from './host/host-documents.js';
export { RequestTimeoutError } from './http.js';
export { accountProblem, createTsaAccount } from './tokens/tsa-account.js';
