// A long batch picked through the file input of the real window, from a folder the program may
// read but not write: each proof goes to the user's Downloads folder, written there by the host.
// Every document's proof is on disk once its notice says "salvata", exactly one per document,
// each a valid OpenTimestamps proof of that document.
import { execFileSync } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  buyCredits, launchApp, logIn, notices, registerAccount, runEnded, savedProofCount, startAppService, startRun,
  watchNotices,
} from './harness.js';

const OpenTimestamps = createRequire(import.meta.url)('opentimestamps/index.js');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const COUNT = 70;
const DOCUMENTS = Array.from({ length: COUNT }, (_, i) => ({
  name: `verbale ${String(i + 1).padStart(2, '0')}.pdf`,
  content: `Verbale di assemblea numero ${i + 1}.`,
}));

let service;
let app;
let work;
let folder;
let mounted = false;
const account = { email: `download-e2e-${randomUUID()}@example.it`, password: 'segreta-e2e-123' };

beforeAll(async () => {
  service = await startAppService();
  await buyCredits(service.url, await registerAccount(service.url, account), COUNT);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-downloads-'));
  folder = path.join(work, 'sola-lettura');
  await mkdir(folder);
  for (const { name, content } of DOCUMENTS) await writeFile(path.join(folder, name), content);
  // Root writes through permission bits: the folder is made read-only by a read-only bind mount.
  execFileSync('mount', ['--bind', folder, folder]);
  mounted = true;
  execFileSync('mount', ['-o', 'remount,ro,bind', folder]);
  const picked = DOCUMENTS.map(({ name }) => path.join(folder, name)).join(':');
  app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FILES: picked } });
  await logIn(app.page, account);
});

afterAll(async () => {
  await app?.close();
  if (mounted) execFileSync('umount', [folder]);
  if (work) await rm(work, { recursive: true, force: true });
  await service?.close();
});

describe('proofs of a batch picked through the file input', () => {
  it(`lands all ${COUNT} proofs in Downloads, each a proof of its own document`, { timeout: 300000 }, async () => {
    const { page } = app;
    // Every notice shown, by its text (a notice leaves by itself after a few seconds).
    await watchNotices(page);

    await page.click('#select-files-btn');
    await page.waitForFunction((n) => window.app.batchQueue.length === n
      && window.app.batchQueue.every((item) => item.status === 'ready'), COUNT, { timeout: 60000 });
    await startRun(page);
    await runEnded(page, 240000);
    expect(await page.evaluate(() => window.app.batchQueue.filter((item) => item.status !== 'pending_anchor')
      .map((item) => [item.filename, item.status, item.error]))).toEqual([]);

    // The host has written a proof before its notice: every file is there by now.
    const expected = DOCUMENTS.map(({ name }) => `${name}.ots`).sort();
    expect((await readdir(app.dirs.downloads)).sort()).toEqual(expected);
    const shown = (await notices(page)).map(({ text }) => text);
    expect(savedProofCount(shown, expected, 'nella cartella dei download')).toBe(COUNT);
    for (const { name, content } of DOCUMENTS) {
      const bytes = await readFile(path.join(app.dirs.downloads, `${name}.ots`));
      expect(bytes.length, name).toBeGreaterThan(0);
      const proof = OpenTimestamps.DetachedTimestampFile.deserialize(Uint8Array.from(bytes));
      expect(Buffer.from(proof.fileDigest()).toString('hex'), name).toBe(sha256(content));
    }
    expect((await readdir(folder)).sort()).toEqual(DOCUMENTS.map(({ name }) => name).sort());
  });
});
