// The verification report in the real window: a document and its anchored proof picked on the
// verify screen, "Scarica rapporto di verifica" pressed, a PDF in Downloads printed by the host
// whose text states the document's fingerprint and the block, with commands that, run as
// printed, give the same fingerprint.
import { execFileSync, execSync } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import { mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  launchApp, logIn, registerAccount, standInControls, startAppService, waitFor,
} from './harness.js';
import { detachedProof } from '../../dev-service/ots.js';
import { upgradeProof } from '../../frontend/src/services/ots-upgrade.js';
import { blockHeaderAt } from '../../frontend/src/services/block-source.js';

let service;
let work;
let app;
let block;
const account = { email: `rapporto-e2e-${randomUUID()}@example.it`, password: 'segreta-e2e-123' };
const DOCUMENT = { name: "l'atto del notaio.pdf", content: 'Atto di compravendita, versione firmata.' };
const fingerprint = createHash('sha256').update(DOCUMENT.content).digest('hex');

async function anchoredProof() {
  const digest = Buffer.from(fingerprint, 'hex');
  const calendar = `${service.url}/calendar/a`;
  const reply = Buffer.from(await (await fetch(`${calendar}/digest`, { method: 'POST', body: Buffer.concat([Buffer.from([0]), digest]) })).arrayBuffer());
  const pending = detachedProof(digest, Buffer.concat([Buffer.from([0xf1, 0x01, 0x00]), reply]));
  block = await standInControls(service.url).anchorCalendars();
  const headerAt = (height) => blockHeaderAt(height, `${service.url}/esplora/api`, 'stand-in');
  return (await upgradeProof(new Uint8Array(pending), [calendar], headerAt)).bytes;
}

beforeAll(async () => {
  service = await startAppService();
  await registerAccount(service.url, account);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-report-'));
  await writeFile(path.join(work, DOCUMENT.name), DOCUMENT.content);
  await writeFile(path.join(work, `${DOCUMENT.name}.ots`), await anchoredProof());
  const picked = [DOCUMENT.name, `${DOCUMENT.name}.ots`].map((name) => path.join(work, name)).join(':');
  app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FILES: picked } });
  await logIn(app.page, account);
});

afterAll(async () => {
  await app?.close();
  await service?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

describe('the verification report', () => {
  it('is printed by the host into Downloads, states the fingerprint and the block, and its commands run as printed', async () => {
    const { page } = app;
    await page.click('.nav-item[data-tab="verify"]');
    await page.click('#verify-dropzone');
    await page.waitForSelector('#verify-result-card .report-button', { timeout: 60000 });
    await page.click('#verify-result-card .report-button');
    const reportName = `${DOCUMENT.name} - rapporto di verifica.pdf`;
    await waitFor(async () => (await readdir(app.dirs.downloads)).includes(reportName), 'the report in Downloads');
    await page.waitForFunction((name) => [...document.querySelectorAll('.toast')]
      .some((toast) => toast.textContent.includes(`Rapporto di verifica salvato nella cartella Download: ${name}`)), reportName);
    // The page printed was the report alone, and it is gone from the page once printed.
    expect(await page.$$eval('.print-report', (all) => all.length)).toBe(0);

    const text = execFileSync('pdftotext', ['-layout', path.join(app.dirs.downloads, reportName), '-'], { encoding: 'utf8' });
    expect(text).toContain('Rapporto di verifica');
    // Long hexadecimal values wrap at the page's edge.
    const joined = text.replace(/\s+/g, '');
    expect(joined).toContain(fingerprint);
    expect(text).toContain(`n. ${block.block_height}`);
    expect(joined).toContain(block.block_hash);
    expect(text).not.toContain('Notarizza Batch');
    const command = text.split('\n').map((line) => line.trim()).find((line) => line.startsWith('sha256sum '));
    expect(command).toBe(`sha256sum 'l'\\''atto del notaio.pdf'`);
    expect(execSync(command, { cwd: work, encoding: 'utf8' }).split(' ')[0]).toBe(fingerprint);
  });
});
