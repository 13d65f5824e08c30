// A batch in the real window: documents dropped on the notarize screen are fingerprinted,
// only their fingerprints are submitted to the stand-in, and their proofs land in the user's
// Downloads folder as "{file name}.ots", valid OpenTimestamps proofs of those documents.
// "Svuota" during a run keeps the documents still waiting from being submitted.
import { createHash, randomUUID } from 'node:crypto';
import { readFile, readdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  buyCredits, dropFiles, launchApp, logIn, now, registerAccount, runEnded, standInControls, startAppService,
  startRun, waitFor,
} from './harness.js';

const PASSWORD = 'segreta-e2e-123';
const DOCUMENTS = [
  { name: 'contratto firmato.pdf', content: 'Contratto di locazione firmato dalle parti.' },
  { name: "perizia dell'ing. Rossi.docx", content: 'Perizia tecnica, pagina unica.' },
];

const OpenTimestamps = createRequire(import.meta.url)('opentimestamps/index.js');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function serviceGet(route, token) {
  const res = await fetch(`${service.url}${route}`, { headers: token ? { Authorization: `Bearer ${token}` } : {} });
  return res.json();
}

let service;
let dev;
let app;
let token;
const account = { email: `batch-e2e-${randomUUID()}@example.it`, password: PASSWORD };

beforeAll(async () => {
  service = await startAppService();
  dev = standInControls(service.url);
  token = await registerAccount(service.url, account);
  app = await launchApp();
  await logIn(app.page, account);
});

afterAll(async () => {
  await app?.close();
  await service?.close();
});

describe('batch in the real window', () => {
  it('notarizes dropped documents by fingerprint and saves their proofs in Downloads', async () => {
    const { page } = app;
    const since = now();
    await page.fill('#client-code-input', 'PRATICA-E2E');

    await dropFiles(page, '#dropzone', DOCUMENTS);
    await page.waitForFunction(() => document.getElementById('start-batch-btn').textContent
      === 'Avvia Notarizzazione Batch (2 file pronti)');

    await startRun(page);
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#batch-queue-body .status-badge'))
      .filter((b) => b.textContent === '🟡 OTS Avviato (In attesa Ancoraggio)').length === 2, null, { timeout: 60000 });
    await page.waitForFunction(() => document.getElementById('stat-credits').textContent === '1');

    const expected = DOCUMENTS.map((d) => `${d.name}.ots`).sort();
    const landed = await waitFor(async () => {
      const names = (await readdir(app.dirs.downloads)).sort();
      return JSON.stringify(names) === JSON.stringify(expected) ? names : null;
    }, 'both proofs in Downloads');
    expect(landed).toEqual(expected);

    for (const { name, content } of DOCUMENTS) {
      const bytes = await readFile(path.join(app.dirs.downloads, `${name}.ots`));
      const proof = OpenTimestamps.DetachedTimestampFile.deserialize(Uint8Array.from(bytes));
      expect(Buffer.from(proof.fileDigest()).toString('hex')).toBe(sha256(content));
      const uris = Array.from(proof.timestamp.allAttestations().values(), (a) => a.uri);
      expect(uris).toEqual([`${service.url}/calendar/a`]);
    }

    // No document left the machine: no upload, the fingerprints and the client code reached the records.
    expect(await dev.requestsTo('POST /api/v1/upload', { since })).toEqual([]);
    expect(await dev.requestsTo('POST /api/v1/notarize-hash', { since })).toHaveLength(2);
    const records = (await serviceGet('/api/v1/files', token)).data;
    expect(records.map((r) => [r.filename, r.hash, r.client_code]).sort()).toEqual(
      DOCUMENTS.map((d) => [d.name, sha256(d.content), 'PRATICA-E2E']).sort(),
    );
  });

  it('sends nothing more after "Svuota" during a run: what is under way ends and is recorded', async () => {
    const { page } = app;
    await buyCredits(service.url, token, 12);
    const before = (await dev.requestsTo('POST /api/v1/notarize-hash')).length;
    const creditsBefore = (await serviceGet('/api/v1/user/credits', token)).credits;
    const docs = Array.from({ length: 12 }, (_, i) => ({ name: `svuota-${i + 1}.pdf`, content: `documento ${i + 1}` }));
    await dropFiles(page, '#dropzone', docs);
    await page.waitForFunction(() => document.getElementById('start-batch-btn').textContent
      === 'Avvia Notarizzazione Batch (12 file pronti)');
    // The submissions under way wait at the service until "Svuota" has been clicked in the window;
    // proofs are stamped apart from the submissions, so only the service's answers can hold the run.
    await dev.hold('POST /api/v1/notarize-hash');
    await startRun(page);
    await waitFor(async () => (await dev.requestsTo('POST /api/v1/notarize-hash')).length > before, 'the first submissions');
    await page.click('#clear-batch-btn');
    await dev.release('POST /api/v1/notarize-hash');
    await dev.clearFaults();
    await runEnded(page, 60000);

    // A window of submissions was under way (the browser puts six on the wire to one server);
    // those ended and were paid, no other went.
    const sent = (await dev.requestsTo('POST /api/v1/notarize-hash')).length - before;
    expect(sent).toBeGreaterThan(0);
    expect(sent).toBeLessThanOrEqual(8);
    expect((await serviceGet('/api/v1/user/credits', token)).credits).toBe(creditsBefore - sent);
    expect(await page.textContent('#queue-count-badge')).toBe('0 File');
    expect(await page.$eval('#start-batch-btn', (b) => [b.textContent, b.disabled])).toEqual(['Avvia Notarizzazione Batch', true]);
  });
});
