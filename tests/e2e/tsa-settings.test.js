// The firm's time-stamping authority set in "Impostazioni" of the real window, from nothing (as the
// production package starts): its address and policy, its trust anchor from a certificate file the
// host's dialog gives, its account tried when saved (a wrong one found at once); then a folder run
// whose tokens OpenSSL verifies. And the handles of a page load refused once the page loaded anew.
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  buyCredits, createAppDirs, invoke, launchApp, logIn, registerAccount, runEnded, standInControls,
  startAppService, startRun,
} from './harness.js';

const run = promisify(execFile);
const TSA_ACCOUNT = { user: 'studio-demo', password: 'marca-temporale-demo' };
const NO_AUTHORITY = 'Nessuna autorità di marcatura temporale impostata: ';

let service;
let dev;
let dirs;
let app;
let work;
let folder;
const account = { email: `autorita-e2e-${randomUUID()}@example.it`, password: 'segreta-e2e-456' };

const checkLine = (page) => page.textContent('#tsa-account-check');

beforeAll(async () => {
  service = await startAppService();
  dev = standInControls(service.url);
  const token = await registerAccount(service.url, account);
  await buyCredits(service.url, token, 10);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-autorita-'));
  folder = path.join(work, 'Pratica Bianchi');
  await mkdir(folder);
  // What the production package has: no authority, whatever the build's defaults are.
  dirs = await createAppDirs();
  await mkdir(path.join(dirs.config, 'it.quorvane.desktop'), { recursive: true });
  await writeFile(path.join(dirs.config, 'it.quorvane.desktop', 'tsa-authority.json'), '{"url":"","policy":""}\n');
  app = await launchApp({
    dirs, testHooks: true, env: { QV_TEST_PICK_FOLDER: folder, QV_TEST_PICK_CERTIFICATE: service.tsaCaFile },
  });
  await logIn(app.page, account);
});

afterAll(async () => {
  // The keyring outlives the window: the next suite's window must not find this account.
  await app?.page.evaluate(() => window.qvHost.invoke('credential_delete', { key: 'qv_tsa_credentials' })).catch(() => {});
  await app?.close();
  await dev?.requireTsaCredentials(false).catch(() => {});
  await service?.close();
  if (dirs) await rm(dirs.root, { recursive: true, force: true });
  if (work) await rm(work, { recursive: true, force: true });
});

describe('an authority set in Impostazioni', () => {
  it('from nothing: address, anchor and account, then a folder run whose tokens OpenSSL verifies', async () => {
    const { page } = app;
    expect(await page.isVisible('#tsa-choice')).toBe(false);
    await page.click('.nav-item[data-tab="settings"]');
    await page.waitForFunction((text) => document.getElementById('tsa-authority-state').textContent.startsWith(text), NO_AUTHORITY);
    expect(await page.textContent('#tsa-anchors')).toBe('Nessun certificato dello studio: valgono solo i certificati di sistema.');

    // A remote address over plain http is refused with its reason, and nothing is set.
    await page.fill('#tsa-address', 'http://tsa.studio-bianchi.it/rfc3161');
    await page.click('#tsa-authority-save-btn');
    await page.waitForFunction(() => document.getElementById('tsa-authority-error').textContent !== '');
    expect(await page.textContent('#tsa-authority-error')).toContain("L'indirizzo dell'autorità deve usare https");
    expect(await page.textContent('#tsa-authority-state')).toContain(NO_AUTHORITY);

    await page.fill('#tsa-address', `${service.url}/tsa`);
    await page.fill('#tsa-policy', '1.2.3.4.1');
    await page.click('#tsa-authority-save-btn');
    await page.waitForFunction(() => document.getElementById('tsa-authority-state').textContent.startsWith('Le marche temporali vengono richieste a'));
    expect(await page.textContent('#tsa-authority-state')).toBe(
      `Le marche temporali vengono richieste a ${service.url}/tsa. Ogni marca deve portare la politica 1.2.3.4.1.`,
    );

    await page.click('#tsa-anchor-add-btn');
    await page.waitForSelector('#tsa-anchors .tsa-anchor');
    const fingerprint = (await run('openssl', ['x509', '-in', service.tsaCaFile, '-noout', '-fingerprint', '-sha256']))
      .stdout.split('=')[1].trim().replaceAll(':', '').toLowerCase();
    const anchor = await page.textContent('#tsa-anchors .tsa-anchor');
    expect(anchor).toContain('CN=Quorvane dev-service test CA,O=Quorvane dev-service');
    expect(anchor).toContain(`SHA-256 ${fingerprint}`);
    expect(anchor).toMatch(/Scade il /);

    // An authority that asks for an account: a wrong one is found when saved.
    await dev.requireTsaCredentials(true);
    await page.fill('#tsa-user', TSA_ACCOUNT.user);
    await page.fill('#tsa-password', 'sbagliata');
    await page.click('#tsa-save-btn');
    await page.waitForFunction(() => document.getElementById('tsa-account-check').textContent.startsWith('Credenziali salvate, ma'));
    expect(await checkLine(page)).toBe(
      "Credenziali salvate, ma la prova non è riuscita: L'autorità di marcatura temporale non ha accettato le credenziali dell'account.",
    );
    await page.fill('#tsa-user', TSA_ACCOUNT.user);
    await page.fill('#tsa-password', TSA_ACCOUNT.password);
    await page.click('#tsa-save-btn');
    await page.waitForFunction(() => document.getElementById('tsa-account-check').textContent.startsWith('Credenziali salvate e verificate'));

    await page.click('.nav-item[data-tab="notarize"]');
    await page.waitForSelector('#tsa-choice-input', { state: 'visible' });
    await page.check('#tsa-choice-input');
    const documents = ['ricorso.pdf', 'procura.pdf'];
    for (const name of documents) await writeFile(path.join(folder, name), `Atto ${name} della pratica Bianchi.`);
    await page.click('#select-folder-btn');
    await page.waitForFunction((n) => window.app.batchQueue.length === n
      && window.app.batchQueue.every((item) => item.status === 'ready'), documents.length, { timeout: 60000 });
    await startRun(page);
    await runEnded(page, 90000);
    for (const name of documents) {
      const document = path.join(folder, name);
      const verified = await run('openssl', ['ts', '-verify', '-data', document, '-in', `${document}.tsr`, '-CAfile', service.tsaCaFile]);
      expect(verified.stdout).toContain('Verification: OK');
      // Without the system's openssl.cnf, which names this OID "tsa_policy1".
      const printed = await run('openssl', ['ts', '-reply', '-in', `${document}.tsr`, '-text'], { env: { ...process.env, OPENSSL_CONF: '/dev/null' } });
      expect(printed.stdout).toContain('Policy OID: 1.2.3.4.1');
    }
    // The settings are the program's own, in its settings folder.
    const saved = JSON.parse(await readFile(path.join(dirs.config, 'it.quorvane.desktop', 'tsa-authority.json'), 'utf8'));
    expect(saved).toEqual({ url: `${service.url}/tsa`, policy: '1.2.3.4.1' });
  });
});

describe('handles of an earlier page load', () => {
  it('are refused once the page loaded anew, and new ones are random words', async () => {
    const { page } = app;
    const chosen = (await invoke(page, 'choose_folder', {})).resolved;
    expect(chosen.handle).toMatch(/^[0-9a-f]{32}$/);
    const listed = await invoke(page, 'list_folder', { folder: chosen.handle });
    expect(listed.resolved.map((entry) => entry.name)).toContain('ricorso.pdf');
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => window.qvHost !== undefined);
    expect(await invoke(page, 'list_folder', { folder: chosen.handle })).toEqual({
      rejected: { code: 'not-chosen', message: `Cartella non scelta in questa finestra: ${chosen.handle}` },
    });
    const entry = listed.resolved.find((item) => item.name === 'ricorso.pdf');
    const refused = await invoke(page, 'fingerprint_start', { documents: [entry.handle] });
    expect(refused.rejected.code).toBe('not-chosen');
    const again = (await invoke(page, 'choose_folder', {})).resolved;
    expect(again.handle).not.toBe(chosen.handle);
    expect((await invoke(page, 'list_folder', { folder: again.handle })).resolved.length).toBe(listed.resolved.length);
  });

  // The print ends after the page loaded anew: it would show the new page, under the old one's name.
  it('leave no report printed for them once the page loaded anew', async () => {
    const { page } = app;
    await page.evaluate(() => { window.qvHost.invoke('save_report_pdf', { fileName: 'rapporto della pagina di prima.pdf' }); });
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.app !== undefined);
    // Time for a print and its save to end, had they gone on.
    await new Promise((resolve) => { setTimeout(resolve, 3000); });
    expect(await readdir(dirs.downloads)).not.toContain('rapporto della pagina di prima.pdf');
    // The new page's own report is printed and saved.
    expect(await invoke(page, 'save_report_pdf', { fileName: 'rapporto.pdf' })).toEqual({ resolved: { fileName: 'rapporto.pdf' } });
    expect(await readdir(dirs.downloads)).toContain('rapporto.pdf');
  });
});
