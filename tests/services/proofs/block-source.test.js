// Block headers are believed only for their proof of work: hostile headers served by block
// sources of the test's own making, each refused with its reason, so that a header made up for a
// proof at any height costs the real block's work; the sources that answer must agree, and one
// that does not answer is left out and said so; the stand-in's mined headers count under the
// stand-in's own rule only.
import { createHash } from 'node:crypto';
import {
  afterAll, afterEach, beforeAll, describe, expect, it,
} from 'vitest';
import { startStandIn } from '../stand-in.js';
import {
  BlockSourceFailure, HeaderRefused, SourcesDisagree, UnknownBlock, agreedHeaderAt, bitsAfterPeriods, blockHeaderAt,
} from '../../../frontend/src/services/proofs/block-source.js';
import { LAST_TABLED_PERIOD, PERIOD_BLOCKS, tabledBits } from '../../../frontend/src/services/proofs/bitcoin-periods.js';
import { checkProof } from '../../../frontend/src/services/proofs/proof-check.js';
import { serializeDetachedProof } from '../../../frontend/src/services/proofs/ots-codec.js';
import {
  blockSource, closeBlockSources, closedSource, hashOf, minedHeader,
} from '../block-sources.js';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
afterEach(closeBlockSources);

const EASY_BITS = 0x207fffff;
// The bits of block 840,000's period, and of the table's last period.
const BITS_840000 = tabledBits(Math.floor(840000 / PERIOD_BLOCKS));
const LAST_BITS = tabledBits(LAST_TABLED_PERIOD);
const FIRST_PAST_TABLE = (LAST_TABLED_PERIOD + 1) * PERIOD_BLOCKS;
// Block 931,456: a real header of the table's last period.
const REAL_LAST_PERIOD = Buffer.from('00000020f23ea983401c2ca5c3b2ea22037982bfcd9f82aa5ead010000000000000000008e53d6a40c6d09916dfb91'
  + 'ac0c0e52cad4d9543420ab241d6e430531a1149f4e95066069f2eb0117f423f669', 'hex');

/** A proof of `digest` whose one attestation names the block at `height`. */
function proofAt(digest, height) {
  return serializeDetachedProof({
    hashOp: 0x08, digest, timestamp: { attestations: [{ kind: 'bitcoin', height }], ops: [] },
  });
}

/** The first and last heights of the table's last period, each served the header given. */
const lastPeriodBounds = (first, last = first) => ({
  [LAST_TABLED_PERIOD * PERIOD_BLOCKS]: first, [FIRST_PAST_TABLE - 1]: last,
});

describe('a block header made up for a proof on the Bitcoin chain', () => {
  it.each([
    ['with easy bits, in a period of the table', () => ({ 840000: minedHeader({ bits: EASY_BITS }) }), 840000, /difficoltà diversa/],
    ['with the period\'s own bits but not their work', () => ({ 840000: minedHeader({ bits: BITS_840000, meets: false }) }), 840000,
      /prova di lavoro/],
    ['past the table, after made-up headers of the last period with easy bits',
      () => ({ ...lastPeriodBounds(minedHeader({ bits: EASY_BITS })), [FIRST_PAST_TABLE]: minedHeader({ bits: EASY_BITS }) }),
      FIRST_PAST_TABLE, /difficoltà diversa/],
    ['past the table, after made-up headers of the last period with its bits but not their work',
      () => ({ ...lastPeriodBounds(minedHeader({ bits: LAST_BITS, meets: false })), [FIRST_PAST_TABLE]: minedHeader({ bits: EASY_BITS }) }),
      FIRST_PAST_TABLE, /prova di lavoro/],
    // Real headers of the last period end it: the next period's bits follow from their times, and
    // the last period's own bits are no longer the chain's.
    ['past the table, with the last period\'s bits after its real headers',
      () => ({ ...lastPeriodBounds(REAL_LAST_PERIOD), [FIRST_PAST_TABLE + 5]: minedHeader({ bits: LAST_BITS, meets: false }) }),
      FIRST_PAST_TABLE + 5, /difficoltà diversa/],
  ])('is refused %s', async (_, made, height, reason) => {
    const { url } = await blockSource(made());
    const refusal = blockHeaderAt(height, url, 'bitcoin');
    await expect(refusal).rejects.toThrow(HeaderRefused);
    await expect(refusal).rejects.toThrow(reason);
  });

  it('carrying the document\'s digest does not confirm a proof of it', async () => {
    const digest = sha256(Buffer.from('documento inventato'));
    const { url } = await blockSource({ 840000: minedHeader({ merkleRoot: digest, bits: EASY_BITS }) });
    const check = await checkProof(proofAt(digest, 840000), digest.toString('hex'), (height) => agreedHeaderAt(height, [url], 'bitcoin'));
    expect(check.independent).toBe(false);
    expect(check.attestations).toEqual([expect.objectContaining({ kind: 'bitcoin', height: 840000, outcome: 'refused' })]);
  });

  it('past the table needs the last period\'s headers, asked once while the page lives', async () => {
    const source = await blockSource(lastPeriodBounds(REAL_LAST_PERIOD));
    await expect(blockHeaderAt(FIRST_PAST_TABLE, source.url, 'bitcoin')).rejects.toThrow(UnknownBlock);
    await expect(blockHeaderAt(FIRST_PAST_TABLE + 1, source.url, 'bitcoin')).rejects.toThrow(UnknownBlock);
    const bounds = Object.keys(lastPeriodBounds()).map(Number);
    expect(source.asked.filter((height) => bounds.includes(height))).toEqual(bounds);
  });
});

describe('the bits of a period past the table, by the retarget rule over checked headers', () => {
  // Real headers: blocks 931,456 and 932,662 of the table's last period (bits 0x1701ebf2), and
  // Bitcoin's genesis block, which carries the easiest bits the rule allows (0x1d00ffff).
  const REAL_932662 = Buffer.from('00600720d3467a0e99a5ac21dd64c3840a6615eee614e4f41778000000000000000000005a8ffd7358cd602'
    + '20c358ea3bf03ea6c45ff96c5c066fef3fe31bcc247c5dc7fa2b56b69f2eb011745ba8553', 'hex');
  const GENESIS = Buffer.from('0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e'
    + '67768f617fc81bc3888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c', 'hex');
  const headerOf = (bytes, height) => ({
    height, hash: hashOf(bytes), time: bytes.readUInt32LE(68), bits: bytes.readUInt32LE(72),
  });
  const TWO_WEEKS = 14 * 24 * 60 * 60;
  const easy = (time) => headerOf(minedHeader({ bits: EASY_BITS, time }), 7);

  // Expected bits worked out from Bitcoin Core's formula (target × span / two weeks, the span
  // held within a quarter and four times two weeks, the target at most the proof-of-work limit).
  it.each([
    ['the last period\'s real headers, 765,709 s apart: the target scaled by that span', LAST_BITS,
      () => [[headerOf(REAL_LAST_PERIOD, 931392), headerOf(REAL_932662, 933407)]], 0x1701376a],
    ['a period of easy headers, then one of headers at the limit 0 s apart: the limit, then a quarter of it', EASY_BITS,
      () => [[easy(1420070400), easy(1420070400 + TWO_WEEKS)], [headerOf(GENESIS, 2016), headerOf(GENESIS, 4031)]], 0x1c3fffc0],
  ])('follow from %s', (_, bits, bounds, next) => {
    expect(bitsAfterPeriods(bits, bounds())).toBe(next);
  });

  it.each([
    ['a header of the second period still carrying the first period\'s bits', () => [
      [easy(1420070400), easy(1420070400 + TWO_WEEKS)], [easy(1421280000), easy(1421280000 + TWO_WEEKS)],
    ], /difficoltà diversa da quella del blocco 7/],
    ['a last header with the period\'s bits but not their work', () => [
      [headerOf(REAL_LAST_PERIOD, 931392), headerOf(minedHeader({ bits: LAST_BITS, meets: false }), 933407)],
    ], /prova di lavoro/],
  ])('are refused after %s', (_, made, reason) => {
    const bounds = made();
    const refusal = () => bitsAfterPeriods(bounds[0][0].bits, bounds);
    expect(refusal).toThrow(HeaderRefused);
    expect(refusal).toThrow(reason);
  });
});

describe('several block sources', () => {
  const standInHeader = minedHeader({ bits: EASY_BITS });
  const otherHeader = minedHeader({ bits: EASY_BITS, time: 1420070401 });

  it('count a header when every one that answers gives it, and name those that answered', async () => {
    const [first, same] = await Promise.all([blockSource({ 7: standInHeader }), blockSource({ 7: standInHeader })]);
    const down = await closedSource();
    expect(await agreedHeaderAt(7, [first.url, same.url], 'stand-in')).toMatchObject({ hash: hashOf(standInHeader), sources: [first.url, same.url] });
    expect((await agreedHeaderAt(7, [down, same.url], 'stand-in')).sources).toEqual([same.url]);
    const unaware = await blockSource({});
    expect((await agreedHeaderAt(7, [first.url, unaware.url], 'stand-in')).sources).toEqual([first.url]);
    await expect(agreedHeaderAt(7, [down, unaware.url], 'stand-in')).rejects.toThrow(BlockSourceFailure);
    await expect(agreedHeaderAt(7, [unaware.url, down], 'stand-in')).rejects.toThrow(UnknownBlock);
  });

  it('that give different headers confirm nothing', async () => {
    const [first, different] = await Promise.all([blockSource({ 7: standInHeader }), blockSource({ 7: otherHeader })]);
    await expect(agreedHeaderAt(7, [first.url, different.url], 'stand-in')).rejects.toThrow(SourcesDisagree);
    const digest = sha256(Buffer.from('documento conteso'));
    const check = await checkProof(proofAt(digest, 7), null, (height) => agreedHeaderAt(height, [first.url, different.url], 'stand-in'));
    expect(check.attestations).toEqual([{ kind: 'bitcoin', height: 7, outcome: 'disagreement' }]);
  });
});

describe('a header on the stand-in\'s chain', () => {
  it.each([
    ['easier than the stand-in\'s bits', 0x2100ffff, true, /troppo bassa/],
    ['above its own target', EASY_BITS, false, /prova di lavoro/],
    ['with negative bits', 0x1d80ffff, false, /difficoltà non valida/],
  ])('is refused when %s', async (_, bits, meets, reason) => {
    const { url } = await blockSource({ 3: minedHeader({ bits, meets }) });
    await expect(blockHeaderAt(3, url, 'stand-in')).rejects.toThrow(reason);
  });
});

describe('the stand-in\'s mined header', () => {
  let standIn;
  beforeAll(async () => { standIn = await startStandIn(); });
  afterAll(() => standIn.close());

  it('is accepted under the stand-in\'s rule and refused as a Bitcoin header', async () => {
    await fetch(`${standIn.url}/calendar/a/digest`, { method: 'POST', body: sha256(Buffer.from('x')) });
    const block = await standIn.anchorCalendars();
    const base = `${standIn.url}/esplora/api`;
    expect(await blockHeaderAt(block.block_height, base, 'stand-in')).toMatchObject({ hash: block.block_hash, time: block.time });
    await expect(blockHeaderAt(block.block_height, base, 'bitcoin')).rejects.toThrow(HeaderRefused);
  });
});
