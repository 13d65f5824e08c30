// Bitcoin block headers from Esplora-compatible block sources, to check proofs without the
// notarization service. A source is trusted for nothing: a header counts only once its double
// SHA-256 is the hash the source named for the height, every configured source that answers
// gives that same header, and it carries the chain's bits for its height exactly and meets them
// (bitcoin-periods.js), so that a header made up for a proof costs the real block's work.
import { BLOCK_CHAIN, BLOCK_EXPLORER_URL, CROSS_CHECK_BLOCK_EXPLORER_URLS } from '../settings.js';
import { fetchBounded } from '../http.js';
import { bytesToHex, hexToBytes } from '../bytes.js';
import { OP_SHA256, applyOp } from './ots-codec.js';
import {
  FIRST_ATTESTED_HEIGHT, LAST_TABLED_PERIOD, PERIOD_BLOCKS, nextPeriodBits, periodOf, tabledBits, targetOfBits,
} from './bitcoin-periods.js';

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

// The stand-in's simulated chain is mined at this trivial target (dev-service/chain.js); only
// builds pointed at the stand-in accept it, as the easiest target a header there may have.
export const STAND_IN_BITS = 0x207fffff;

const DEFAULT_SOURCES = [BLOCK_EXPLORER_URL, ...CROSS_CHECK_BLOCK_EXPLORER_URLS];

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
 * The header at `height` as one source gives it, its hash the one the source named for the height:
 * {height, hash, bits, time (Unix s), merkleRoot (header byte order)}. Its work is not judged here.
 * @throws {UnknownBlock|BlockSourceFailure}
 */
async function headerFrom(base, height) {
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
  const fields = new DataView(bytes.buffer);
  return {
    height, hash: named.text, merkleRoot: bytes.slice(36, 68), time: fields.getUint32(68, true), bits: fields.getUint32(72, true),
  };
}

/**
 * The header at `height` as the sources that answer give it, with those sources: a source that
 * cannot be reached or does not know the block yet is left out, but the ones that answer must agree.
 * @throws {UnknownBlock|BlockSourceFailure|SourcesDisagree} the first source's failure when none answers
 */
async function answeredHeaderAt(height, sources) {
  const answers = await Promise.allSettled(sources.map((base) => headerFrom(base, height)));
  const unexpected = answers.find(({ reason }) => reason && !(reason instanceof UnknownBlock || reason instanceof BlockSourceFailure));
  if (unexpected) throw unexpected.reason;
  const given = answers.flatMap((answer, i) => (answer.status === 'fulfilled' ? [[sources[i], answer.value]] : []));
  if (given.length === 0) throw answers[0].reason;
  const [[, header]] = given;
  if (given.some(([, other]) => other.hash !== header.hash)) {
    throw new SourcesDisagree(`Le fonti dei blocchi danno intestazioni diverse per il blocco ${height}.`);
  }
  return { ...header, sources: given.map(([base]) => base) };
}

// The first and last headers of a period past the table, asked once per set of sources and kept
// while the page lives: every later period's bits follow from them. A failed answer is asked again.
const boundaryAnswers = new Map();

function boundaryHeaderAt(height, sources) {
  const key = `${sources.join(' ')}#${height}`;
  if (!boundaryAnswers.has(key)) {
    const answer = answeredHeaderAt(height, sources);
    boundaryAnswers.set(key, answer);
    answer.catch(() => boundaryAnswers.delete(key));
  }
  return boundaryAnswers.get(key);
}

/** Refuses a header whose bits are not exactly `bits`, or whose hash is above their target. */
function checkCarries(header, bits) {
  if (header.bits !== bits) {
    throw new HeaderRefused(`Intestazione con una difficoltà diversa da quella del blocco ${header.height} sulla catena Bitcoin.`);
  }
  if (BigInt(`0x${header.hash}`) > targetOfBits(bits)) throw new HeaderRefused('Intestazione senza la prova di lavoro dichiarata.');
}

/**
 * The bits of a period on Bitcoin's main chain: from the table, or past it by the retarget rule
 * from the first and last headers of each period since, each of which must carry its own
 * period's bits and meet them.
 */
async function mainChainBits(period, sources) {
  if (period <= LAST_TABLED_PERIOD) return tabledBits(period);
  const since = Array.from({ length: period - LAST_TABLED_PERIOD }, (_, i) => LAST_TABLED_PERIOD + i);
  // Asked all at once: only the arithmetic below needs them in order.
  const bounds = await Promise.all(since.map((each) => Promise.all([
    boundaryHeaderAt(each * PERIOD_BLOCKS, sources), boundaryHeaderAt(each * PERIOD_BLOCKS + PERIOD_BLOCKS - 1, sources),
  ])));
  return bitsAfterPeriods(tabledBits(LAST_TABLED_PERIOD), bounds);
}

/**
 * The bits that follow by the retarget rule from a period with `bits`: `bounds` holds the first
 * and last headers of that period and of each one after it, in order, and each header must carry
 * its own period's bits and meet them.
 * @param {number} bits
 * @param {[{height: number, hash: string, bits: number, time: number}, {height: number, hash: string,
 *   bits: number, time: number}][]} bounds
 * @throws {HeaderRefused}
 */
export function bitsAfterPeriods(bits, bounds) {
  let next = bits;
  for (const [first, last] of bounds) {
    checkCarries(first, next);
    checkCarries(last, next);
    next = nextPeriodBits(next, first.time, last.time);
  }
  return next;
}

/** Refuses a stand-in header easier than the stand-in's chain, or without the work its bits claim. */
function checkStandInWork(header) {
  const target = targetOfBits(header.bits);
  if (target === null) throw new HeaderRefused('Intestazione con difficoltà non valida.');
  if (target > targetOfBits(STAND_IN_BITS)) {
    throw new HeaderRefused(`Intestazione con difficoltà troppo bassa per il blocco ${header.height}.`);
  }
  if (BigInt(`0x${header.hash}`) > target) throw new HeaderRefused('Intestazione senza la prova di lavoro dichiarata.');
}

/**
 * The header of the block at `height` ('bitcoin' or 'stand-in' chain) as the sources that answer
 * give it: {height, hash, merkleRoot (header byte order), time (Unix s), sources (those that
 * answered)}. On Bitcoin a height before the first OpenTimestamps proof is refused unasked.
 * @throws {UnknownBlock|BlockSourceFailure|HeaderRefused|SourcesDisagree}
 */
export async function agreedHeaderAt(height, sources = DEFAULT_SOURCES, chain = BLOCK_CHAIN) {
  if (chain === 'stand-in') {
    const header = await answeredHeaderAt(height, sources);
    checkStandInWork(header);
    return header;
  }
  if (height < FIRST_ATTESTED_HEIGHT) {
    throw new HeaderRefused(`Il blocco ${height} è anteriore alla prima prova OpenTimestamps (blocco ${FIRST_ATTESTED_HEIGHT}): `
      + 'nessuna prova reale vi è ancorata.');
  }
  const [header, bits] = await Promise.all([answeredHeaderAt(height, sources), mainChainBits(periodOf(height), sources)]);
  checkCarries(header, bits);
  return header;
}

/** The header of the block at `height` at one source, judged as agreedHeaderAt does. */
export function blockHeaderAt(height, base = BLOCK_EXPLORER_URL, chain = BLOCK_CHAIN) {
  return agreedHeaderAt(height, [base], chain);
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
