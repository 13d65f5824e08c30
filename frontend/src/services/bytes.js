// Byte helpers every group of the service layer shares: hexadecimal, comparison, the proof
// file's header, and hashing a file as a stream.

/** Every detached OpenTimestamps proof file starts with these bytes. */
export const PROOF_MAGIC = hexToBytes('004f70656e54696d657374616d7073000050726f6f6600bf89e2e884e89294');

// Longest stretch of hashing before the page's other work gets a turn.
const YIELD_AFTER_MS = 50;

export function hexToBytes(hex) {
  const bytes = new Uint8Array(hex.length >> 1);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

export function bytesToHex(bytes) {
  let hex = '';
  for (const byte of bytes) hex += byte.toString(16).padStart(2, '0');
  return hex;
}

export function sameBytes(a, b) {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

function nextTask() {
  return new Promise((resolve) => { setTimeout(resolve, 0); });
}

/**
 * The blob's digest in lowercase hexadecimal, read as a stream so that a document of any size is
 * hashed in bounded memory, giving the page's other work a turn now and then.
 * @param {Blob} blob
 * @param {() => Promise<import('hash-wasm').IHasher>} createHasher one of hash-wasm's `create…`
 * @returns {Promise<string>}
 */
export async function streamDigest(blob, createHasher) {
  const hasher = await createHasher();
  hasher.init();
  const reader = blob.stream().getReader();
  let lastYield = performance.now();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    hasher.update(value);
    if (performance.now() - lastYield > YIELD_AFTER_MS) {
      await nextTask();
      lastYield = performance.now();
    }
  }
  return hasher.digest('hex');
}
