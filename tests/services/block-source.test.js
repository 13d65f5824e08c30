// Block headers are believed only for their proof of work: hostile headers served by block
// sources of the test's own making, each refused with its reason, and the stand-in's mined
// headers accepted under the stand-in's floor only.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import {
  afterAll, afterEach, beforeAll, describe, expect, it,
} from 'vitest';
import { startStandIn } from './stand-in.js';
import {
  HeaderRefused, SourcesDisagree, agreedHeaderAt, blockHeaderAt,
} from '../../frontend/src/services/block-source.js';
import { checkProof } from '../../frontend/src/services/proof-check.js';
import { serializeDetachedProof } from '../../frontend/src/services/ots-codec.js';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
const hashOf = (header) => Buffer.from(sha256(sha256(header))).reverse().toString('hex');

function targetOf(bits) {
  return BigInt(bits & 0x7fffff) << BigInt(8 * ((bits >>> 24) - 3));
}

/**
 * An 80-byte header with the Merkle root, time and bits; its nonce chosen so that its hash meets
 * the target its bits encode (`meets`), or misses it.
 */
function header({ merkleRoot = sha256(Buffer.from('radice')), time = 1420070400, bits, meets = true }) {
  const bytes = Buffer.alloc(80);
  bytes.writeInt32LE(0x20000000, 0);
  merkleRoot.copy(bytes, 36);
  bytes.writeUInt32LE(time, 68);
  bytes.writeUInt32LE(bits, 72);
  for (let nonce = 0; ; nonce += 1) {
    bytes.writeUInt32LE(nonce, 76);
    if ((BigInt(`0x${hashOf(bytes)}`) <= targetOf(bits)) === meets) return bytes;
  }
}

// Bitcoin's genesis block header: real work at the genesis difficulty.
const GENESIS = Buffer.from('0100000000000000000000000000000000000000000000000000000000000000000000003ba3edfd7a7b12b27ac72c3e'
  + '67768f617fc81bc3888a51323a9fb8aa4b1e5e4a29ab5f49ffff001d1dac2b7c', 'hex');

// A block source that serves the headers it is given, by height, as Esplora does.
const sources = [];
async function blockSource(byHeight) {
  const byHash = new Map(Object.values(byHeight).map((bytes) => [hashOf(bytes), bytes]));
  const server = createServer((req, res) => {
    const [, kind, key, rest] = req.url.split('/');
    const bytes = kind === 'block-height' ? byHeight[key] : byHash.get(key);
    if (!bytes) res.writeHead(404).end('Block not found');
    else res.writeHead(200).end(kind === 'block-height' ? hashOf(bytes) : rest === 'header' && bytes.toString('hex'));
  });
  await new Promise((resolve) => { server.listen(0, '127.0.0.1', resolve); });
  sources.push(server);
  return `http://127.0.0.1:${server.address().port}`;
}
afterEach(() => { for (const server of sources.splice(0)) server.close(); });

describe('a block header', () => {
  it.each([
    ['a made-up header with easy bits claiming a mainnet height', 350000, () => header({ bits: 0x207fffff }), /troppo bassa/],
    ['a made-up header with easy bits at a low height', 50, () => header({ bits: 0x207fffff }), /troppo bassa/],
    ['a hash above its own target', 1000, () => header({ bits: 0x1d00ffff, meets: false }), /prova di lavoro/],
    ['negative bits', 1000, () => header({ bits: 0x1d80ffff, meets: false }), /difficoltà non valida/],
  ])('is refused on the Bitcoin chain with %s', async (_, height, made, reason) => {
    const base = await blockSource({ [height]: made() });
    const refusal = blockHeaderAt(height, base, 'bitcoin');
    await expect(refusal).rejects.toThrow(HeaderRefused);
    await expect(refusal).rejects.toThrow(reason);
  });

  it('with real work counts at its own height and not where that work is below the floor', async () => {
    const base = await blockSource({ 0: GENESIS, 700000: GENESIS });
    expect(await blockHeaderAt(0, base, 'bitcoin')).toMatchObject({ hash: hashOf(GENESIS), time: 1231006505 });
    await expect(blockHeaderAt(700000, base, 'bitcoin')).rejects.toThrow(/troppo bassa/);
  });

  it('counts only when every source gives the same one', async () => {
    const one = header({ bits: 0x207fffff });
    const other = header({ bits: 0x207fffff, time: 1420070401 });
    const [first, same, different] = await Promise.all([one, one, other].map((bytes) => blockSource({ 7: bytes })));
    expect((await agreedHeaderAt(7, [first, same], 'stand-in')).hash).toBe(hashOf(one));
    await expect(agreedHeaderAt(7, [first, different], 'stand-in')).rejects.toThrow(SourcesDisagree);
    const digest = sha256(Buffer.from('documento conteso'));
    const proof = serializeDetachedProof({
      hashOp: 0x08, digest, timestamp: { attestations: [{ kind: 'bitcoin', height: 7 }], ops: [] },
    });
    const check = await checkProof(proof, null, (height) => agreedHeaderAt(height, [first, different], 'stand-in'));
    expect(check.attestations).toEqual([{ kind: 'bitcoin', height: 7, outcome: 'disagreement' }]);
  });

  it('made up to carry the document\'s digest does not confirm a proof of it', async () => {
    const digest = sha256(Buffer.from('documento inventato'));
    const base = await blockSource({ 350000: header({ merkleRoot: digest, bits: 0x207fffff }) });
    const proof = serializeDetachedProof({
      hashOp: 0x08, digest, timestamp: { attestations: [{ kind: 'bitcoin', height: 350000 }], ops: [] },
    });
    const check = await checkProof(proof, digest.toString('hex'), (height) => agreedHeaderAt(height, [base], 'bitcoin'));
    expect(check.independent).toBe(false);
    expect(check.attestations).toEqual([expect.objectContaining({ kind: 'bitcoin', height: 350000, outcome: 'refused' })]);
  });
});

describe('the stand-in\'s mined header', () => {
  let standIn;
  beforeAll(async () => { standIn = await startStandIn(); });
  afterAll(() => standIn.close());

  it('is accepted under the stand-in\'s floor and refused as a Bitcoin header', async () => {
    await fetch(`${standIn.url}/calendar/a/digest`, { method: 'POST', body: sha256(Buffer.from('x')) });
    const block = await standIn.anchorCalendars();
    const base = `${standIn.url}/esplora/api`;
    expect(await blockHeaderAt(block.block_height, base, 'stand-in')).toMatchObject({ hash: block.block_hash, time: block.time });
    await expect(blockHeaderAt(block.block_height, base, 'bitcoin')).rejects.toThrow(HeaderRefused);
  });
});
