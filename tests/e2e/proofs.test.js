// Proofs in the real window: a batch whose first calendar misbehaves still ends with a valid
// proof from the next one; a batch's proof, once the stand-in's calendars put it into a block,
// is completed and checked on the verify screen, and the completed proof lands in Downloads.
import { createHash, randomUUID } from 'node:crypto';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  dropFiles, launchApp, logIn, registerAccount, runEnded, standInControls, startAppService, startRun, waitFor,
} from './harness.js';
import { pythonReads } from '../services/ots-oracles.js';

const PASSWORD = 'segreta-e2e-123';
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

let service;
let dev;
let app;
const account = { email: `proofs-e2e-${randomUUID()}@example.it`, password: PASSWORD };

/** Runs a batch of one document and answers the bytes of its proof once it is in Downloads. */
async function notarize(name, content) {
  const { page } = app;
  await page.click('.nav-item[data-tab="notarize"]');
  await dropFiles(page, '#dropzone', [{ name, content }]);
  await page.waitForFunction(() => document.getElementById('start-batch-btn').textContent.includes('(1 file pronti)'));
  await startRun(page);
  const proofPath = path.join(app.dirs.downloads, `${name}.ots`);
  await waitFor(async () => (await readdir(app.dirs.downloads)).includes(`${name}.ots`), `${name}.ots in Downloads`, 60000);
  // The run ends: the controller holds no run any more.
  await runEnded(page, 30000);
  return readFile(proofPath);
}

beforeAll(async () => {
  service = await startAppService();
  dev = standInControls(service.url);
  await registerAccount(service.url, account);
  app = await launchApp();
  await logIn(app.page, account);
});

afterAll(async () => {
  await app?.close();
  await service?.close();
});

describe('proofs in the real window', () => {
  it('a bad calendar: a hung first calendar is left after its deadline and the proof comes from the next', async () => {
    await dev.fault('POST /calendar/a/digest', 'hang');
    const content = 'Atto con il primo calendario bloccato.';
    const bytes = await notarize('atto calendario lento.pdf', content);
    await dev.clearFaults();
    const reading = pythonReads(bytes);
    expect(reading.digest).toBe(sha256(content));
    expect(reading.attestations.map((a) => a.uri)).toEqual([`${service.url}/calendar/b`]);
  });

  it('completes a batch proof once anchored and shows its block on the verify screen', async () => {
    const { page } = app;
    const name = 'contratto da verificare.pdf';
    const content = 'Contratto firmato, da verificare su Bitcoin.';
    const proof = await notarize(name, content);
    const block = await dev.anchorCalendars();

    await page.click('.nav-item[data-tab="verify"]');
    await dropFiles(page, '#verify-dropzone', [{ name, content }, { name: `${name}.ots`, content: proof }]);
    await page.waitForFunction(() => document.getElementById('verify-result-card').textContent.includes('Indipendente dal servizio'),
      null, { timeout: 60000 });
    const card = await page.$eval('#verify-result-card', (c) => c.textContent);
    expect(card).toContain('✅ Prova OpenTimestamps verificata su Bitcoin');
    expect(card).toContain(`🟢 Blocco Bitcoin n. ${block.block_height}:`);

    // The first proof is still there under its name; the completed one gets a free name beside it.
    const completedName = await waitFor(async () => (await readdir(app.dirs.downloads))
      .find((file) => file.startsWith('contratto da verificare') && file.endsWith('.ots') && file !== `${name}.ots`), 'the completed proof');
    const reading = pythonReads(await readFile(path.join(app.dirs.downloads, completedName)));
    expect(reading.digest).toBe(sha256(content));
    const bitcoin = reading.attestations.filter((a) => a.kind === 'bitcoin');
    expect(bitcoin.map((a) => a.height)).toEqual([block.block_height]);
    const headerHex = await (await fetch(`${service.url}/esplora/api/block/${block.block_hash}/header`)).text();
    expect(bitcoin[0].message).toBe(headerHex.slice(72, 136));
  });
});
