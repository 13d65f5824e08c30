// A practice's batch in the real window: a folder of hundreds of documents chosen through the
// folder dialog (the test program answers it from QV_TEST_PICK_FOLDER) is notarized whole, with
// one proof beside each document that commits to it, and a run goes on through a table that
// cannot be drawn.
import { createHash, randomUUID } from 'node:crypto';
import { mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  buyCredits, launchApp, logIn, notices, registerAccount, runEnded, standInControls, startAppService, startRun,
  watchNotices,
} from './harness.js';
import { pythonReads } from '../services/ots-oracles.js';

const OpenTimestamps = createRequire(import.meta.url)('opentimestamps/index.js');
const DOCUMENTS = 200;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const documentName = (index) => `atto ${String(index).padStart(4, '0')}.pdf`;

let service;
let dev;
let work;
let app;
const account = { email: `pratica-e2e-${randomUUID()}@example.it`, password: 'segreta-e2e-123' };

beforeAll(async () => {
  service = await startAppService();
  dev = standInControls(service.url);
  await buyCredits(service.url, await registerAccount(service.url, account), 2 * DOCUMENTS);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-practice-'));
  for (let index = 1; index <= DOCUMENTS; index += 1) {
    await writeFile(path.join(work, documentName(index)), `Atto numero ${index} della pratica.`);
  }
  app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: work } });
  await logIn(app.page, account);
});

afterAll(async () => {
  await app?.close();
  await service?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

async function takeFolderIntoQueue(page) {
  await page.click('#select-folder-btn');
  await page.waitForFunction((n) => document.getElementById('start-batch-btn').textContent
    === `Avvia Notarizzazione Batch (${n} file pronti)`, DOCUMENTS, { timeout: 120000 });
}

/** Waits for the run to end; answers the queue's states and whether the start button works again. */
async function runToTheEnd(page) {
  await runEnded(page, 240000);
  return page.evaluate(() => ({
    states: window.app.batchQueue.map((item) => item.status),
    buttonDisabled: document.getElementById('start-batch-btn').disabled,
  }));
}

const proofsIn = async (folder) => (await readdir(folder)).filter((name) => name.endsWith('.ots')).sort();

describe('a practice\'s folder in the real window', () => {
  it(`notarizes ${DOCUMENTS} documents, with a proof beside each that commits to it`, async () => {
    const { page } = app;
    await takeFolderIntoQueue(page);
    const started = Date.now();
    await startRun(page);
    const { states } = await runToTheEnd(page);
    const runSeconds = (Date.now() - started) / 1000;
    expect(states.filter((state) => state !== 'pending_anchor')).toEqual([]);

    const expected = Array.from({ length: DOCUMENTS }, (_, i) => `${documentName(i + 1)}.ots`).sort();
    expect(await proofsIn(work)).toEqual(expected);
    for (let index = 1; index <= DOCUMENTS; index += 1) {
      const bytes = await readFile(path.join(work, `${documentName(index)}.ots`));
      const proof = OpenTimestamps.DetachedTimestampFile.deserialize(Uint8Array.from(bytes));
      expect(Buffer.from(proof.fileDigest()).toString('hex')).toBe(sha256(`Atto numero ${index} della pratica.`));
    }
    // The other library reads a few of them the same way.
    for (const index of [1, 100, DOCUMENTS]) {
      const reading = pythonReads(await readFile(path.join(work, `${documentName(index)}.ots`)));
      expect(reading.digest).toBe(sha256(`Atto numero ${index} della pratica.`));
    }
    // The proofs came from one calendar request a chunk (64 documents, or what 2 s of the run
    // accepted), not from one a document.
    const stamped = await dev.requestsTo('POST /calendar/a/digest');
    expect(stamped.length).toBeLessThanOrEqual(Math.ceil(DOCUMENTS / 64) + Math.ceil(runSeconds / 2) + 1);
    expect(stamped.length).toBeLessThan(DOCUMENTS / 2);
    expect(await dev.requestsTo('POST /api/v1/notarize-hash')).toHaveLength(DOCUMENTS);
    await page.click('#clear-batch-btn');
  });

  it('goes on to the last document when the queue\'s table cannot be drawn mid-run', async () => {
    const { page } = app;
    for (const name of await proofsIn(work)) await rm(path.join(work, name));
    // The same documents again: notarized already, they would be neither sent nor paid for.
    await page.check('#renew-known-input');
    await takeFolderIntoQueue(page);
    // From the tenth submission on, no row of the queue's table can be built for two draws (the
    // queue is drawn a few times a second: a window counted in submissions may hold no draw).
    await page.evaluate(() => {
      const rows = window.app._queueRows;
      const cachedRow = rows.get.bind(rows);
      let submitted = 0;
      let failedDraws = 0;
      const notarize = window.app.api.notarizeHash.bind(window.app.api);
      window.app.api.notarizeHash = (...args) => {
        submitted += 1;
        return notarize(...args);
      };
      rows.get = (item) => {
        if (submitted >= 10 && failedDraws < 2) {
          failedDraws += 1;
          throw new Error('riga non costruibile');
        }
        return cachedRow(item);
      };
    });
    // Notices leave the corner after a few seconds: each is kept as it comes.
    await watchNotices(page);
    const errors = [];
    page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
    await startRun(page);
    const { states, buttonDisabled } = await runToTheEnd(page);
    expect(states.filter((state) => state !== 'pending_anchor')).toEqual([]);
    expect(await proofsIn(work)).toHaveLength(DOCUMENTS);
    expect(errors).toEqual(expect.arrayContaining([expect.stringContaining('Tabella della coda non disegnata')]));
    const shown = (await notices(page)).map(({ text }) => text);
    expect(shown.filter((text) => text.startsWith('La tabella della coda non si è aggiornata'))).toHaveLength(1);

    // Nothing is ready after the run: the button is off for that reason only, and a new intake turns it on.
    expect(buttonDisabled).toBe(true);
    await page.click('#clear-batch-btn');
    for (const name of await proofsIn(work)) await rm(path.join(work, name));
    await takeFolderIntoQueue(page);
    expect(await page.$eval('#start-batch-btn', (button) => button.disabled)).toBe(false);
    await page.click('#clear-batch-btn');
    await page.uncheck('#renew-known-input');
  });
});
