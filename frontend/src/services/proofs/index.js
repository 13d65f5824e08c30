// OpenTimestamps proofs: got from the service or the calendars, completed, checked and kept.
export { ProofFileStore } from './proof-file-store.js';
export {
  proofForRecord, proofOfFingerprint, proofsForEarlierRecords, proofsForNewRecords,
} from './proof-source.js';
export { checkProof } from './proof-check.js';
export {
  READ_FAILURES_SHOWN, checkProofSide, checkTokenSide, documentFingerprint, documentNameOf, readSides, sidesOf,
} from './evidence-check.js';
export { completePendingProofs } from './proof-completion.js';
export { stampFingerprints } from './stamp-tree.js';
