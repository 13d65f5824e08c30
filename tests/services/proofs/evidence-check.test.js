// The verify screen's check of a document's proof against the stand-in: what is completed, what
// the register is given to keep, and that completing, keeping and checking share one header
// lookup.
import { createHash } from 'node:crypto';
import {
  afterAll, beforeAll, beforeEach, describe, expect, it,
} from 'vitest';
import { startStandIn } from '../stand-in.js';
import { pythonReads } from '../ots-oracles.js';
import { checkProofSide } from '../../../frontend/src/services/proofs/evidence-check.js';
import { blockHeaderAt } from '../../../frontend/src/services/proofs/block-source.js';
import { upgradeProof } from '../../../frontend/src/services/proofs/ots-upgrade.js';
import { detachedProof } from '../../../dev-service/ots.js';

let standIn;
beforeAll(async () => { standIn = await startStandIn(); });
afterAll(() => standIn.close());
beforeEach(() => standIn.reset());

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
const calendar = (name) => `${standIn.url}/calendar/${name}`;

/** The stand-in's block source, each height asked recorded. */
function countedHeaders() {
  const asked = [];
  const headerAt = (height) => {
    asked.push(height);
    return blockHeaderAt(height, `${standIn.url}/esplora/api`, 'stand-in');
  };
  return { asked, headerAt };
}

/**
 * A register that records what it is given and answers `held` as the proof it now holds; it looks
 * at the block at `height` with the lookup it is given, as ProofRegister checks what it keeps.
 */
function registerHolding(held, height) {
  const kept = [];
  return {
    kept,
    keep: async (entry, headerAt) => {
      kept.push(entry);
      await headerAt(height);
      return { proof: held };
    },
  };
}

async function pendingProof(document) {
  const digest = sha256(document);
  const response = await fetch(`${calendar('a')}/digest`, { method: 'POST', body: Buffer.concat([Buffer.from([0]), digest]) });
  const reply = Buffer.from(await response.arrayBuffer());
  return new Uint8Array(detachedProof(digest, Buffer.concat([Buffer.from([0xf1, 0x01, 0x00]), reply])));
}

describe('checkProofSide', () => {
  const HELD = Uint8Array.of(7, 7, 7);
  const document = Buffer.from('atto da verificare');
  const fingerprint = sha256(document).toString('hex');
  const of = (hash) => ({ document: new Blob([document]), fingerprint: hash, documentName: 'atto.pdf' });

  it('completes a pending proof of the document, has the register keep it and checks it, one lookup a block', async () => {
    const proof = await pendingProof(document);
    const block = await standIn.anchorCalendars();
    const { asked, headerAt } = countedHeaders();
    const register = registerHolding(HELD, block.block_height);
    const checked = await checkProofSide(register, proof, of(fingerprint), { calendars: [calendar('a')], headerAt });
    expect(checked.check).toMatchObject({ commits: true, independent: true });
    expect(checked.completed.kept).toEqual(HELD);
    expect(pythonReads(checked.completed.bytes).attestations).toContainEqual(expect.objectContaining({ kind: 'bitcoin', height: block.block_height }));
    expect(register.kept).toEqual([{ proof: checked.completed.bytes, fileName: 'atto.pdf' }]);
    expect(asked).toEqual([block.block_height]);
  });

  it.each([
    ['with its document', fingerprint, true],
    ['alone, by its own digest', null, true],
    ['with another document: neither completed nor kept', sha256(Buffer.from('altro')).toString('hex'), false],
  ])('checks an anchored proof %s, one lookup a block', async (_, hash, ofThisDocument) => {
    const pending = await pendingProof(document);
    const block = await standIn.anchorCalendars();
    const proof = (await upgradeProof(pending, [calendar('a')], (height) => blockHeaderAt(height, `${standIn.url}/esplora/api`, 'stand-in'))).bytes;
    const { asked, headerAt } = countedHeaders();
    const register = registerHolding(HELD, block.block_height);
    const checked = await checkProofSide(register, proof, of(hash), { calendars: [calendar('a')], headerAt });
    expect(checked.completed).toBeNull();
    expect(checked.check.commits).toBe(hash === null ? null : ofThisDocument);
    // The register's keep is not waited for: the card needs only the check.
    await expect.poll(() => register.kept.length).toBe(ofThisDocument ? 1 : 0);
    expect(register.kept.map((entry) => entry.fingerprint)).toEqual(ofThisDocument ? [fingerprint] : []);
    expect(asked).toEqual(ofThisDocument ? [block.block_height] : []);
  });
});
