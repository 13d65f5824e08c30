// Many fingerprints stamped with one calendar request: every document still gets its own
// standard proof, read back with both independent libraries, and one proof tells nothing of
// the other documents of its chunk.
import { createHash, randomBytes } from 'node:crypto';
import {
  afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi,
} from 'vitest';
import { startStandIn } from '../stand-in.js';
import { npmReads, pythonReads } from '../ots-oracles.js';
import { applyOp, parseDetachedProof } from '../../../frontend/src/services/proofs/ots-codec.js';
import { upgradeProof } from '../../../frontend/src/services/proofs/ots-upgrade.js';
import { blockHeaderAt } from '../../../frontend/src/services/proofs/block-source.js';
import { now } from '../../stand-in-controls.js';

let standIn;
beforeAll(async () => { standIn = await startStandIn(); });
afterAll(() => standIn.close());
beforeEach(() => standIn.reset());
afterEach(() => {
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');
const calendar = (name) => `${standIn.url}/calendar/${name}`;

// The calendar list is a build setting, read when the module loads.
async function stamper() {
  vi.stubEnv('VITE_CALENDAR_URLS', ['a', 'b', 'c', 'd'].map(calendar).join(','));
  vi.resetModules();
  return import('../../../frontend/src/services/proofs/stamp-tree.js');
}

async function stampedChunk(count) {
  const documents = Array.from({ length: count }, () => randomBytes(40));
  const fingerprints = documents.map(sha256Hex);
  const { stampFingerprints } = await stamper();
  const proofs = await Promise.all((await stampFingerprints(fingerprints)).map(async (blob) => new Uint8Array(await blob.arrayBuffer())));
  return { fingerprints, proofs };
}

/**
 * The message a proof reaches where the calendar's part begins: its one chain of operations is
 * followed from the digest until the step that prepends the calendar's zero byte.
 */
async function messageBeforeCalendar(bytes) {
  const { digest, timestamp } = parseDetachedProof(bytes);
  let message = digest;
  const nonces = [];
  for (let node = timestamp; ; node = node.ops[0].next) {
    expect(node.ops).toHaveLength(1);
    const { op } = node.ops[0];
    if (op.tag === 0xf1 && op.arg.length === 1 && op.arg[0] === 0) return { root: message, nonce: nonces[0] };
    if (op.arg) nonces.push(op.arg);
    message = await applyOp(op, message);
  }
}

describe('stampFingerprints', () => {
  it.each([1, 2, 5, 64])('gives each of %i documents a standard proof, with one calendar request for all', async (count) => {
    const { fingerprints, proofs } = await stampedChunk(count);
    expect(proofs).toHaveLength(count);
    const calendarRequests = await standIn.requestsTo('POST /calendar/a/digest');
    expect(calendarRequests).toHaveLength(1);
    const stampedRoot = calendarRequests[0].body_hex;
    expect(stampedRoot).toMatch(/^00[0-9a-f]{64}$/);

    // The Python library starts a process a proof: the first and the last of the chunk (the
    // deepest and the one an odd level carries up) stand for the others.
    for (const index of new Set([0, count - 1])) {
      const python = pythonReads(proofs[index]);
      expect(python.digest).toBe(fingerprints[index]);
      expect(python.attestations.map((a) => a.uri)).toEqual([calendar('a')]);
    }
    for (const [index, bytes] of proofs.entries()) {
      expect(Buffer.from(npmReads(bytes).fileDigest()).toString('hex')).toBe(fingerprints[index]);
      // Its calendar part starts from the root the calendar was asked to stamp.
      const { root } = await messageBeforeCalendar(bytes);
      expect(`00${Buffer.from(root).toString('hex')}`).toBe(stampedRoot);
    }
  });

  it('never shows a calendar a fingerprint, and one proof carries no other document\'s leaf bytes', async () => {
    const { fingerprints, proofs } = await stampedChunk(5);
    const [{ body_hex: stamped }] = await standIn.requestsTo('POST /calendar/a/digest');
    expect(fingerprints.some((fingerprint) => stamped.includes(fingerprint))).toBe(false);

    const nonces = await Promise.all(proofs.map(async (bytes) => Buffer.from((await messageBeforeCalendar(bytes)).nonce).toString('hex')));
    expect(new Set(nonces).size).toBe(5);
    for (const [index, bytes] of proofs.entries()) {
      const hex = Buffer.from(bytes).toString('hex');
      for (const other of fingerprints.keys()) {
        if (other === index) continue;
        expect(hex).not.toContain(fingerprints[other]);
        expect(hex).not.toContain(nonces[other]);
      }
    }
  });

  it('completes like any proof once the calendar anchored the root', async () => {
    const { fingerprints, proofs } = await stampedChunk(3);
    const block = await standIn.anchorCalendars();
    for (const [index, proof] of proofs.entries()) {
      const upgrade = await upgradeProof(proof, [calendar('a')], (height) => blockHeaderAt(height, `${standIn.url}/esplora/api`, 'stand-in'));
      expect(upgrade).toMatchObject({ changed: true, complete: true });
      const reading = pythonReads(upgrade.bytes);
      expect(reading.digest).toBe(fingerprints[index]);
      expect(reading.attestations.find((a) => a.kind === 'bitcoin').height).toBe(block.block_height);
    }
  });

  it('is asked about once a pass while pending, not once a document, and every proof completes once anchored', async () => {
    const { fingerprints, proofs } = await stampedChunk(5);
    const headerAt = (height) => blockHeaderAt(height, `${standIn.url}/esplora/api`, 'stand-in');
    const timestampRequests = async (since) => (await standIn.requests({ since })).filter((r) => r.path.includes('/timestamp/')).length;
    const pass = async () => {
      const answeredPending = new Set();
      const since = now();
      const upgrades = [];
      for (const proof of proofs) upgrades.push(await upgradeProof(proof, [calendar('a')], headerAt, answeredPending));
      return { upgrades, asked: await timestampRequests(since) };
    };
    const pending = await pass();
    expect(pending.upgrades.map(({ changed }) => changed)).toEqual(proofs.map(() => false));
    expect(pending.asked).toBe(1);

    await standIn.anchorCalendars();
    const anchored = await pass();
    expect(anchored.upgrades.map(({ changed }) => changed)).toEqual(proofs.map(() => true));
    expect(anchored.upgrades.map(({ bytes }) => pythonReads(bytes).digest)).toEqual(fingerprints);
  });

  it('fails as the calendars fail, asking each once for the whole chunk', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    for (const name of ['a', 'b', 'c', 'd']) await standIn.fault(`POST /calendar/${name}/digest`, '500');
    const { stampFingerprints } = await stamper();
    await expect(stampFingerprints([sha256Hex('x'), sha256Hex('y')])).rejects.toThrow('Nessun calendario OpenTimestamps raggiungibile.');
    expect((await standIn.requests()).filter((r) => r.path.endsWith('/digest'))).toHaveLength(4);
  });
});
