// Bitcoin's main chain as far as a block header needs it to be judged: the bits of every retarget
// period (2,016 blocks) since the first OpenTimestamps proof, and the rule by which each period's
// bits follow from the one before. A header that carries its period's bits exactly and meets
// them cost the work of the real block at its height, whoever made it.

/** Blocks in a retarget period. */
export const PERIOD_BLOCKS = 2016;

// The block of the first OpenTimestamps proof ever published: the OpenTimestamps client's own
// example (examples/hello-world.txt.ots, block 358,391 of 28 May 2015), made before the
// calendars existed. No real proof is anchored in an earlier block, so one that names such a
// block is made up, and a header there (mined when the difficulty was far lower) proves nothing.
export const FIRST_ATTESTED_HEIGHT = 358391;

const FIRST_PERIOD = Math.floor(FIRST_ATTESTED_HEIGHT / PERIOD_BLOCKS);

// The bits of periods 177 (from height 356,832) to 462 (up to height 933,407), one a period,
// from public chain data: the per-period bits and difficulties of the nicolafiorillo/Bitcoin_rules
// test data (heights up to 840,671; each row's difficulty agrees with its bits) and the
// per-period targets of Electrum's checkpoints (spesmilo/electrum, electrum/chains/mainnet; the
// 33 periods both list agree). tests/services/bitcoin-periods.test.js holds them against real
// headers. Later periods follow from these by the retarget rule (nextPeriodBits).
const PERIOD_BITS = [
  0x181686f5, 0x18171a8b, 0x18162043, 0x1816418e, 0x181586c8, 0x18150815, 0x1814dd04, 0x181443c4,
  0x18134dc1, 0x181287ba, 0x18121472, 0x18120f14, 0x1811a954, 0x1810b289, 0x180f1e76, 0x180de64f,
  0x180bc409, 0x180a9591, 0x1809b31b, 0x180928f0, 0x1807a114, 0x1806b99f, 0x1806f0a8, 0x1806a4c3,
  0x180696f4, 0x1806274b, 0x18062776, 0x1805a8fa, 0x18058436, 0x18059ba0, 0x18053fd6, 0x180526fd,
  0x18052669, 0x18057228, 0x18050edc, 0x1804fb08, 0x1804de5e, 0x18048ed4, 0x180440c4, 0x180455d2,
  0x18045174, 0x1803e6d4, 0x1803d589, 0x18038b85, 0x180375ff, 0x18034379, 0x1802cc47, 0x18029ab9,
  0x18027e93, 0x180262df, 0x18024fb1, 0x1802335a, 0x18021c73, 0x18021b3e, 0x1801f6a7, 0x1801d854,
  0x18019eaf, 0x18018b7e, 0x18018d30, 0x18015ddc, 0x18014735, 0x180130e0, 0x18013ce9, 0x1801310b,
  0x1800ff18, 0x1800fa73, 0x1800eb30, 0x1800c1bd, 0x1800ce4b, 0x1800d0f6, 0x1800b0ed, 0x18009645,
  0x180091c1, 0x177e578c, 0x176c2146, 0x1761e9f8, 0x175d97dc, 0x175589a3, 0x17514a49, 0x17502ab7,
  0x1749500d, 0x1745fb53, 0x1743eca9, 0x17415a49, 0x1738f841, 0x17376f56, 0x17347a28, 0x17365a17,
  0x172f4f7b, 0x172c0da7, 0x1729d72d, 0x172819a1, 0x17275a1f, 0x1725c191, 0x17272fbd, 0x17272d92,
  0x172a4e2f, 0x1731d97c, 0x17371ef4, 0x173218a5, 0x172fd633, 0x17306835, 0x172e6f88, 0x172e5b50,
  0x172e6117, 0x172c1f6c, 0x172c071d, 0x172c4e11, 0x1729ff38, 0x1729fb45, 0x1725bb76, 0x1725fd03,
  0x1723792c, 0x171f0d9b, 0x171f3a08, 0x171c3039, 0x171ba3d1, 0x171a213e, 0x1717abf5, 0x17160f24,
  0x1715a35c, 0x17148edf, 0x171620d1, 0x1715b23e, 0x1715dbd2, 0x1715bcd0, 0x171465f2, 0x17130c78,
  0x171232ff, 0x17121ad4, 0x17122cbc, 0x17110119, 0x17143b41, 0x171320bc, 0x1711a333, 0x17117a39,
  0x171297f6, 0x17147f35, 0x1711d4f2, 0x1711d519, 0x17103a15, 0x1710b4f8, 0x17109bac, 0x171007ea,
  0x17103a12, 0x170e92aa, 0x170e95de, 0x170e134e, 0x1710c433, 0x170ffedd, 0x170eb156, 0x170f1372,
  0x170f2217, 0x170da8a1, 0x170d8457, 0x170d21b9, 0x170cf4e3, 0x170d1f8c, 0x170cdf6f, 0x170c2a48,
  0x170bef93, 0x170da863, 0x170b3ce9, 0x170d5f7b, 0x170e1ef9, 0x171398ce, 0x17149624, 0x17136aa2,
  0x1712180b, 0x170ffaa0, 0x170f48e4, 0x170ed0eb, 0x170e2632, 0x170e0408, 0x170cfecf, 0x170c69ea,
  0x170c9a13, 0x170ba21f, 0x170b98ab, 0x170b8c8b, 0x170a9080, 0x170a8bb4, 0x170a1078, 0x170a3773,
  0x170a40c0, 0x1709d897, 0x1709f8d9, 0x17097275, 0x170901ba, 0x17096a20, 0x17094b6a, 0x170984cc,
  0x1709a7af, 0x170a2a04, 0x1709fd7e, 0x1709ed88, 0x17091620, 0x1708c894, 0x1708f9ae, 0x1707e772,
  0x1707a429, 0x1707a812, 0x17079e15, 0x17083830, 0x1707f590, 0x1708417e, 0x17077ce2, 0x17072720,
  0x17073039, 0x170689a3, 0x17067681, 0x1706023e, 0x1705e0b2, 0x1705c739, 0x1705dd01, 0x1705ae3a,
  0x17057e69, 0x1705606d, 0x17058ebe, 0x17053894, 0x17056102, 0x17055f5b, 0x17050f7b, 0x170532ae,
  0x1704ed7f, 0x1704e90f, 0x17049ca9, 0x17048194, 0x17045a12, 0x17042450, 0x17042e95, 0x1703e8b3,
  0x1703d869, 0x1704005a, 0x1703ba5d, 0x170371b1, 0x17038c12, 0x17035a59, 0x170362d3, 0x17034219,
  0x170331db, 0x1703629a, 0x170355f0, 0x17035cb8, 0x17035d25, 0x17038a6d, 0x17036e3a, 0x17031abe,
  0x17033d76, 0x1703255b, 0x1703098c, 0x17032f14, 0x17030ecd, 0x1702f128, 0x1702c4e4, 0x1702c070,
  0x1702b563, 0x170297fa, 0x1702905c, 0x17028c61, 0x17029a8a, 0x17027726, 0x17028bb1, 0x17028281,
  0x1702796c, 0x17025105, 0x170248b6, 0x17025ced, 0x17025049, 0x17023774, 0x17023a04, 0x17026816,
  0x17023aa6, 0x1702349e, 0x17022cb3, 0x17022b91, 0x170211ac, 0x1701fa38, 0x1701ddb4, 0x1701eb21,
  0x1701cdfb, 0x1701d936, 0x1701e2a0, 0x1701e63a, 0x1701e605, 0x1701ebf2,
];

/** The last period whose bits are in the table. */
export const LAST_TABLED_PERIOD = FIRST_PERIOD + PERIOD_BITS.length - 1;

// The retarget rule's constants (Bitcoin Core's pow.cpp): two weeks a period, adjusted by at most
// four times either way, never easier than the proof-of-work limit.
const TARGET_TIMESPAN = 14 * 24 * 60 * 60;
const MAX_ADJUSTMENT = 4;
const POW_LIMIT = (1n << 224n) - 1n;

/** The period of a height. */
export function periodOf(height) {
  return Math.floor(height / PERIOD_BLOCKS);
}

/** The tabled bits of a period, or null for one outside the table. */
export function tabledBits(period) {
  return period >= FIRST_PERIOD && period <= LAST_TABLED_PERIOD ? PERIOD_BITS[period - FIRST_PERIOD] : null;
}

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

/** The compact form of a target, rounded down as Bitcoin writes it into a header. */
export function bitsOfTarget(target) {
  let size = Math.ceil(target.toString(16).length / 2);
  let mantissa = size <= 3 ? Number(target << BigInt(8 * (3 - size))) : Number(target >> BigInt(8 * (size - 3)));
  // The mantissa's top bit would read as a sign: one byte more instead.
  if (mantissa & 0x00800000) {
    mantissa >>>= 8;
    size += 1;
  }
  return ((size << 24) | mantissa) >>> 0;
}

/**
 * The bits of the period after one with `bits` whose first and last blocks bear the times given
 * (Unix seconds), as every node computes them.
 */
export function nextPeriodBits(bits, firstTime, lastTime) {
  const span = Math.min(Math.max(lastTime - firstTime, TARGET_TIMESPAN / MAX_ADJUSTMENT), TARGET_TIMESPAN * MAX_ADJUSTMENT);
  const target = (targetOfBits(bits) * BigInt(span)) / BigInt(TARGET_TIMESPAN);
  return bitsOfTarget(target > POW_LIMIT ? POW_LIMIT : target);
}
