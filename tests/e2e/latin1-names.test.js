// A folder from an old share, whose file names are Latin-1 bytes rather than UTF-8, chosen
// through the folder dialog of the real window: each document is fingerprinted by the host, shown
// by a name a person can read, and its proof saved beside it under the document's own bytes.
import { createHash, randomUUID } from 'node:crypto';
import {
  mkdir, mkdtemp, readFile, readdir, rm, writeFile,
} from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launchApp, logIn, registerAccount, runEnded, startAppService, startRun } from './harness.js';
import { pythonReads } from '../services/ots-oracles.js';

let service;
let work;
let folder;
let app;
const account = { email: `latin1-e2e-${randomUUID()}@example.it`, password: 'segreta-e2e-123' };

// [bytes of the name on disk, the name a person reads, the document's content]
const DOCUMENTS = [
  [Buffer.from('verbale caff\xe9.txt', 'latin1'), 'verbale caffé.txt', 'verbale della riunione al caffè'],
  [Buffer.from('perch\xe9 \xe0 d\xeclla.txt', 'latin1'), 'perché à dìlla.txt', 'perché sì'],
  [Buffer.from('perché.txt', 'utf8'), 'perché.txt', 'già in UTF-8'],
];

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

beforeAll(async () => {
  service = await startAppService();
  await registerAccount(service.url, account);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-latin1-'));
  folder = path.join(work, 'Archivio vecchio');
  await mkdir(folder);
  for (const [name, , content] of DOCUMENTS) {
    await writeFile(Buffer.concat([Buffer.from(`${folder}/`), name]), content);
  }
  app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: folder } });
  await logIn(app.page, account);
});

afterAll(async () => {
  await app?.close();
  await service?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

describe('file names that are not UTF-8', () => {
  it('are fingerprinted by the host, read as Latin-1, and get their proofs beside them under their own bytes', async () => {
    const { page } = app;
    await page.click('#select-folder-btn');
    await page.waitForFunction((n) => document.getElementById('start-batch-btn').textContent
      === `Avvia Notarizzazione Batch (${n} file pronti)`, DOCUMENTS.length, { timeout: 60000 });
    const queued = await page.evaluate(() => window.app.batchQueue.map((item) => [item.filename, item.hash, item.path !== null]));
    expect(queued.sort()).toEqual(DOCUMENTS.map(([, shown, content]) => [shown, sha256(content), true]).sort());
    const rows = await page.$$eval('#batch-queue-body tr', (all) => all.map((row) => row.textContent));
    for (const [, shown] of DOCUMENTS) expect(rows.some((text) => text.includes(shown))).toBe(true);

    await startRun(page);
    await runEnded(page, 60000);
    await page.waitForFunction(() => window.app.batchQueue.every((item) => item.status === 'pending_anchor'));
    const onDisk = (await readdir(folder, { encoding: 'buffer' })).filter((name) => name.toString('latin1').endsWith('.ots'));
    expect(onDisk.map((name) => name.toString('hex')).sort())
      .toEqual(DOCUMENTS.map(([name]) => Buffer.concat([name, Buffer.from('.ots')]).toString('hex')).sort());
    for (const [name, , content] of DOCUMENTS) {
      const proof = await readFile(Buffer.concat([Buffer.from(`${folder}/`), name, Buffer.from('.ots')]));
      expect(pythonReads(proof).digest).toBe(sha256(content));
    }
  });
});
