// OpenTimestamps proofs: got from the service or the calendars, completed, checked and kept.
export { ProofFileStore } from './proof-file-store.js';
export {
  proofForRecord, proofOfFingerprint, proofsForEarlierRecords, proofsForNewRecords,
} from './proof-source.js';
export { parseDetachedProof } from './ots-codec.js';
export { upgradeProof } from './ots-upgrade.js';
export { checkProof } from './proof-check.js';
export { documentDigest } from './document-digest.js';
export { completePendingProofs } from './proof-completion.js';
export { stampFingerprints } from './stamp-tree.js';
