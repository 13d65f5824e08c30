// Completing and checking proofs against the stand-in's calendars and block source; the
// results are read back with the Python library.
import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import {
  afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi,
} from 'vitest';
import { startStandIn } from '../stand-in.js';
import { pythonReads } from '../ots-oracles.js';
import { upgradeProof } from '../../../frontend/src/services/proofs/ots-upgrade.js';
import { checkProof } from '../../../frontend/src/services/proofs/proof-check.js';
import { blockHeaderAt } from '../../../frontend/src/services/proofs/block-source.js';
import {
  OtsFormatError, attestationsOf, mergeTimestamp, parseDetachedProof, serializeDetachedProof, serializeTimestamp,
} from '../../../frontend/src/services/proofs/ots-codec.js';
import { detachedProof } from '../../../dev-service/ots.js';
import { now } from '../../stand-in-controls.js';

let standIn;
beforeAll(async () => { standIn = await startStandIn(); });
afterAll(() => standIn.close());
beforeEach(() => standIn.reset());

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
const calendar = (name) => `${standIn.url}/calendar/${name}`;
const anchorCalendars = () => standIn.anchorCalendars();
const headerAt = (height) => blockHeaderAt(height, `${standIn.url}/esplora/api`, 'stand-in');

// A client's proof of the digest from one calendar: magic, version, sha256, digest, 00 prepended, reply.
async function stampAt(name, digest) {
  const response = await fetch(`${calendar(name)}/digest`, { method: 'POST', body: Buffer.concat([Buffer.from([0]), digest]) });
  const reply = Buffer.from(await response.arrayBuffer());
  return new Uint8Array(detachedProof(digest, Buffer.concat([Buffer.from([0xf1, 0x01, 0x00]), reply])));
}

function merged(first, second) {
  const proof = parseDetachedProof(first);
  mergeTimestamp(proof.timestamp, parseDetachedProof(second).timestamp);
  return serializeDetachedProof(proof);
}

const timestampRequests = async () => (await standIn.requests()).filter((r) => r.path.includes('/timestamp/'));

describe('upgradeProof', () => {
  it('completes a proof once its calendar anchored it, keeping the pending attestation', async () => {
    const proof = await stampAt('b', sha256(randomBytes(8)));
    const block = await anchorCalendars();
    const result = await upgradeProof(proof, [calendar('b')], headerAt);
    expect(result).toMatchObject({ changed: true, complete: true, calendars: [{ uri: calendar('b'), outcome: 'upgraded' }] });
    const reading = pythonReads(result.bytes);
    expect(reading.attestations.map((a) => a.kind).sort()).toEqual(['bitcoin', 'pending']);
    const bitcoin = reading.attestations.find((a) => a.kind === 'bitcoin');
    expect(bitcoin.height).toBe(block.block_height);
    expect(bitcoin.message).toBe(Buffer.from(block.merkle_root, 'hex').reverse().toString('hex'));
  });

  it.each([
    ['still pending (404)', null, 'pending'],
    ['an HTML page', 'html', 'junk'],
    ['a timestamp cut short', 'short', 'junk'],
    ['a dropped connection', 'close', 'unreachable'],
  ])('leaves the proof as it was when the calendar answers %s', async (_, fault, outcome) => {
    const proof = await stampAt('c', sha256(randomBytes(8)));
    if (fault) {
      await anchorCalendars();
      await standIn.fault('GET /calendar/c/timestamp/:commitment', fault);
    }
    const result = await upgradeProof(proof, [calendar('c')], headerAt);
    expect(result).toMatchObject({ changed: false, complete: false, calendars: [{ uri: calendar('c'), outcome }] });
    expect(result.bytes).toBe(proof);
  });

  it('does not contact a calendar outside the list, and says so', async () => {
    const proof = await stampAt('d', sha256(randomBytes(8)));
    await anchorCalendars();
    const result = await upgradeProof(proof, [calendar('a'), calendar('b')], headerAt);
    expect(result.calendars).toEqual([{ uri: calendar('d'), outcome: 'not-allowed' }]);
    expect(result.changed).toBe(false);
    expect(await timestampRequests()).toEqual([]);
  });

  it('with two pending attestations, completes the one whose calendar anchored it', async () => {
    const digest = sha256(randomBytes(8));
    const early = await stampAt('a', digest);
    const block = await anchorCalendars();
    const late = await stampAt('b', digest);
    const result = await upgradeProof(merged(early, late), [calendar('a'), calendar('b')], headerAt);
    expect(result.calendars).toEqual([{ uri: calendar('a'), outcome: 'upgraded' }, { uri: calendar('b'), outcome: 'pending' }]);
    const reading = pythonReads(result.bytes);
    expect(reading.digest).toBe(digest.toString('hex'));
    expect(reading.attestations.map((a) => a.uri ?? a.height).sort()).toEqual([block.block_height, calendar('a'), calendar('b')].sort());
  });

  it('gives a proof that already reaches Bitcoin back without asking anyone', async () => {
    const proof = await stampAt('a', sha256(randomBytes(8)));
    await anchorCalendars();
    const { bytes } = await upgradeProof(proof, [calendar('a')], headerAt);
    const before = (await timestampRequests()).length;
    expect(await upgradeProof(bytes, [calendar('a')], headerAt)).toMatchObject({ changed: false, complete: true, bytes });
    expect((await timestampRequests()).length).toBe(before);
  });
});

describe('a calendar that lies', () => {
  // A calendar whose every answer claims the commitment is in the block at `height`.
  let liar;
  afterEach(() => liar?.server.close());
  async function lyingCalendar(height) {
    const answer = serializeTimestamp({ attestations: [{ kind: 'bitcoin', height }], ops: [] });
    liar = { asked: 0 };
    liar.server = createServer((req, res) => {
      liar.asked += 1;
      res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(answer);
    });
    await new Promise((resolve) => { liar.server.listen(0, '127.0.0.1', resolve); });
    liar.uri = `http://127.0.0.1:${liar.server.address().port}`;
    return liar;
  }

  it('is not believed, and its proof is asked again the next time', async () => {
    await stampAt('a', sha256(randomBytes(8)));
    const block = await anchorCalendars();
    const { uri } = await lyingCalendar(block.block_height);
    const proof = serializeDetachedProof({
      hashOp: 0x08, digest: sha256(randomBytes(8)), timestamp: { attestations: [{ kind: 'pending', uri }], ops: [] },
    });
    const first = await upgradeProof(proof, [uri], headerAt);
    expect(first).toMatchObject({ changed: false, complete: false, calendars: [{ uri, outcome: 'pending' }] });
    expect(pythonReads(first.bytes).attestations.map((a) => a.kind)).toEqual(['pending']);
    await upgradeProof(first.bytes, [uri], headerAt);
    expect(liar.asked).toBe(2);
  });

  it('once believed by an older proof, does not stop its pending attestations from being completed', async () => {
    const digest = sha256(randomBytes(8));
    const parsed = parseDetachedProof(await stampAt('a', digest));
    const block = await anchorCalendars();
    parsed.timestamp.attestations.push({ kind: 'bitcoin', height: block.block_height });
    const result = await upgradeProof(serializeDetachedProof(parsed), [calendar('a')], headerAt);
    expect(result).toMatchObject({ changed: true, complete: true, calendars: [{ uri: calendar('a'), outcome: 'upgraded' }] });
  });
});

describe('a record\'s proof handed out', () => {
  // The service's answer stands in for a service that has not yet learnt of the block.
  const serviceGiving = (bytes) => ({ downloadOtsBlob: async () => new Blob([bytes], { type: 'application/octet-stream' }) });
  afterEach(() => vi.unstubAllEnvs());

  // The configured calendars are a build setting, read when the module loads.
  async function proofForRecord(...args) {
    vi.stubEnv('VITE_CALENDAR_URLS', ['a', 'b', 'c', 'd'].map(calendar).join(','));
    vi.stubEnv('VITE_BLOCK_EXPLORER_URL', `${standIn.url}/esplora/api`);
    vi.stubEnv('VITE_BLOCK_CHAIN', 'stand-in');
    vi.resetModules();
    return (await import('../../../frontend/src/services/proofs/proof-source.js')).proofForRecord(...args);
  }

  it('is completed first when its calendar has anchored it', async () => {
    const digest = sha256(randomBytes(8));
    const pending = await stampAt('a', digest);
    const block = await anchorCalendars();
    const { proof, stampedToday } = await proofForRecord(serviceGiving(pending), { id: 1, hash: digest.toString('hex') });
    expect(stampedToday).toBe(false);
    const reading = pythonReads(new Uint8Array(await proof.arrayBuffer()));
    expect(reading.attestations).toContainEqual(expect.objectContaining({ kind: 'bitcoin', height: block.block_height }));
  });

  it('is handed out as the service gave it while still pending', async () => {
    const pending = await stampAt('a', sha256(randomBytes(8)));
    const { proof } = await proofForRecord(serviceGiving(pending), { id: 1 });
    expect(new Uint8Array(await proof.arrayBuffer())).toEqual(pending);
    expect((await timestampRequests()).length).toBe(1);
  });
});

describe('checkProof', () => {
  // A proof of `document` completed at the stand-in, with its Bitcoin attestation's height optionally changed.
  async function anchoredProof(document, height) {
    const proof = await stampAt('a', sha256(document));
    const block = await anchorCalendars();
    const { bytes } = await upgradeProof(proof, [calendar('a')], headerAt);
    if (height === undefined) return { bytes, block };
    const parsed = parseDetachedProof(bytes);
    for (const { attestation } of await attestationsOf(parsed.timestamp, parsed.digest)) {
      if (attestation.kind === 'bitcoin') attestation.height = height(block);
    }
    return { bytes: serializeDetachedProof(parsed), block };
  }

  it('confirms an anchored proof of the document against the block header, independently of the service', async () => {
    const document = Buffer.from('contratto');
    const { bytes, block } = await anchoredProof(document);
    const check = await checkProof(bytes, sha256(document).toString('hex'), headerAt);
    expect(check).toMatchObject({ commits: true, independent: true, digest: sha256(document).toString('hex') });
    expect(check.attestations).toContainEqual({
      kind: 'bitcoin',
      height: block.block_height,
      outcome: 'confirmed',
      time: block.time,
      hash: block.block_hash,
      merkleRoot: block.merkle_root,
      sources: [`${standIn.url}/esplora/api`],
    });
    expect(check.attestations).toContainEqual({ kind: 'pending', uri: calendar('a') });
  });

  it('lists a pending proof\'s calendar and is not independent', async () => {
    const document = Buffer.from('in attesa');
    const check = await checkProof(await stampAt('b', sha256(document)), null, headerAt);
    expect(check).toEqual({
      digest: sha256(document).toString('hex'), algorithm: 'SHA-256', commits: null, attestations: [{ kind: 'pending', uri: calendar('b') }], independent: false,
    });
  });

  it('tells a different document apart without asking the block source', async () => {
    const { bytes } = await anchoredProof(Buffer.from('originale'));
    const since = now();
    const check = await checkProof(bytes, sha256(Buffer.from('modificato')).toString('hex'), headerAt);
    expect(check).toMatchObject({ commits: false, attestations: [], independent: false });
    expect(await standIn.requests({ since })).toEqual([]);
  });

  it('refuses a damaged proof', async () => {
    const proof = await stampAt('a', sha256(Buffer.from('x')));
    await expect(checkProof(proof.subarray(0, 80), null, headerAt)).rejects.toThrow(OtsFormatError);
  });

  it.each([
    ['another block\'s header', 'mismatch', (block) => block.block_height - 1, null],
    ['an unknown block', 'unknown-block', () => 42, null],
    ['the block source down', 'unreachable', undefined, 'close'],
    ['an HTML page from the block source', 'unreachable', undefined, 'html'],
  ])('against %s the Bitcoin attestation is %s', async (_, outcome, height, fault) => {
    await anchoredProof(Buffer.from('precedente'));
    const document = Buffer.from('documento');
    const { bytes } = await anchoredProof(document, height);
    if (fault) await standIn.fault('GET /esplora/api/block-height/:height', fault);
    const check = await checkProof(bytes, sha256(document).toString('hex'), headerAt);
    const bitcoin = check.attestations.find((a) => a.kind === 'bitcoin');
    expect(bitcoin.outcome).toBe(outcome);
    expect(check.independent).toBe(false);
  });
});

// A proof repeating one attestation many times (within the cap) costs one question of each
// peer, not one a copy.
describe('a proof that repeats its attestations', () => {
  const repeated = (bytes, copies) => {
    const proof = parseDetachedProof(bytes);
    proof.timestamp.ops.push(...Array(copies - 1).fill(proof.timestamp.ops[0]));
    return serializeDetachedProof(proof);
  };
  const requestsFor = async (since, part) => (await standIn.requests({ since })).filter((r) => r.path.includes(part));

  it('asks the block source once per height and the calendar once per commitment', async () => {
    const document = Buffer.from('attestazioni ripetute');
    const pending = await stampAt('a', sha256(document));
    await anchorCalendars();
    const since = now();
    const result = await upgradeProof(repeated(pending, 20), [calendar('a')], headerAt);
    expect(result.changed).toBe(true);
    expect(await requestsFor(since, '/timestamp/')).toHaveLength(1);

    const checkedSince = now();
    const check = await checkProof(repeated(result.bytes, 20), sha256(document).toString('hex'), headerAt);
    expect(check.attestations.filter((a) => a.kind === 'bitcoin' && a.outcome === 'confirmed').length).toBeGreaterThan(1);
    expect(await requestsFor(checkedSince, '/block-height/')).toHaveLength(1);
  });
});
