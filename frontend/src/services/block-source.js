// Bitcoin block headers from an Esplora-compatible block source, to check proofs without
// the notarization service. Only the header is trusted, and only once its double SHA-256
// is the hash the source named for the height.
import { BLOCK_EXPLORER_URL } from './settings.js';
import { fetchBounded } from './http.js';
import { OP_SHA256, applyOp, bytesToHex, hexToBytes } from './ots-codec.js';

const DEADLINE_MS = 8000;
const MAX_ANSWER = 1024;
const HASH_TEXT = /^[0-9a-f]{64}$/;
const HEADER_TEXT = /^[0-9a-f]{160}$/;

/** The source has no block at that height. */
export class UnknownBlock extends Error {}
/** The source could not be reached or gave an answer that cannot be used. */
export class BlockSourceFailure extends Error {}

async function textAt(url) {
  let reply;
  try {
    reply = await fetchBounded(url, {
      credentials: 'omit', redirect: 'error', deadlineMs: DEADLINE_MS, maxBytes: MAX_ANSWER,
    });
  } catch (error) {
    throw new BlockSourceFailure(error.message);
  }
  const text = reply.text().trim().toLowerCase();
  return { status: reply.status, text };
}

/**
 * The header of the block at `height`: {height, hash, merkleRoot (header byte order), time (Unix s)}.
 * @throws {UnknownBlock|BlockSourceFailure}
 */
export async function blockHeaderAt(height, base = BLOCK_EXPLORER_URL) {
  const root = base.replace(/\/+$/, '');
  const named = await textAt(`${root}/block-height/${height}`);
  if (named.status === 404) throw new UnknownBlock(`Blocco ${height} sconosciuto alla fonte.`);
  if (named.status !== 200 || !HASH_TEXT.test(named.text)) throw new BlockSourceFailure('Risposta non valida della fonte dei blocchi.');
  const header = await textAt(`${root}/block/${named.text}/header`);
  if (header.status !== 200 || !HEADER_TEXT.test(header.text)) throw new BlockSourceFailure('Intestazione di blocco non valida.');
  const bytes = hexToBytes(header.text);
  const sha256 = (message) => applyOp({ tag: OP_SHA256 }, message);
  // Block hashes are written in reverse byte order of the digest.
  if (bytesToHex((await sha256(await sha256(bytes))).reverse()) !== named.text) {
    throw new BlockSourceFailure('L\'intestazione ricevuta non è quella del blocco indicato.');
  }
  const time = new DataView(bytes.buffer).getUint32(68, true);
  return { height, hash: named.text, merkleRoot: bytes.slice(36, 68), time };
}
