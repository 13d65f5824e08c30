// Proofs in the real window: a batch whose first calendar misbehaves still ends with a valid
// proof from the next one; a batch's proof, once the stand-in's calendars put it into a block,
// is completed and checked on the verify screen, and the completed proof lands in Downloads.
import { createHash, randomUUID } from 'node:crypto';
import { readFile, readdir } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launchApp, startAppService } from './harness.js';
import { pythonReads } from '../services/ots-oracles.js';

const PASSWORD = 'segreta-e2e-123';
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
const email = `proofs-e2e-${randomUUID()}@example.it`;

async function control(route, body) {
  const res = await fetch(`${service.url}/__dev/${route}`, {
    method: 'POST', headers: body ? { 'Content-Type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined,
  });
  expect(res.ok).toBe(true);
  return (await res.json()).data;
}

/** Drops in-memory files ({name, base64}) on a zone of the page, as the platform delivers a drop. */
async function drop(zone, files) {
  await app.page.evaluate(({ selector, list }) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of list) transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    const target = document.querySelector(selector);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  }, { selector: zone, list: files.map(({ name, content }) => ({ name, base64: Buffer.from(content).toString('base64') })) });
}

/** Runs a batch of one document and answers the bytes of its proof once it is in Downloads. */
async function notarize(name, content) {
  const { page } = app;
  await page.click('.nav-item[data-tab="notarize"]');
  await drop('#dropzone', [{ name, content }]);
  await page.waitForFunction(() => document.getElementById('start-batch-btn').textContent.includes('(1 file pronti)'));
  await page.click('#start-batch-btn');
  const proofPath = path.join(app.dirs.downloads, `${name}.ots`);
  await waitFor(async () => (await readdir(app.dirs.downloads)).includes(`${name}.ots`), `${name}.ots in Downloads`, 60000);
  // The run ends: the controller holds no run any more.
  await page.waitForFunction(() => window.app._batchRun === null, null, { timeout: 30000 });
  return readFile(proofPath);
}

beforeAll(async () => {
  service = await startAppService();
  const res = await fetch(`${service.url}/api/v1/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: PASSWORD, nome: 'Studio E2E' }),
  });
  expect(res.ok).toBe(true);
  app = await launchApp();
  const { page } = app;
  await page.evaluate(() => window.app.api.ready);
  await page.fill('#login-email', email);
  await page.fill('#login-password', PASSWORD);
  await page.click('#login-form button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
});

afterAll(async () => {
  await app?.close();
  await service?.close();
});

describe('proofs in the real window', () => {
  it('a bad calendar: a hung first calendar is left after its deadline and the proof comes from the next', async () => {
    await control('fault', { target: 'POST /calendar/a/digest', mode: 'hang' });
    const content = 'Atto con il primo calendario bloccato.';
    const bytes = await notarize('atto calendario lento.pdf', content);
    await fetch(`${service.url}/__dev/fault`, { method: 'DELETE' });
    const reading = pythonReads(bytes);
    expect(reading.digest).toBe(sha256(content));
    expect(reading.attestations.map((a) => a.uri)).toEqual([`${service.url}/calendar/b`]);
  });

  it('completes a batch proof once anchored and shows its block on the verify screen', async () => {
    const { page } = app;
    const name = 'contratto da verificare.pdf';
    const content = 'Contratto firmato, da verificare su Bitcoin.';
    const proof = await notarize(name, content);
    const block = await control('calendars/anchor');

    await page.click('.nav-item[data-tab="verify"]');
    await drop('#verify-dropzone', [{ name, content }, { name: `${name}.ots`, content: proof }]);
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
