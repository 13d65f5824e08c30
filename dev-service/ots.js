// OpenTimestamps serialization: just the pieces this stand-in emits.
import { createHash, createHmac, randomBytes } from 'node:crypto';

export const DETACHED_MAGIC = Buffer.from('004f70656e54696d657374616d7073000050726f6f6600bf89e2e884e89294', 'hex');
const VERSION = 0x01;
const OP_SHA256 = 0x08;
const OP_APPEND = 0xf0;
const OP_PREPEND = 0xf1;
const ATTESTATION = 0x00;
const PENDING_TAG = Buffer.from('83dfe30d2ef90c8e', 'hex');
const BITCOIN_TAG = Buffer.from('0588960d73d71901', 'hex');

export function varuint(value) {
  const out = [];
  let rest = value;
  do {
    let byte = rest & 0x7f;
    rest = Math.floor(rest / 128);
    if (rest > 0) byte |= 0x80;
    out.push(byte);
  } while (rest > 0);
  return Buffer.from(out);
}

export function varbytes(bytes) {
  return Buffer.concat([varuint(bytes.length), bytes]);
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest();

function timeBytes(unixSeconds) {
  const out = Buffer.alloc(4);
  out.writeUInt32BE(unixSeconds >>> 0);
  return out;
}

// The operations a calendar applies to a submitted message, as real calendars
// do: a nonce hides the message, the time and a MAC bind it to this server.
// Returns the serialized operations (without attestation) and the commitment
// they lead to, which the calendar later puts into a block.
export function calendarOps(message, secret, unixSeconds = Math.floor(Date.now() / 1000)) {
  const nonce = randomBytes(16);
  const time = timeBytes(unixSeconds);
  const stamped = Buffer.concat([time, sha256(Buffer.concat([message, nonce]))]);
  const mac = createHmac('sha256', secret).update(stamped).digest().subarray(0, 8);
  const ops = Buffer.concat([
    Buffer.from([OP_APPEND]), varbytes(nonce), Buffer.from([OP_SHA256]),
    Buffer.from([OP_PREPEND]), varbytes(time),
    Buffer.from([OP_APPEND]), varbytes(mac),
  ]);
  return { ops, commitment: Buffer.concat([stamped, mac]) };
}

export function pendingAttestation(calendarUri) {
  return Buffer.concat([Buffer.from([ATTESTATION]), PENDING_TAG, varbytes(varbytes(Buffer.from(calendarUri, 'ascii')))]);
}

export function bitcoinAttestation(blockHeight) {
  return Buffer.concat([Buffer.from([ATTESTATION]), BITCOIN_TAG, varbytes(varuint(blockHeight))]);
}

/**
 * A Merkle tree over commitments of any length: each leaf is the SHA-256 of its
 * commitment, each pair is joined by SHA-256 of left ‖ right, and an unpaired node
 * moves up unchanged. Answers the 32-byte root and, per commitment, the serialized
 * operations from the commitment to the root.
 */
export function merkleTree(commitments) {
  const paths = commitments.map(() => [Buffer.from([OP_SHA256])]);
  let level = commitments.map((commitment, i) => ({ digest: sha256(commitment), leaves: [i] }));
  while (level.length > 1) {
    const next = [];
    for (let i = 0; i < level.length; i += 2) {
      const [left, right] = [level[i], level[i + 1]];
      if (!right) {
        next.push(left);
        continue;
      }
      for (const leaf of left.leaves) paths[leaf].push(Buffer.from([OP_APPEND]), varbytes(right.digest), Buffer.from([OP_SHA256]));
      for (const leaf of right.leaves) paths[leaf].push(Buffer.from([OP_PREPEND]), varbytes(left.digest), Buffer.from([OP_SHA256]));
      next.push({ digest: sha256(Buffer.concat([left.digest, right.digest])), leaves: [...left.leaves, ...right.leaves] });
    }
    level = next;
  }
  return { root: level[0].digest, paths: paths.map((ops) => Buffer.concat(ops)) };
}

export function detachedProof(digest, timestamp) {
  return Buffer.concat([DETACHED_MAGIC, Buffer.from([VERSION, OP_SHA256]), digest, timestamp]);
}
