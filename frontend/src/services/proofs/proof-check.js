// Checking a proof without the notarization service: whether it commits to the document,
// and, for each Bitcoin attestation, whether the message it reaches is the Merkle root in
// that block's header at the block source.
import { digestName } from './document-digest.js';
import { bytesToHex, hexToBytes, sameBytes } from '../bytes.js';
import { attestationsOf, parseDetachedProof } from './ots-codec.js';
import { agreedHeaderAt, oncePerHeight } from './block-source.js';
import { checkBitcoin } from './proof-trust.js';

/**
 * @typedef {{kind: 'pending', uri: string}
 *   | import('./proof-trust.js').CheckedBitcoin
 *   | {kind: 'unknown', tag: string}} CheckedAttestation
 * @typedef {{digest: string, algorithm: string, commits: boolean|null,
 *   attestations: CheckedAttestation[], independent: boolean}} ProofCheck
 */

async function checkAttestation({ message, attestation }, headerAt) {
  if (attestation.kind === 'pending') return { kind: 'pending', uri: attestation.uri };
  if (attestation.kind === 'unknown') return { kind: 'unknown', tag: attestation.tag };
  return checkBitcoin(message, attestation.height, headerAt);
}

/**
 * Checks the proof (bytes of a ".ots") against the document's digest with the algorithm the
 * proof names (see documentDigest), or on its own when `documentHash` is null. A proof for
 * another document has its attestations unchecked. Throws OtsFormatError for a damaged proof.
 * @returns {Promise<ProofCheck>}
 */
export async function checkProof(bytes, documentHash, headerAt = agreedHeaderAt) {
  return checkParsedProof(parseDetachedProof(bytes), documentHash, oncePerHeight(headerAt));
}

/**
 * checkProof's work on a proof already read (parseDetachedProof), with `headerAt` as it is: the
 * caller that completed the proof with it passes it on, its answers kept.
 * @returns {Promise<ProofCheck>}
 */
export async function checkParsedProof(proof, documentHash, headerAt) {
  const digest = bytesToHex(proof.digest);
  const algorithm = digestName(proof.hashOp);
  const commits = documentHash === null ? null : sameBytes(proof.digest, hexToBytes(documentHash.toLowerCase()));
  if (commits === false) return { digest, algorithm, commits, attestations: [], independent: false };
  const attestations = [];
  for (const found of await attestationsOf(proof.timestamp, proof.digest)) {
    attestations.push(await checkAttestation(found, headerAt));
  }
  const independent = attestations.some((a) => a.kind === 'bitcoin' && a.outcome === 'confirmed');
  return { digest, algorithm, commits, attestations, independent };
}
