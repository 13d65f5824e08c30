// A folder with links, chosen through the folder dialog of the real window (the test program
// answers it from QV_TEST_PICK_FOLDER): each document is queued once, and nothing a link leads
// to (the folder itself, a folder outside, a file) is taken; the explorer shows the links as
// links, which can be neither entered nor sent to the queue.
import { randomUUID } from 'node:crypto';
import { mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  launchApp, logIn, registerAccount, startAppService,
} from './harness.js';

let service;
let work;
let app;
const account = { email: `collegamenti-e2e-${randomUUID()}@example.it`, password: 'segreta-e2e-123' };

beforeAll(async () => {
  service = await startAppService();
  await registerAccount(service.url, account);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-links-'));
  const folder = path.join(work, 'Pratica Verdi');
  const outside = path.join(work, 'Altro cliente');
  await mkdir(path.join(folder, 'allegati'), { recursive: true });
  await mkdir(outside);
  await writeFile(path.join(folder, 'atto.pdf'), 'atto');
  await writeFile(path.join(folder, 'procura.pdf'), 'procura');
  await writeFile(path.join(folder, 'allegati', 'perizia.pdf'), 'perizia');
  await writeFile(path.join(outside, 'riservato.pdf'), 'di un altro cliente');
  await symlink('..', path.join(folder, 'allegati', 'su'));
  await symlink(outside, path.join(folder, 'altro cliente'));
  await symlink(path.join(outside, 'riservato.pdf'), path.join(folder, 'copia.pdf'));
  app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: folder } });
  await logIn(app.page, account);
});

afterAll(async () => {
  await app?.close();
  await service?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

describe('a folder with links', () => {
  it('queues each of its documents once, and nothing a link leads to', async () => {
    const { page } = app;
    await page.click('#select-folder-btn');
    await page.waitForFunction(() => window.app.batchQueue.length > 0
      && window.app.batchQueue.every((item) => item.status !== 'calculating'), null, { timeout: 60000 });
    // Long enough for a walk through the links to have queued more.
    await page.waitForTimeout(1000);
    const queued = await page.evaluate(() => window.app.batchQueue.map((item) => [item.filename, item.status]));
    expect(queued.sort()).toEqual([['atto.pdf', 'ready'], ['perizia.pdf', 'ready'], ['procura.pdf', 'ready']]);
    await page.click('#clear-batch-btn');
  });

  it('shows its links in the explorer as links, with nothing to tick, enter or notarize', async () => {
    const { page } = app;
    await page.click('.nav-item[data-tab="explorer"]');
    await page.click('#explorer-open-root-btn');
    await page.waitForFunction(() => document.querySelectorAll('#explorer-table-body .file-name-cell').length === 5);
    const rows = await page.$$eval('#explorer-table-body tr[data-name]', (all) => all.map((row) => ({
      name: row.dataset.name,
      badge: row.cells[2].textContent,
      tick: row.querySelector('input[type=checkbox]') !== null,
      buttons: Array.from(row.querySelectorAll('button'), (button) => button.textContent),
    })));
    const links = rows.filter((row) => row.badge === '🔗 Collegamento');
    expect(links.map((row) => row.name).sort()).toEqual(['altro cliente', 'copia.pdf']);
    for (const link of links) expect([link.tick, link.buttons]).toEqual([false, []]);
    // Selecting every file ticks the documents only.
    await page.click('#explorer-select-all-btn');
    expect(await page.textContent('#explorer-add-selected-btn')).toBe('Aggiungi a Notarizzazione Batch (2)');
  });
});
