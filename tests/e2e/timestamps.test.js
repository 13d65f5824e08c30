// RFC 3161 time-stamps in a notarize run in the real window, with "Marca temporale RFC 3161"
// ticked: beside each document of the picked folder a ".tsr" that OpenSSL verifies against the
// authority's CA, and a ".tsr.ots" that Debian's python3-opentimestamps reads as a proof of the
// token's bytes. A token that fails a check is not saved, its row says why and a notice names the
// documents; an authority that asks for an account gets the one saved in "Impostazioni"; a token
// the test signs itself with the authority's key, served from an address set in "Impostazioni", is
// taken as the authority's own. The stand-in keeps its data in the folder whose CA the program under
// test was built to trust and asks at the address it was built with (QV_TSA_CA_FILE and QV_TSA_URL,
// the defaults of a program without settings of its own, scripts/common.sh).
import { execFile } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  authorityDatabase, buyCredits, launchApp, logIn, notices, now, registerAccount, REPO_ROOT, runEnded,
  standInControls, startAppService, startRun, trustedCaFile, watchNotices,
} from './harness.js';
import { creditsOf } from '../page/batch-fixtures.js';

const run = promisify(execFile);
const CHECKER = path.join(REPO_ROOT, 'scripts/check-proof.py');
const PASSWORD = 'segreta-e2e-123';
const TSA_ACCOUNT = { user: 'studio-demo', password: 'marca-temporale-demo' };
// The policy of the tokens the test signs itself; the stand-in's own name 1.2.3.4.1.
const TEST_POLICY = '1.2.3.4.77';

let service;
let dev;
let app;
let work;
let folder;
let database;
let accountToken;
const account = { email: `marche-e2e-${randomUUID()}@example.it`, password: PASSWORD };

/** The picked folder holds these documents only: earlier cases' files are moved out of the way. */
async function freshFolder(documents) {
  await rm(folder, { recursive: true, force: true });
  await mkdir(folder);
  for (const { name, content } of documents) await writeFile(path.join(folder, name), content);
}

/** Picks the folder, runs the queue with the time-stamps ticked, waits for the run to end; answers the rows' texts. */
async function notarizeFolder(documents) {
  const { page } = app;
  await freshFolder(documents);
  await page.click('#clear-batch-btn');
  await page.click('#select-folder-btn');
  await page.waitForFunction((n) => window.app.batchQueue.length === n
    && window.app.batchQueue.every((item) => item.status === 'ready'), documents.length, { timeout: 60000 });
  await startRun(page);
  await runEnded(page, 90000);
  // The last notes reach the table at its next coalesced draw.
  await page.waitForFunction((n) => document.querySelectorAll('#batch-queue-body .token-note').length === n,
    documents.length, { timeout: 10000 });
  return page.$$eval('#batch-queue-body tr', (rows) => rows.map((row) => row.textContent));
}

const opensslVerify = (document) => run('openssl', ['ts', '-verify', '-data', document, '-in', `${document}.tsr`,
  '-CAfile', service.tsaCaFile]);
const tokenText = async (document) => (await run('openssl', ['ts', '-reply', '-in', `${document}.tsr`, '-text'])).stdout;

beforeAll(async () => {
  database = await authorityDatabase('e2e-marche');
  service = await startAppService({ db: database });
  expect(service.tsaCaFile).toBe(await trustedCaFile());
  dev = standInControls(service.url);
  accountToken = await registerAccount(service.url, account);
  await buyCredits(service.url, accountToken, 20);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-marche-'));
  folder = path.join(work, 'Pratica Verdi');
  await mkdir(folder);
  app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: folder } });
  await logIn(app.page, account);
  await watchNotices(app.page);
  await app.page.waitForSelector('#tsa-choice-input', { state: 'visible' });
  await app.page.check('#tsa-choice-input');
});

afterAll(async () => {
  await app?.close();
  await service?.close();
  if (work) await rm(work, { recursive: true, force: true });
  if (database) await rm(database, { force: true });
});

describe('time-stamps in the notarize run', () => {
  it('saves beside each document a token OpenSSL verifies and a proof of the token, stamped with the documents in one calendar request', async () => {
    const documents = [
      { name: 'contratto firmato.pdf', content: 'Contratto di locazione firmato dalle parti.' },
      { name: "perizia dell'ing. Rossi.docx", content: 'Perizia tecnica, pagina unica.' },
    ];
    const since = now();
    const rows = await notarizeFolder(documents);
    for (const { name } of documents) expect(rows.find((row) => row.includes(name))).toContain(`Marca temporale RFC 3161 salvata: ${name}.tsr`);
    expect((await readdir(folder)).sort()).toEqual(documents
      .flatMap(({ name }) => [name, `${name}.ots`, `${name}.tsr`, `${name}.tsr.ots`]).sort());

    for (const { name } of documents) {
      const document = path.join(folder, name);
      expect((await opensslVerify(document)).stdout).toContain('Verification: OK');
      const checked = await run('/usr/bin/python3', [CHECKER, document, `${document}.ots`, `${document}.tsr`, `${document}.tsr.ots`]);
      expect(checked.stdout.split('\n').filter((line) => line.startsWith('ok '))).toHaveLength(2);
    }
    expect(await dev.requestsTo('POST /tsa', { since })).toHaveLength(2);
    const stamped = (await dev.requests({ since })).filter((entry) => entry.path.startsWith('/calendar/') && entry.path.endsWith('/digest'));
    expect(stamped).toHaveLength(1);
  });

  it.each([
    ['rejection', /Marca temporale rifiutata dall'autorità\./],
    ['wrong-imprint', /La marca temporale non riguarda questo documento\./],
    ['wrong-nonce', /La marca temporale non risponde a questa richiesta \(nonce diverso\)\./],
    ['expired-certificate', /La marca temporale è datata fuori dal periodo di validità del certificato dell'autorità\./],
    ['junk', /non è una marca temporale leggibile\./],
    ['hang', /L'autorità di marcatura temporale non ha risposto entro 10 secondi\./],
  ])('an authority answering with %s: no token saved, the row says why, a notice names the document, its proof saved', async (mode, reason) => {
    const name = `atto ${mode}.pdf`;
    await dev.fault('POST /tsa', mode);
    try {
      const [row] = await notarizeFolder([{ name, content: `Atto per il caso ${mode}.` }]);
      expect(row).toContain('Marca temporale non ottenuta: ');
      expect(row).toMatch(reason);
      const told = (await notices(app.page)).filter(({ className }) => className.includes('error')).map(({ text }) => text);
      expect(told).toContain(`Marca temporale RFC 3161 non ottenuta per: ${name}`);
    } finally {
      await dev.clearFaults();
    }
    expect((await readdir(folder)).sort()).toEqual([name, `${name}.ots`]);
  });

  // "Richiedi la marca temporale": the authority alone is asked, and the host writes the token
  // with its proof beside the document: by its handle from the queue row, and from the archive
  // where its journal last saw the document's proof written.
  it.each([
    ['its queue row', 'dalla coda', async () => {
      await app.page.click('#batch-queue-body button[data-action="token"]');
    }],
    ['its archive record', "dall'archivio", async (name) => {
      await app.page.click('.nav-item[data-tab="archive"]');
      const row = app.page.locator('#archive-table-body tr').filter({ hasText: name });
      await row.locator('button[data-action="token"]').click();
    }],
  ])('a token requested afterwards from %s for a document notarized without one: verified beside it, no credit spent', async (_from, label, request) => {
    const { page } = app;
    const name = `atto senza marca ${label}.pdf`;
    const document = path.join(folder, name);
    await dev.fault('POST /tsa', 'rejection');
    try {
      await notarizeFolder([{ name, content: `Atto notarizzato senza marca, poi marcato ${label}.` }]);
    } finally {
      await dev.clearFaults();
    }
    expect((await readdir(folder)).sort()).toEqual([name, `${name}.ots`]);
    const balance = await creditsOf(service.url, accountToken);
    const since = now();

    await request(name);
    const saved = `Marca temporale ${name}.tsr salvata nella cartella originale!`;
    await page.waitForFunction((text) => window.__notices.some((notice) => notice.text === text), saved, { timeout: 30000 });
    await page.click('.nav-item[data-tab="notarize"]');

    expect((await readdir(folder)).sort()).toEqual([name, `${name}.ots`, `${name}.tsr`, `${name}.tsr.ots`]);
    expect((await opensslVerify(document)).stdout).toContain('Verification: OK');
    const checked = await run('/usr/bin/python3', [CHECKER, document, `${document}.ots`, `${document}.tsr`, `${document}.tsr.ots`]);
    expect(checked.stdout.split('\n').filter((line) => line.startsWith('ok '))).toHaveLength(2);
    expect(await dev.requestsTo('POST /tsa', { since })).toHaveLength(1);
    expect(await dev.requestsTo('POST /api/v1/notarize-hash', { since })).toEqual([]);
    expect(await creditsOf(service.url, accountToken)).toBe(balance);
  });

  // A hung authority costs the run one deadline, not one for every few documents.
  it('an authority that hangs is not sent the documents still waiting once a request ran out its deadline', async () => {
    const documents = ['uno', 'due', 'tre', 'quattro', 'cinque', 'sei'].map((n) => ({ name: `sospeso ${n}.pdf`, content: `Atto ${n}.` }));
    const since = now();
    await dev.fault('POST /tsa', 'hang');
    let rows;
    try {
      rows = await notarizeFolder(documents);
    } finally {
      await dev.clearFaults();
    }
    const asked = (await dev.requestsTo('POST /tsa', { since })).length;
    const timedOut = rows.filter((row) => row.includes("Marca temporale non ottenuta: L'autorità di marcatura temporale non ha risposto entro 10 secondi."));
    const notAsked = rows.filter((row) => row.includes("Marca temporale non richiesta, l'autorità non risponde: L'autorità di marcatura temporale non ha risposto entro 10 secondi."));
    expect(timedOut).toHaveLength(asked);
    expect(notAsked).toHaveLength(documents.length - asked);
    expect(notAsked.length).toBeGreaterThan(0);
    expect((await readdir(folder)).filter((name) => name.includes('.tsr'))).toEqual([]);
  });

  it('an authority that asks for an account: refused without one, then given the one saved in Impostazioni', async () => {
    const { page } = app;
    await dev.requireTsaCredentials(true);
    try {
      const [refused] = await notarizeFolder([{ name: 'senza account.pdf', content: 'Atto senza account.' }]);
      expect(refused).toContain("L'autorità di marcatura temporale richiede le credenziali dell'account.");
      expect(await readdir(folder)).not.toContain('senza account.pdf.tsr');

      await page.click('.nav-item[data-tab="settings"]');
      expect(await page.textContent('#tsa-account-state')).toBe('Nessuna credenziale salvata: le marche temporali vengono richieste senza account.');
      await page.fill('#tsa-user', TSA_ACCOUNT.user);
      await page.fill('#tsa-password', TSA_ACCOUNT.password);
      await page.click('#tsa-save-btn');
      await page.waitForFunction(() => document.getElementById('tsa-account-state').textContent.startsWith('Credenziali salvate nel portachiavi'));
      // Tried when saved, with a time-stamp of a throw-away fingerprint.
      await page.waitForFunction(() => document.getElementById('tsa-account-check').textContent.startsWith('Credenziali salvate e verificate'));
      // Only whether an account is saved shows: the form is emptied, the password nowhere in the page.
      expect(await page.$eval('#tsa-password', (input) => input.value)).toBe('');
      expect(await page.evaluate((secret) => document.body.innerHTML.includes(secret), TSA_ACCOUNT.password)).toBe(false);
      await page.click('.nav-item[data-tab="notarize"]');

      const [row] = await notarizeFolder([{ name: 'con account.pdf', content: 'Atto con account.' }]);
      expect(row).toContain('Marca temporale RFC 3161 salvata: con account.pdf.tsr');
      expect((await opensslVerify(path.join(folder, 'con account.pdf'))).stdout).toContain('Verification: OK');
    } finally {
      await dev.requireTsaCredentials(false);
      // The keyring outlives the window: the next suite's window must not find this account.
      await page.evaluate(() => window.qvHost.invoke('credential_delete', { key: 'qv_tsa_credentials' }));
    }
  });

  // The window takes any token its trust accepts, not only replies shaped by the stand-in: an
  // authority of the test's own, on this machine, signs with the stand-in authority's key.
  it('takes a token the test signed with the authority\'s key, from an address set in Impostazioni', async () => {
    const { page } = app;
    const signing = await mkdtemp(path.join(os.tmpdir(), 'qv-firma-'));
    const tsaFolder = path.dirname(service.tsaCaFile);
    await writeFile(path.join(signing, 'serial'), '01\n');
    await writeFile(path.join(signing, 'openssl.cnf'), `[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = ${signing}/serial
signer_digest = sha256
default_policy = ${TEST_POLICY}
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
`);
    const server = http.createServer(async (request, response) => {
      const chunks = [];
      for await (const chunk of request) chunks.push(chunk);
      const query = path.join(signing, `${randomUUID()}.tsq`);
      await writeFile(query, Buffer.concat(chunks));
      const { stdout } = await run('openssl', ['ts', '-reply', '-config', path.join(signing, 'openssl.cnf'), '-queryfile', query,
        '-signer', path.join(tsaFolder, 'tsa.pem'), '-inkey', path.join(tsaFolder, 'tsa.key')], { encoding: 'buffer' });
      response.writeHead(200, { 'Content-Type': 'application/timestamp-reply' });
      response.end(stdout);
    });
    await new Promise((resolve) => { server.listen(0, '127.0.0.1', resolve); });
    const setAddress = async (address) => {
      await page.click('.nav-item[data-tab="settings"]');
      await page.fill('#tsa-address', address);
      await page.click('#tsa-authority-save-btn');
      await page.waitForFunction((url) => document.getElementById('tsa-authority-state').textContent.includes(url), address);
      await page.click('.nav-item[data-tab="notarize"]');
    };
    const since = now();
    try {
      await setAddress(`http://127.0.0.1:${server.address().port}/rfc3161`);
      const [row] = await notarizeFolder([{ name: 'firmato dal test.pdf', content: 'Atto con marca firmata dal test.' }]);
      expect(row).toContain('Marca temporale RFC 3161 salvata: firmato dal test.pdf.tsr');
    } finally {
      await setAddress(`${service.url}/tsa`);
      await new Promise((resolve) => { server.close(resolve); });
      await rm(signing, { recursive: true, force: true });
    }
    expect(await dev.requestsTo('POST /tsa', { since })).toEqual([]);
    const document = path.join(folder, 'firmato dal test.pdf');
    const text = await tokenText(document);
    expect(text).toContain(`Policy OID: ${TEST_POLICY}`);
    expect((await opensslVerify(document)).stdout).toContain('Verification: OK');
    expect((await run('/usr/bin/python3', [CHECKER, `${document}.tsr`, `${document}.tsr.ots`])).stdout).toMatch(/^ok /);
    // Setting an address made the settings the firm's own: the build's anchors came along.
    expect(await readFile(path.join(app.dirs.config, 'it.quorvane.desktop', 'tsa-anchors.pem'), 'utf8'))
      .toBe(await readFile(service.tsaCaFile, 'utf8'));
  });
});
