// What the page believes of a proof's Bitcoin attestations: only what it checked. A proof
// dropped on the verify screen or a calendar's answer may name any block; an attestation counts
// only once the block's header, accepted by the block source checks, has the attested message
// as its Merkle root. The rest are taken out before a proof is kept, so that a lie told once is
// not believed later and the pending attestations beside it are still asked.
import { attestationsOf } from './ots-codec.js';
import {
  BlockSourceFailure, HeaderRefused, SourcesDisagree, UnknownBlock, agreedHeaderAt, oncePerHeight,
} from './block-source.js';

const REFUSED = [HeaderRefused, SourcesDisagree, UnknownBlock];

// 'confirmed'; 'refused' when the block does not confirm it or its header failed the checks;
// 'unanswered' when no block source could be asked.
async function verdictOn(message, height, headerAt) {
  try {
    const { merkleRoot } = await headerAt(height);
    const same = merkleRoot.length === message.length && merkleRoot.every((byte, i) => byte === message[i]);
    return same ? 'confirmed' : 'refused';
  } catch (error) {
    if (error instanceof BlockSourceFailure) return 'unanswered';
    if (REFUSED.some((kind) => error instanceof kind)) return 'refused';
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
    const verdict = await verdictOn(found.message, found.attestation.height, headerOnce);
    checked.push({ ...found, confirmed: verdict === 'confirmed', unanswered: verdict === 'unanswered' });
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
