// Bitcoin block headers from Esplora-compatible block sources, to check proofs without the
// notarization service. A source is trusted for nothing: a header counts only once its double
// SHA-256 is the hash the source named for the height, that hash meets the target the header's
// own bits encode, those bits are no easier than the chain's floor for the height, and every
// configured source gives that same header.
import { BLOCK_CHAIN, BLOCK_EXPLORER_URL, CROSS_CHECK_BLOCK_EXPLORER_URLS } from './settings.js';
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
/** The header was given as asked but carries no proof of work the chain would accept. */
export class HeaderRefused extends Error {}
/** Two configured block sources gave different headers for the same height. */
export class SourcesDisagree extends Error {}

/** The target a header's compact `bits` encode, or null when they encode none (negative or zero). */
export function targetOfBits(bits) {
  const exponent = bits >>> 24;
  const mantissa = bits & 0x007fffff;
  if (bits & 0x00800000 || mantissa === 0) return null;
  const target = exponent <= 3
    ? BigInt(mantissa >>> (8 * (3 - exponent)))
    : BigInt(mantissa) << BigInt(8 * (exponent - 3));
  return target === 0n ? null : target;
}

// Bitcoin mainnet's highest target, that of the genesis block: no mainnet header has ever had an
// easier one.
const GENESIS_TARGET = targetOfBits(0x1d00ffff);

// The easiest target a mainnet header may have from each height on, as the genesis target
// divided by 2^k: a header at or above the height must show at least 2^k times the genesis
// work. The real difficulty at each of these heights was well above the floor (about 14,000
// at 100,000 against 2^10; 2.8 million at 200,000 against 2^18; 8 billion at 300,000 against
// 2^30; 160 billion at 400,000 against 2^34; 1.9 trillion at 500,000 against 2^38; 13 trillion
// at 600,000 against 2^40) and has never fallen anywhere near it since, so an honest header
// passes by a wide margin. A header made up on a laptop cannot reach 2^40 times the
// genesis work (some 2^72 hashes).
const BITCOIN_FLOORS = [
  [600000, 40], [500000, 38], [400000, 34], [300000, 30], [200000, 18], [100000, 10], [0, 0],
];

// The stand-in's simulated chain is mined at this trivial target (dev-service/chain.js); only
// builds pointed at the stand-in accept it.
export const STAND_IN_BITS = 0x207fffff;

/** The easiest target a header at `height` may have on the chain ('bitcoin' or 'stand-in'). */
export function floorTarget(height, chain) {
  if (chain === 'stand-in') return targetOfBits(STAND_IN_BITS);
  const [, k] = BITCOIN_FLOORS.find(([from]) => height >= from);
  return GENESIS_TARGET >> BigInt(k);
}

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
 * Refuses a header whose hash (a little-endian 256-bit number, as `hash` is written reversed)
 * is above the target its bits encode, or whose bits are easier than the chain allows there.
 * @throws {HeaderRefused}
 */
export function checkWork(bytes, hash, height, chain) {
  const bits = new DataView(bytes.buffer, bytes.byteOffset).getUint32(72, true);
  const target = targetOfBits(bits);
  if (target === null) throw new HeaderRefused('Intestazione con difficoltà non valida.');
  if (target > floorTarget(height, chain)) {
    throw new HeaderRefused(`Intestazione con difficoltà troppo bassa per il blocco ${height}.`);
  }
  if (BigInt(`0x${hash}`) > target) throw new HeaderRefused('Intestazione senza la prova di lavoro dichiarata.');
}

/**
 * The header of the block at `height` at one source: {height, hash, merkleRoot (header byte
 * order), time (Unix s)}.
 * @throws {UnknownBlock|BlockSourceFailure|HeaderRefused}
 */
export async function blockHeaderAt(height, base = BLOCK_EXPLORER_URL, chain = BLOCK_CHAIN) {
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
  checkWork(bytes, named.text, height, chain);
  const time = new DataView(bytes.buffer).getUint32(68, true);
  return { height, hash: named.text, merkleRoot: bytes.slice(36, 68), time };
}

/**
 * The lookup asked once per height for as long as it is kept: a proof naming the same block in
 * many attestations costs one request, and gets the same answer (or failure) for each.
 */
export function oncePerHeight(headerAt) {
  const asked = new Map();
  return (height) => {
    if (!asked.has(height)) asked.set(height, headerAt(height));
    return asked.get(height);
  };
}

/**
 * The header of the block at `height` as every source gives it; the sources must agree.
 * @throws {UnknownBlock|BlockSourceFailure|HeaderRefused|SourcesDisagree}
 */
export async function agreedHeaderAt(
  height,
  sources = [BLOCK_EXPLORER_URL, ...CROSS_CHECK_BLOCK_EXPLORER_URLS],
  chain = BLOCK_CHAIN,
) {
  const headers = await Promise.all(sources.map((base) => blockHeaderAt(height, base, chain)));
  if (headers.some(({ hash }) => hash !== headers[0].hash)) {
    throw new SourcesDisagree(`Le fonti dei blocchi danno intestazioni diverse per il blocco ${height}.`);
  }
  return headers[0];
}
