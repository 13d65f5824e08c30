// SHA-256 fingerprints of documents, computed inside the page. Small files are
// digested in one call; larger ones are read as a stream and hashed piece by
// piece, so any size works in bounded memory (whole-file reads fail at 2 GiB
// and need the file's size twice over).
import { createSHA256 } from 'hash-wasm';

const WHOLE_FILE_LIMIT = 32 * 1024 * 1024;
// Longest stretch of hashing before the page's other work gets a turn.
const YIELD_AFTER_MS = 50;

function toHex(bytes) {
  let hex = '';
  for (const byte of bytes) hex += byte.toString(16).padStart(2, '0');
  return hex;
}

function nextTask() {
  return new Promise((resolve) => { setTimeout(resolve, 0); });
}

async function digestWhole(file) {
  const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
  return toHex(new Uint8Array(digest));
}

async function digestStream(file) {
  const hasher = await createSHA256();
  hasher.init();
  const reader = file.stream().getReader();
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

/**
 * The file's SHA-256 fingerprint: 64 lowercase hexadecimal digits. Fails with
 * the reader's error when the file cannot be read.
 * @param {Blob} file a picked, dropped or explorer-chosen file
 * @returns {Promise<string>}
 */
export async function sha256OfFile(file) {
  return file.size <= WHOLE_FILE_LIMIT ? digestWhole(file) : digestStream(file);
}
