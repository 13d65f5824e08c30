// What the page believes of a proof's Bitcoin attestations: only what it checked. A proof
// dropped on the verify screen or a calendar's answer may name any block; an attestation counts
// only once the block's header, accepted by the block source checks, has the attested message
// as its Merkle root. The rest are taken out before a proof is kept, so that a lie told once is
// not believed later and the pending attestations beside it are still asked.
import { attestationsOf } from './ots-codec.js';
import {
  BlockSourceFailure, HeaderRefused, SourcesDisagree, UnknownBlock, agreedHeaderAt,
} from './block-source.js';

const UNCONFIRMED = [BlockSourceFailure, HeaderRefused, SourcesDisagree, UnknownBlock];

async function confirms(message, height, headerAt) {
  try {
    const { merkleRoot } = await headerAt(height);
    return merkleRoot.length === message.length && merkleRoot.every((byte, i) => byte === message[i]);
  } catch (error) {
    if (UNCONFIRMED.some((kind) => error instanceof kind)) return false;
    throw error;
  }
}

/**
 * Each Bitcoin attestation of the timestamp (of `message`) with whether its block confirms it.
 * @returns {Promise<{node: object, attestation: object, confirmed: boolean}[]>}
 */
export async function bitcoinAttestations(timestamp, message, headerAt = agreedHeaderAt) {
  const checked = [];
  for (const found of await attestationsOf(timestamp, message)) {
    if (found.attestation.kind !== 'bitcoin') continue;
    checked.push({ ...found, confirmed: await confirms(found.message, found.attestation.height, headerAt) });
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
 * confirmed ones it holds and whether anything is left of it.
 * @returns {Promise<{confirmed: number, empty: boolean}>}
 */
export async function keepConfirmed(timestamp, message, headerAt = agreedHeaderAt) {
  let confirmed = 0;
  for (const { node, attestation, confirmed: holds } of await bitcoinAttestations(timestamp, message, headerAt)) {
    if (holds) confirmed += 1;
    else node.attestations.splice(node.attestations.indexOf(attestation), 1);
  }
  return { confirmed, empty: !pruned(timestamp) };
}
