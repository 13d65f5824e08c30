// A batch in the real window: documents dropped on the notarize screen are fingerprinted,
// submitted to the stand-in, and their proofs land in the user's Downloads folder as
// "{file name}.ots", valid OpenTimestamps proofs of those documents.
import { createHash, randomUUID } from 'node:crypto';
import { readFile, readdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launchApp, startAppService } from './harness.js';

const PASSWORD = 'segreta-e2e-123';
const DOCUMENTS = [
  { name: 'contratto firmato.pdf', content: 'Contratto di locazione firmato dalle parti.' },
  { name: "perizia dell'ing. Rossi.docx", content: 'Perizia tecnica, pagina unica.' },
];

const OpenTimestamps = createRequire(import.meta.url)('opentimestamps/index.js');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');


async function waitFor(check, what, ms = 30000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

let service;
let app;
const email = `batch-e2e-${randomUUID()}@example.it`;

beforeAll(async () => {
  service = await startAppService();
  const res = await fetch(`${service.url}/api/v1/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: PASSWORD, nome: 'Studio E2E' }),
  });
  expect(res.ok).toBe(true);
  app = await launchApp();
});

afterAll(async () => {
  await app?.close();
  await service?.close();
});

describe('batch in the real window', () => {
  it('notarizes dropped documents and saves their proofs in Downloads', async () => {
    const { page } = app;
    await page.evaluate(() => window.app.api.ready);
    await page.fill('#login-email', email);
    await page.fill('#login-password', PASSWORD);
    await page.click('#login-form button[type="submit"]');
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');

    await page.evaluate((docs) => {
      const transfer = new DataTransfer();
      for (const { name, content } of docs) transfer.items.add(new File([content], name));
      const zone = document.getElementById('dropzone');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
      }
    }, DOCUMENTS);
    await page.waitForFunction(() => document.getElementById('start-batch-btn').textContent
      === 'Avvia Notarizzazione Batch (2 file pronti)');

    await page.click('#start-batch-btn');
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
  });
});
