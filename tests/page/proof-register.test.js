// The page's proof register in Chromium's IndexedDB, and the archive that completes the
// register's pending proofs in the background against the stand-in.
import {
  afterAll, beforeAll, describe, expect, it,
} from 'vitest';

import { openPage, registerAccount } from './harness.js';
import {
  notarizeDocument, sha256Hex, signInWith, withRegister,
} from './batch-fixtures.js';
import { pythonReads } from '../services/ots-oracles.js';
import { detachedProof } from '../../dev-service/ots.js';
import { parseDetachedProof, serializeDetachedProof } from '../../frontend/src/services/proofs/ots-codec.js';
import { upgradeProof } from '../../frontend/src/services/proofs/ots-upgrade.js';
import { blockHeaderAt } from '../../frontend/src/services/proofs/block-source.js';

let ctx;
beforeAll(async () => { ctx = await openPage(); });
afterAll(async () => { await ctx?.close(); });

async function pendingProof(content, calendar) {
  const digest = Buffer.from(sha256Hex(content), 'hex');
  const response = await fetch(`${ctx.service.url}/calendar/${calendar}/digest`, { method: 'POST', body: Buffer.concat([Buffer.from([0]), digest]) });
  return detachedProof(digest, Buffer.concat([Buffer.from([0xf1, 0x01, 0x00]), Buffer.from(await response.arrayBuffer())]));
}

const keep = (entry) => withRegister(ctx.page, async (register, { proof, ...rest }) => {
  const kept = await register.keep({ proof: Uint8Array.from(proof), ...rest });
  return { ...kept, proof: Array.from(kept.proof) };
}, { ...entry, proof: Array.from(entry.proof) });

const held = (fingerprint) => withRegister(ctx.page, async (register, hash) => {
  const entry = await register.get(hash);
  return entry && { ...entry, proof: Array.from(entry.proof) };
}, fingerprint);

describe('proof register', () => {
  it('keeps proofs by fingerprint, merges a second proof of the same document and survives a reload', async () => {
    const content = 'verbale conservato';
    const first = await keep({ proof: await pendingProof(content, 'a'), recordId: 12, fileName: 'verbale.pdf' });
    expect(first).toMatchObject({ fingerprint: sha256Hex(content), recordId: 12, fileName: 'verbale.pdf', state: 'pending' });
    await keep({ proof: await pendingProof(content, 'b'), fileName: 'verbale.pdf' });
    await ctx.page.reload({ waitUntil: 'domcontentloaded' });
    const entry = await held(sha256Hex(content));
    expect(entry).toMatchObject({ recordId: 12, state: 'pending' });
    const reading = pythonReads(Buffer.from(entry.proof));
    expect(reading.digest).toBe(sha256Hex(content));
    expect(reading.attestations.map((a) => a.uri).sort()).toEqual(['a', 'b'].map((c) => `${ctx.service.url}/calendar/${c}`));
  });

  it('leaves out a Bitcoin attestation its block does not confirm, and stays pending', async () => {
    const content = 'ricevuta con ancoraggio inventato';
    const proof = parseDetachedProof(await pendingProof(content, 'd'));
    const block = await ctx.dev.anchorCalendars();
    proof.timestamp.attestations.push({ kind: 'bitcoin', height: block.block_height });
    const entry = await keep({ proof: serializeDetachedProof(proof), fileName: 'ricevuta.pdf' });
    expect(entry.state).toBe('pending');
    expect(pythonReads(Buffer.from(entry.proof)).attestations.map((a) => a.kind)).toEqual(['pending']);
  });

  it('refuses what is not a proof and keeps nothing for it', async () => {
    const refused = await withRegister(ctx.page, (register) => register.keep({ proof: new Uint8Array(40), fileName: 'x' })
      .then(() => null, (failure) => failure.message));
    expect(refused).toBe('Non è un file di prova OpenTimestamps.');
    expect((await withRegister(ctx.page, (register) => register.all())).map((e) => e.fileName)).not.toContain('x');
  });
});

describe('tokens beside the proofs', () => {
  const tokens = (fingerprint, given) => withRegister(ctx.page, async (register, [hash, bytes]) => {
    for (const token of bytes) await register.keepToken(hash, Uint8Array.from(token));
    const kept = await register.tokenOf(hash.toUpperCase());
    return kept && Array.from(kept);
  }, [fingerprint, given]);

  it('keeps the first token of a document, by its fingerprint, through a reload', async () => {
    const fingerprint = sha256Hex('atto con marca temporale');
    expect(await tokens(fingerprint, [])).toBeNull();
    expect(await tokens(fingerprint, [[1, 2, 3], [4, 5]])).toEqual([1, 2, 3]);
    await ctx.page.reload({ waitUntil: 'domcontentloaded' });
    expect(await tokens(fingerprint, [])).toEqual([1, 2, 3]);
  });

  it('are kept in a register written before they were, whose proofs stay', async () => {
    const old = await openPage({ service: ctx.service });
    try {
      const proof = await pendingProof('atto del registro precedente', 'a');
      const fingerprint = sha256Hex('atto del registro precedente');
      await old.page.evaluate((entry) => new Promise((resolve, reject) => {
        const request = indexedDB.open('quorvane-proofs', 2);
        request.onupgradeneeded = () => {
          request.result.createObjectStore('proofs', { keyPath: 'fingerprint' })
            .put({ ...entry, proof: Uint8Array.from(entry.proof), recordId: null, state: 'pending', updatedAt: '2026-01-01T00:00:00Z' });
        };
        request.onsuccess = () => { request.result.close(); resolve(); };
        request.onerror = () => reject(request.error);
      }), { fingerprint, fileName: 'atto.pdf', proof: Array.from(proof) });
      const kept = await withRegister(old.page, async (register, hash) => {
        await register.keepToken(hash, Uint8Array.of(9));
        return { proof: (await register.get(hash)).fileName, token: Array.from(await register.tokenOf(hash)) };
      }, fingerprint);
      expect(kept).toEqual({ proof: 'atto.pdf', token: [9] });
    } finally {
      await old.close();
    }
  });
});

describe('archive', () => {
  it('completes a record\'s kept pending proof in the background and shows the record anchored', async () => {
    const content = 'perizia completata dai calendari';
    const proof = await pendingProof(content, 'c');
    const block = await ctx.dev.anchorCalendars();
    // Registered after the block: the service itself still has the record pending.
    const token = await registerAccount(ctx.service.url, { email: 'registro@example.it' });
    await notarizeDocument(ctx.service.url, token, 'perizia.pdf', content);
    await signInWith(ctx, token);
    await keep({ proof, fileName: 'perizia.pdf' });
    await ctx.page.click('.nav-item[data-tab="archive"]');
    await ctx.page.waitForFunction(() => document.querySelector('#archive-table-body .status-badge')?.textContent === '🟢 Ancorato in Bitcoin',
      null, { timeout: 30000 });
    // The counters count the record as its row shows it: anchored by the proof the page completed.
    expect([await ctx.page.textContent('#stat-notarized'), await ctx.page.textContent('#stat-pending')]).toEqual(['1', '0']);
    const entry = await held(sha256Hex(content));
    expect(entry.state).toBe('bitcoin');
    expect(pythonReads(Buffer.from(entry.proof)).attestations).toContainEqual(expect.objectContaining({ kind: 'bitcoin', height: block.block_height }));
  });
});

// What a register written before Bitcoin attestations were checked holds: any proof whose entry
// said 'bitcoin'. Opened by this program, each is believed again only once its block confirms it.
describe('register kept before the checks', () => {
  const anchored = async (pendingBytes) => {
    const headerAt = (height) => blockHeaderAt(height, `${ctx.service.url}/esplora/api`, 'stand-in');
    return (await upgradeProof(new Uint8Array(pendingBytes), [`${ctx.service.url}/calendar/a`], headerAt)).bytes;
  };
  const withMadeUpAnchor = async (proofBytes, height, keepPending) => {
    const proof = parseDetachedProof(proofBytes);
    if (!keepPending) proof.timestamp.ops = [];
    proof.timestamp.attestations.push({ kind: 'bitcoin', height });
    return serializeDetachedProof(proof);
  };

  it('checks its anchored entries again: a made-up anchor is taken out, a true one stays, none is believed unchecked', async () => {
    const old = await openPage({ service: ctx.service });
    try {
      const pending = await Promise.all([['atto ancorato davvero', 'a'], ['atto con ancora inventata', 'b'], ['solo ancora inventata', 'c']]
        .map(([content, calendar]) => pendingProof(content, calendar)));
      const block = await ctx.dev.anchorCalendars();
      const genuine = await anchored(pending[0]);
      const madeUp = await withMadeUpAnchor(pending[1], block.block_height, true);
      const onlyMadeUp = await withMadeUpAnchor(pending[2], block.block_height, false);
      const entries = [['atto ancorato davvero', genuine], ['atto con ancora inventata', madeUp], ['solo ancora inventata', onlyMadeUp]]
        .map(([content, proof]) => ({ fingerprint: sha256Hex(content), fileName: `${content}.pdf`, proof: Array.from(proof) }));
      await old.page.evaluate((written) => new Promise((resolve, reject) => {
        const request = indexedDB.open('quorvane-proofs', 1);
        request.onupgradeneeded = () => {
          const store = request.result.createObjectStore('proofs', { keyPath: 'fingerprint' });
          for (const entry of written) {
            store.put({ ...entry, recordId: null, state: 'bitcoin', proof: Uint8Array.from(entry.proof), updatedAt: '2026-01-01T00:00:00Z' });
          }
        };
        request.onsuccess = () => { request.result.close(); resolve(); };
        request.onerror = () => reject(request.error);
      }), entries);
      const states = () => withRegister(old.page, async (register) => (await register.all())
        .map(({ fingerprint, state, unchecked, proof }) => ({ fingerprint, state, unchecked: Boolean(unchecked), proof: Array.from(proof) })));
      const recheck = () => withRegister(old.page, (register) => register.recheckUnchecked());

      // No block source answers: nothing is believed, and nothing is thrown away either.
      await ctx.dev.fault('GET /esplora/api/block-height/:height', 'close');
      expect(await recheck()).toBe(0);
      expect((await states()).map(({ state, unchecked }) => [state, unchecked])).toEqual(Array(3).fill(['pending', true]));

      await ctx.dev.clearFaults();
      expect(await recheck()).toBe(3);
      const after = new Map((await states()).map((entry) => [entry.fingerprint, entry]));
      const kinds = (entry) => pythonReads(Buffer.from(entry.proof)).attestations.map((a) => a.kind).sort();
      expect(after.get(entries[0].fingerprint)).toMatchObject({ state: 'bitcoin', unchecked: false });
      expect(kinds(after.get(entries[0].fingerprint))).toContain('bitcoin');
      expect(after.get(entries[1].fingerprint)).toMatchObject({ state: 'pending', unchecked: false });
      expect(kinds(after.get(entries[1].fingerprint))).toEqual(['pending']);
      expect(after.has(entries[2].fingerprint)).toBe(false);
      // Once checked, never again: the next opening has nothing left to check.
      expect(await recheck()).toBe(0);
    } finally {
      await ctx.dev.clearFaults();
      await old.close();
    }
  });
});

// Two proofs of one document, each within the reader's limits (100 attestations), merged would
// exceed them: kept so, the entry would never be read again, refuse every later proof of the
// document and stop the background re-check.
describe('merges within the reader\'s limits', () => {
  // A proof of the content with one pending attestation per calendar address numbered from..to-1.
  const proofWithCalendars = (content, from, to) => serializeDetachedProof({
    hashOp: 0x08,
    digest: Uint8Array.from(Buffer.from(sha256Hex(content), 'hex')),
    timestamp: {
      attestations: Array.from({ length: to - from }, (_, i) => ({ kind: 'pending', uri: `https://calendario-${from + i}.example` })),
      ops: [],
    },
  });
  const pendingCount = (entry) => pythonReads(Buffer.from(entry.proof)).attestations.length;
  const stored = (entry) => withRegister(ctx.page, async (register, { proof, ...rest }) => {
    const store = await register.store('readwrite');
    await new Promise((resolve, reject) => {
      const request = store.put({ ...rest, proof: Uint8Array.from(proof), updatedAt: '2026-01-01T00:00:00Z' });
      request.onsuccess = resolve;
      request.onerror = () => reject(request.error);
    });
  }, { ...entry, proof: Array.from(entry.proof) });

  it('refuses a merge that would not read back, keeps the held proof readable, and merges the next one', async () => {
    const content = 'atto con molti calendari';
    await keep({ proof: proofWithCalendars(content, 0, 60), fileName: 'atto.pdf' });
    const refused = await withRegister(ctx.page, (register, proof) => register.keep({ proof: Uint8Array.from(proof), fileName: 'atto.pdf' })
      .then(() => null, (failure) => failure.message), Array.from(proofWithCalendars(content, 60, 120)));
    expect(refused).toBe('La prova unita a quella già conservata non sarebbe più leggibile (Prova con troppe attestazioni.): non conservata.');
    expect(pendingCount(await held(sha256Hex(content)))).toBe(60);
    await keep({ proof: proofWithCalendars(content, 200, 201), fileName: 'atto.pdf' });
    expect(pendingCount(await held(sha256Hex(content)))).toBe(61);
  });

  it('gives an entry stored past the limits the place of the next proof, and the re-check skips it and checks the others', async () => {
    const broken = { content: 'atto unito oltre i limiti', proof: proofWithCalendars('atto unito oltre i limiti', 0, 120) };
    const madeUp = parseDetachedProof(await pendingProof('atto con ancora inventata, dopo', 'b'));
    const block = await ctx.dev.anchorCalendars();
    madeUp.timestamp.attestations.push({ kind: 'bitcoin', height: block.block_height });
    for (const [content, proof] of [[broken.content, broken.proof], ['atto con ancora inventata, dopo', serializeDetachedProof(madeUp)]]) {
      await stored({ fingerprint: sha256Hex(content), recordId: null, fileName: content, state: 'pending', unchecked: true, proof });
    }
    expect(() => parseDetachedProof(broken.proof)).toThrow('Prova con troppe attestazioni.');

    const warnings = ctx.consoleMessages.length;
    expect(await withRegister(ctx.page, (register) => register.recheckUnchecked())).toBe(1);
    expect(ctx.consoleMessages.slice(warnings).map((m) => m.text)).toContainEqual(
      expect.stringContaining('Prova di atto unito oltre i limiti nel registro non leggibile, non ricontrollata:'));
    const checked = await held(sha256Hex('atto con ancora inventata, dopo'));
    expect(checked.unchecked).toBeUndefined();
    expect(pythonReads(Buffer.from(checked.proof)).attestations.map((a) => a.kind)).toEqual(['pending']);
    expect(await held(sha256Hex(broken.content))).toMatchObject({ unchecked: true, proof: Array.from(broken.proof) });

    const replaced = await keep({ proof: proofWithCalendars(broken.content, 0, 2), fileName: 'atto.pdf' });
    expect(replaced).toMatchObject({ state: 'pending', fileName: 'atto.pdf' });
    expect(pendingCount(replaced)).toBe(2);
  });
});
