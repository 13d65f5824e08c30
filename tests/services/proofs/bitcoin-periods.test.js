// The built-in table of Bitcoin's retarget periods held against real headers of the main chain,
// among them the block of the OpenTimestamps client's example proof, and the retarget rule that
// carries the table on held against Bitcoin Core's cases, taken from real blocks.
import { afterEach, describe, expect, it } from 'vitest';
import {
  FIRST_ATTESTED_HEIGHT, LAST_TABLED_PERIOD, PERIOD_BLOCKS, nextPeriodBits, periodOf, tabledBits, targetOfBits,
} from '../../../frontend/src/services/proofs/bitcoin-periods.js';
import { HeaderRefused, blockHeaderAt } from '../../../frontend/src/services/proofs/block-source.js';
import { blockSource, closeBlockSources, hashOf } from '../block-sources.js';

afterEach(closeBlockSources);

// Real main-chain headers, as block explorers serve them (GET /block/{hash}/header), with their
// block hashes: 358,391 is the block of the OpenTimestamps client's examples/hello-world.txt.ots.
const REAL_HEADERS = [
  [358391, '000000000000000003e892881a8cdcdc117c06d444057c98b6f04a9ee75a2319', 1432827678,
    '02000000b96394585a281b7e5f438fd1c9ed492645a1fd61cb3802040000000000000000007ee445d23ad061af4a36b809501fab1ac4f2d7e7a739817dd0cbb7ec661b8a1e376755f58616186272def6'],
  [794143, '0000000000000000000293bf6e86820d867cc4ca13cd98326af85bb3bebab9ac', 1686638166,
    '000080200e102b98a160f4416c8ff0198db9b177523525c9de8a000000000000000000003b9b941003024e1afa90199732fdb1366a122ab0a5cacd3f7bcb8cb8815a811b560e8864697e051767c0c9fd'],
  [840000, '0000000000000000000320283a032748cef8227873ff4872689bf23f1cda83a5', 1713571767,
    '00e05f2aab948491071265ad552351d0ad625745668da54b0172010000000000000000004f89a5d73bd4d4887f25981fe81892ccafda10c27f52d6f3dd28183a7c411b03b7072366194203177d9863ea'],
  [931456, '00000000000000000001515fec5fd8ca8651806695d20c5f700e48922e6a7144', 1767900821,
    '00000020f23ea983401c2ca5c3b2ea22037982bfcd9f82aa5ead010000000000000000008e53d6a40c6d09916dfb91ac0c0e52cad4d9543420ab241d6e430531a1149f4e95066069f2eb0117f423f669'],
  [932662, '0000000000000000000004fe7503727513a5a4b28db703b6496d4bb600f5495f', 1768666530,
    '00600720d3467a0e99a5ac21dd64c3840a6615eee614e4f41778000000000000000000005a8ffd7358cd60220c358ea3bf03ea6c45ff96c5c066fef3fe31bcc247c5dc7fa2b56b69f2eb011745ba8553'],
].map(([height, hash, time, hex]) => ({
  height, hash, time, bytes: Buffer.from(hex, 'hex'),
}));

describe('the table of retarget periods', () => {
  it.each(REAL_HEADERS)('holds the bits of the real header at $height, which its hash meets', ({ height, hash, bytes }) => {
    expect(hashOf(bytes)).toBe(hash);
    const bits = bytes.readUInt32LE(72);
    expect(tabledBits(periodOf(height))).toBe(bits);
    expect(BigInt(`0x${hash}`) <= targetOfBits(bits)).toBe(true);
  });

  it('runs from the period of the first OpenTimestamps proof to the last header above, changing at most four times a period', () => {
    expect(tabledBits(periodOf(FIRST_ATTESTED_HEIGHT) - 1)).toBeNull();
    expect(LAST_TABLED_PERIOD).toBe(periodOf(932662));
    for (let period = periodOf(FIRST_ATTESTED_HEIGHT) + 1; period <= LAST_TABLED_PERIOD; period += 1) {
      const ratio = Number((targetOfBits(tabledBits(period)) * 1000n) / targetOfBits(tabledBits(period - 1))) / 1000;
      expect(ratio).toBeGreaterThanOrEqual(0.25);
      expect(ratio).toBeLessThanOrEqual(4);
    }
  });

  it('lets a real header count at its own height, with its time, and nowhere in another period', async () => {
    const byHeight = Object.fromEntries(REAL_HEADERS.map(({ height, bytes }) => [height, bytes]));
    // Each header also served one period further on, where the chain's bits are another's.
    for (const { height, bytes } of REAL_HEADERS) byHeight[height - PERIOD_BLOCKS] = bytes;
    const { url } = await blockSource(byHeight);
    for (const { height, hash, time } of REAL_HEADERS) {
      expect(await blockHeaderAt(height, url, 'bitcoin')).toMatchObject({ height, hash, time, sources: [url] });
      const elsewhere = height - PERIOD_BLOCKS;
      if (elsewhere < FIRST_ATTESTED_HEIGHT) continue;
      await expect(blockHeaderAt(elsewhere, url, 'bitcoin')).rejects.toThrow(/difficoltà diversa/);
    }
  });
});

describe('the retarget rule', () => {
  // Bitcoin Core's src/test/pow_tests.cpp: the last block of a period and its first block's time.
  it.each([
    ['no limit applying (blocks 30,240 to 32,255)', 0x1d00ffff, 1261130161, 1262152739, 0x1d00d86a],
    ['the easiest target allowed (blocks 0 to 2,015)', 0x1d00ffff, 1231006505, 1233061996, 0x1d00ffff],
    ['the steepest rise in difficulty (blocks 66,528 to 68,543)', 0x1c05a3f4, 1279008237, 1279297671, 0x1c0168fd],
    ['the steepest fall in difficulty (a period of 70 days ending at block 46,367)', 0x1c387f6f, 1263163443, 1269211443, 0x1d00e1fd],
  ])('gives the next bits with %s', (_, bits, firstTime, lastTime, next) => {
    expect(nextPeriodBits(bits, firstTime, lastTime)).toBe(next);
  });
});

describe('a height before the first OpenTimestamps proof', () => {
  // Bitcoin's genesis header: real work, but at a height no real proof names.
  const GENESIS = Buffer.from('0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e'
    + '67768f617fc81bc3888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c', 'hex');

  it.each([0, FIRST_ATTESTED_HEIGHT - 1])('(%i) is refused without asking the block source', async (height) => {
    const source = await blockSource({ [height]: GENESIS });
    const refusal = blockHeaderAt(height, source.url, 'bitcoin');
    await expect(refusal).rejects.toThrow(HeaderRefused);
    await expect(refusal).rejects.toThrow(/anteriore alla prima prova OpenTimestamps/);
    expect(source.asked).toEqual([]);
  });
});
