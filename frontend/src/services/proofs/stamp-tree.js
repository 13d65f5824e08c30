// Many documents stamped with one calendar request, as the reference OpenTimestamps client stamps
// several files: a calendar is a network round trip away, and a practice's batch holds hundreds
// of documents. Each fingerprint gets a random nonce of its own before it enters the tree, so a
// calendar never sees a document's fingerprint, and one document's proof (its path to the root)
// shows nothing of the others but hashes. Every document still gets its own standard proof.
import { calendarTimestampOf, proofBlob } from './calendars.js';
import { hexToBytes } from '../bytes.js';
import { OP_APPEND, OP_PREPEND, OP_SHA256, applyOp, serializeDetachedProof } from './ots-codec.js';

const NONCE_BYTES = 16;
const SHA256 = { tag: OP_SHA256 };

/**
 * @typedef {object} TreeNode
 * @property {Uint8Array} message  what the node commits to
 * @property {number[]} leaves     the documents under it, by their index in the chunk
 */

/**
 * Stamps the fingerprints at the calendars with one request for all of them; answers a proof
 * file of each, in the same order. Fails as the calendars' stamping fails.
 * @param {string[]} fingerprints 64 hexadecimal digits each
 * @returns {Promise<Blob[]>}
 */
export async function stampFingerprints(fingerprints) {
  const digests = fingerprints.map((fingerprint) => hexToBytes(fingerprint));
  // The operations that take each document's digest to the root, filled in as the tree grows.
  const paths = digests.map(() => []);
  const leaves = await Promise.all(digests.map((digest, index) => leafOf(digest, paths[index], index)));
  const root = await rootOf(leaves, paths);
  const calendarPart = await calendarTimestampOf(root.message);
  return digests.map((digest, index) => proofBlob(serializeDetachedProof({
    hashOp: OP_SHA256, digest, timestamp: chainOf(paths[index], calendarPart),
  })));
}

/** The leaf of a document: its digest with a fresh nonce appended, hashed. */
async function leafOf(digest, path, index) {
  const nonce = crypto.getRandomValues(new Uint8Array(NONCE_BYTES));
  const append = { tag: OP_APPEND, arg: nonce };
  path.push(append, SHA256);
  return { message: await applyOp(SHA256, await applyOp(append, digest)), leaves: [index] };
}

/** Pairs the nodes level by level (an odd one goes up as it is) until one is left. */
async function rootOf(leaves, paths) {
  let level = leaves;
  while (level.length > 1) {
    const next = [];
    for (let i = 0; i + 1 < level.length; i += 2) next.push(await joined(level[i], level[i + 1], paths));
    if (level.length % 2 === 1) next.push(level[level.length - 1]);
    level = next;
  }
  return level[0];
}

/** The parent of two nodes, sha256(left ‖ right); every leaf below learns its step up. */
async function joined(left, right, paths) {
  const appendRight = { tag: OP_APPEND, arg: right.message };
  for (const leaf of left.leaves) paths[leaf].push(appendRight, SHA256);
  for (const leaf of right.leaves) paths[leaf].push({ tag: OP_PREPEND, arg: left.message }, SHA256);
  return { message: await applyOp(SHA256, await applyOp(appendRight, left.message)), leaves: [...left.leaves, ...right.leaves] };
}

/** The timestamp that takes the operations in order, then goes on as `rest`. */
function chainOf(operations, rest) {
  return operations.reduceRight((next, op) => ({ attestations: [], ops: [{ op, next }] }), rest);
}
