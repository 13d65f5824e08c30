// The explorer in the real window: the system folder dialog (answered by the
// test program from QV_TEST_PICK_FOLDER) grants a real folder, and its files
// reach the batch queue with the fingerprints of their bytes on disk.
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  launchApp, logIn, registerAccount, startAppService,
} from './harness.js';

const ACCOUNT = { email: 'esplora-e2e@example.it', password: 'segreta-e2e-123' };

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

// The session kept in the keyring by an earlier launch of this suite may be restored instead.
const logInOrRestore = (page) => logIn(page, ACCOUNT, { unlessRestored: true });

const tableNames = (page) => page.$$eval('#explorer-table-body .file-name-cell', (cells) => cells.map((c) => c.textContent));
const row = (page, name) => page.locator('#explorer-table-body tr').filter({
  has: page.locator('.file-name-cell').getByText(name, { exact: true }),
});

const FILES = {
  'atto.pdf': 'atto di citazione, versione finale',
  "l'accordo.txt": 'accordo tra le parti',
  'Allegati/perizia.pdf': 'perizia tecnica allegata',
};

let service;
let folder;
let app;

beforeAll(async () => {
  service = await startAppService();
  await registerAccount(service.url, ACCOUNT);
  const root = await mkdtemp(path.join(os.tmpdir(), 'qv-explorer-e2e-'));
  folder = path.join(root, 'Pratica Rossi');
  await mkdir(path.join(folder, 'Allegati'), { recursive: true });
  for (const [name, content] of Object.entries(FILES)) await writeFile(path.join(folder, name), content);
  app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: folder } });
});

afterAll(async () => {
  await app?.close();
  await service?.close();
  if (folder) await rm(path.dirname(folder), { recursive: true, force: true });
});

describe('explorer in the desktop window', () => {
  it('browses the granted folder and sends its files to the queue', async () => {
    const { page } = app;
    await page.waitForFunction(() => window.app !== undefined);
    await logInOrRestore(page);
    await page.click('.nav-item[data-tab="explorer"]');

    // A real click: the directory picker needs a user gesture.
    await page.click('#explorer-open-root-btn');
    await page.waitForFunction(() => document.querySelectorAll('#explorer-table-body .file-name-cell').length === 3);
    expect(await tableNames(page)).toEqual(['Allegati', 'atto.pdf', "l'accordo.txt"]);
    expect(await page.inputValue('#explorer-path-bar')).toBe('📁 /Pratica Rossi');

    await row(page, 'Allegati').click();
    await page.waitForFunction(() => document.getElementById('explorer-path-bar').value.endsWith('/Allegati'));
    await page.waitForFunction(() => document.querySelectorAll('#explorer-table-body .file-name-cell').length === 1);
    await row(page, 'perizia.pdf').locator('input[type=checkbox]').check();
    await page.click('#explorer-up-btn');
    await page.waitForFunction(() => document.querySelectorAll('#explorer-table-body .file-name-cell').length === 3);
    await row(page, "l'accordo.txt").locator('input[type=checkbox]').check();
    await page.waitForFunction(() => document.getElementById('explorer-add-selected-btn').textContent
      === 'Aggiungi a Notarizzazione Batch (2)');

    await page.click('#explorer-add-selected-btn');
    await page.waitForFunction(() => window.app.batchQueue.length === 2
      && window.app.batchQueue.every((item) => item.status === 'ready'));
    expect(await page.locator('#panel-notarize').getAttribute('class')).toContain('active');

    await page.click('.nav-item[data-tab="explorer"]');
    expect(await page.textContent('#explorer-add-selected-btn')).toBe('Aggiungi a Notarizzazione Batch (0)');
    await row(page, 'atto.pdf').getByRole('button', { name: 'Notarizza' }).click();
    await page.waitForFunction(() => window.app.batchQueue.length === 3
      && window.app.batchQueue.every((item) => item.status === 'ready'));
    const queue = await page.evaluate(() => window.app.batchQueue.map((i) => ({ name: i.filename, hash: i.hash })));
    expect(queue).toEqual([
      { name: 'perizia.pdf', hash: sha256(FILES['Allegati/perizia.pdf']) },
      { name: "l'accordo.txt", hash: sha256(FILES["l'accordo.txt"]) },
      { name: 'atto.pdf', hash: sha256(FILES['atto.pdf']) },
    ]);
    expect(await page.locator('#panel-notarize').getAttribute('class')).toContain('active');
  });
});

describe('explorer with the folder dialog cancelled', () => {
  it('changes nothing and shows no message', async () => {
    const cancelled = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: '' } });
    try {
      const { page } = cancelled;
      await page.waitForFunction(() => window.app !== undefined);
      await logInOrRestore(page);
      await page.click('.nav-item[data-tab="explorer"]');
      // Every message box the page shows, its own or the browser's.
      await page.evaluate(() => {
        window.__alerts = [];
        window.alert = (text) => window.__alerts.push(String(text));
        new MutationObserver(() => {
          for (const box of document.querySelectorAll('.page-dialog-text')) window.__alerts.push(box.textContent);
        }).observe(document.body, { childList: true });
      });
      const hint = await page.textContent('#explorer-table-body');
      await page.click('#explorer-open-root-btn');
      // The host answers its dialogs in the order asked: once a second one is answered (cancelled
      // too), the page has had the answer to the button's.
      expect(await page.evaluate(() => window.qvHost.invoke('choose_folder', {}))).toBeNull();
      expect(await page.evaluate(() => window.__alerts)).toEqual([]);
      expect(await page.inputValue('#explorer-path-bar')).toBe('Nessuna cartella aperta');
      expect(await page.textContent('#explorer-table-body')).toBe(hint);
    } finally {
      await cancelled.close();
    }
  });
});

describe('a folder of 10,000 files, listed by the host', () => {
  const COUNT = 10000;
  const nameOf = (i) => `doc-${String(i).padStart(5, '0')}.txt`;
  const contentOf = (i) => `documento numero ${i}`;
  let root;
  let big;
  let bigApp;

  beforeAll(async () => {
    root = await mkdtemp(path.join(os.tmpdir(), 'qv-explorer-big-'));
    big = path.join(root, 'Archivio Grande');
    await mkdir(big);
    await mkdir(path.join(root, 'Altra'));
    for (let i = 0; i < COUNT; i += 1) await writeFile(path.join(big, nameOf(i)), contentOf(i));
    bigApp = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: big } });
  }, 120000);

  afterAll(async () => {
    await bigApp?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  /** Grants the big folder through the folder dialog, unless an earlier test has. */
  async function openBigFolder(page) {
    await page.waitForFunction(() => window.app !== undefined);
    await logInOrRestore(page);
    await page.click('.nav-item[data-tab="explorer"]');
    if (await page.evaluate(() => window.app.currentExplorerEntries?.length)) return;
    await page.click('#explorer-open-root-btn');
    await page.waitForFunction((n) => window.app.currentExplorerEntries?.length === n, COUNT, { timeout: 60000 });
  }

  it('lists it, and ticks, "Seleziona Tutti" and sending cover the whole listing', { timeout: 240000 }, async () => {
    const { page } = bigApp;
    const warnings = [];
    page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
    await openBigFolder(page);
    // The host listed it: every entry carries the host's handle.
    expect(await page.evaluate(() => window.app.currentExplorerEntries.every((e) => typeof e.handle === 'string'))).toBe(true);
    expect(warnings).toEqual([]);
    expect((await tableNames(page)).length).toBeLessThan(200);
    expect((await tableNames(page)).slice(0, 2)).toEqual([nameOf(0), nameOf(1)]);

    await page.click('#explorer-select-all-btn');
    expect(await page.textContent('#explorer-add-selected-btn')).toBe(`Aggiungi a Notarizzazione Batch (${COUNT})`);
    await page.evaluate(() => {
      const panel = document.getElementById('panel-explorer');
      panel.scrollTop = panel.scrollHeight;
    });
    await row(page, nameOf(COUNT - 2)).locator('input[type=checkbox]').uncheck();
    expect(await row(page, nameOf(COUNT - 1)).locator('input[type=checkbox]').isChecked()).toBe(true);
    expect(await page.textContent('#explorer-add-selected-btn')).toBe(`Aggiungi a Notarizzazione Batch (${COUNT - 1})`);

    // What reaches the queue: every ticked file, in the listing's order, each read by the host.
    await page.click('#explorer-add-selected-btn');
    await page.waitForFunction((n) => window.app.batchQueue.length === n
      && window.app.batchQueue.every((item) => item.status === 'ready'), COUNT - 1, { timeout: 120000 });
    const sent = await page.evaluate(() => window.app.batchQueue.map((item) => [item.filename, item.file.size, Boolean(item.path)]));
    const expected = Array.from({ length: COUNT }, (_, i) => i).filter((i) => i !== COUNT - 2)
      .map((i) => [nameOf(i), Buffer.byteLength(contentOf(i)), true]);
    expect(sent).toEqual(expected);
    await page.click('#clear-batch-btn');

    // Two files far apart: their fingerprints are those of the bytes on disk.
    await page.click('.nav-item[data-tab="explorer"]');
    await page.evaluate(() => {
      const panel = document.getElementById('panel-explorer');
      panel.scrollTop = panel.scrollHeight;
    });
    await row(page, nameOf(COUNT - 2)).locator('input[type=checkbox]').check();
    await page.evaluate(() => { document.getElementById('panel-explorer').scrollTop = 0; });
    await row(page, nameOf(3)).locator('input[type=checkbox]').check();
    await page.click('#explorer-add-selected-btn');
    await page.waitForFunction(() => window.app.batchQueue.length === 2
      && window.app.batchQueue.every((item) => item.status === 'ready'));
    const queue = await page.evaluate(() => window.app.batchQueue.map((i) => [i.filename, i.hash]));
    expect(queue).toEqual([[nameOf(COUNT - 2), sha256(contentOf(COUNT - 2))], [nameOf(3), sha256(contentOf(3))]]);
  });

  // The page names folders by the host's handles: a path, a name or a handle made up is no handle.
  it('refuses to list a folder the user did not choose', async () => {
    const { page } = bigApp;
    await openBigFolder(page);
    const chosen = await page.evaluate(() => window.qvHost.invoke('choose_folder', {}));
    const notChosen = [path.join(root, 'Altra'), root, big, `${big}/../Altra`, '/etc', 'Archivio Grande',
      `${chosen.handle}/../Altra`, `${chosen.handle}x`];
    const answers = await page.evaluate((words) => Promise.all(words.map((folder) => window.qvHost
      .invoke('list_folder', { folder }).then(() => 'elencata', (failure) => failure))), notChosen);
    expect(answers).toEqual(notChosen.map((p) => ({ code: 'not-chosen', message: `Cartella non scelta in questa finestra: ${p}` })));
    const inside = await page.evaluate((folder) => window.qvHost.invoke('list_folder', { folder }), chosen.handle);
    expect(inside).toHaveLength(COUNT);
  });
});
