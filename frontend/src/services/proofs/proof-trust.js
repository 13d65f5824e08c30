// What the page believes of a proof's Bitcoin attestations: only what it checked. A proof
// dropped on the verify screen or a calendar's answer may name any block; an attestation counts
// only once the block's header, accepted by the block source checks, has the attested message
// as its Merkle root. The rest are taken out before a proof is kept, so that a lie told once is
// not believed later and the pending attestations beside it are still asked.
import { bytesToHex, sameBytes } from '../bytes.js';
import { attestationsOf } from './ots-codec.js';
import {
  BlockSourceFailure, HeaderRefused, SourcesDisagree, UnknownBlock, agreedHeaderAt, oncePerHeight,
} from './block-source.js';

/**
 * @typedef {{kind: 'bitcoin', height: number,
 *   outcome: 'confirmed'|'mismatch'|'unknown-block'|'unreachable'|'refused'|'disagreement',
 *   time?: number, hash?: string, merkleRoot?: string, sources?: string[], reason?: string}} CheckedBitcoin
 */

/**
 * The verdict of the block at `height` on an attestation of `message`: 'confirmed' when its
 * header, accepted by the block source checks, has the message as its Merkle root, 'mismatch'
 * when it has another, else why it could not be told ('unknown-block', 'unreachable' when no
 * block source could be asked, 'refused' with the check's reason, 'disagreement').
 * @returns {Promise<CheckedBitcoin>}
 */
export async function checkBitcoin(message, height, headerAt) {
  try {
    const header = await headerAt(height);
    const outcome = sameBytes(message, header.merkleRoot) ? 'confirmed' : 'mismatch';
    // The Merkle root as block explorers write it (reversed bytes), to be compared there.
    const merkleRoot = bytesToHex(Uint8Array.from(header.merkleRoot).reverse());
    return {
      kind: 'bitcoin', height, outcome, time: header.time, hash: header.hash, merkleRoot, sources: header.sources,
    };
  } catch (error) {
    if (error instanceof UnknownBlock) return { kind: 'bitcoin', height, outcome: 'unknown-block' };
    if (error instanceof BlockSourceFailure) return { kind: 'bitcoin', height, outcome: 'unreachable' };
    if (error instanceof HeaderRefused) return { kind: 'bitcoin', height, outcome: 'refused', reason: error.message };
    if (error instanceof SourcesDisagree) return { kind: 'bitcoin', height, outcome: 'disagreement' };
    throw error;
  }
}

/**
 * Each Bitcoin attestation of the timestamp (of `message`) with whether its block confirms it, and
 * whether no block source could be asked about it.
 * @returns {Promise<{node: object, attestation: object, confirmed: boolean, unanswered: boolean}[]>}
 */
export async function bitcoinAttestations(timestamp, message, headerAt = agreedHeaderAt) {
  const headerOnce = oncePerHeight(headerAt);
  const checked = [];
  for (const found of await attestationsOf(timestamp, message)) {
    if (found.attestation.kind !== 'bitcoin') continue;
    const { outcome } = await checkBitcoin(found.message, found.attestation.height, headerOnce);
    checked.push({ ...found, confirmed: outcome === 'confirmed', unanswered: outcome === 'unreachable' });
  }
  return checked;
}

/** Whether some Bitcoin attestation of the timestamp is confirmed by its block. */
export async function reachesBitcoin(timestamp, message, headerAt = agreedHeaderAt) {
  return (await bitcoinAttestations(timestamp, message, headerAt)).some(({ confirmed }) => confirmed);
}

// Takes out branches left without attestations; answers whether anything is left.
function pruned(node) {
  node.ops = node.ops.filter(({ next }) => pruned(next));
  return node.attestations.length > 0 || node.ops.length > 0;
}

/**
 * Takes the unconfirmed Bitcoin attestations out of the timestamp, in place. Answers how many
 * confirmed ones it holds, whether anything is left of it, and whether some were taken out only
 * because no block source could be asked.
 * @returns {Promise<{confirmed: number, empty: boolean, unanswered: boolean}>}
 */
export async function keepConfirmed(timestamp, message, headerAt = agreedHeaderAt) {
  let confirmed = 0;
  let unanswered = false;
  for (const found of await bitcoinAttestations(timestamp, message, headerAt)) {
    if (found.confirmed) confirmed += 1;
    else found.node.attestations.splice(found.node.attestations.indexOf(found.attestation), 1);
    unanswered ||= found.unanswered;
  }
  return { confirmed, empty: !pruned(timestamp), unanswered };
}
