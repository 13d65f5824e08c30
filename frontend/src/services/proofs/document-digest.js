// A document's digest with the algorithm its proof names. Proofs made by this program name
// SHA-256, the document's fingerprint; an OpenTimestamps client may have made one with SHA-1 or
// RIPEMD-160, which the reference client still verifies, so the document is hashed again with
// that algorithm. Read as a stream: a document of any size is hashed in bounded memory.
import { createRIPEMD160, createSHA1, createSHA256 } from 'hash-wasm';
import { streamDigest } from '../bytes.js';

const ALGORITHMS = {
  0x02: { name: 'SHA-1', create: createSHA1 },
  0x03: { name: 'RIPEMD-160', create: createRIPEMD160 },
  0x08: { name: 'SHA-256', create: createSHA256 },
};

/** The name of a proof's document hash operation, as shown to the user. */
export function digestName(hashOp) {
  return ALGORITHMS[hashOp].name;
}

/**
 * The file's digest with the proof's document hash operation, in lowercase hexadecimal.
 * @param {Blob} file
 * @returns {Promise<string>}
 */
export function documentDigest(file, hashOp) {
  return streamDigest(file, ALGORITHMS[hashOp].create);
}
