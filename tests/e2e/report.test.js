// The verification report and RFC 3161 tokens in the real window. On the verify screen a document
// with its token from the stand-in's authority (whose CA the program was built to trust) shows the
// token's facts, and a damaged token or one of another document shows the host's reason. A
// document picked with its anchored proof and its token, "Scarica rapporto di verifica" pressed,
// gives a PDF in Downloads printed by the host whose text states the fingerprint, the block and
// the token, with commands that, run as printed in the document's folder, check them all again.
// The archive gives the same report of a record from its fingerprint and its proof.
import { execFileSync, execSync } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import {
  chmod, cp, mkdir, mkdtemp, readdir, readFile, rm, writeFile,
} from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  REPO_ROOT, launchApp, logIn, registerAccount, standInControls, startAppService, waitFor,
} from './harness.js';
import { detachedProof } from '../../dev-service/ots.js';
import { openTsa } from '../../dev-service/tsa.js';
import { notarizeDocument } from '../page/batch-fixtures.js';
import { upgradeProof } from '../../frontend/src/services/ots-upgrade.js';
import { blockHeaderAt } from '../../frontend/src/services/block-source.js';

let service;
let work;
let app;
let block;
let archived;
const account = { email: `rapporto-e2e-${randomUUID()}@example.it`, password: 'segreta-e2e-123' };
const DOCUMENT = { name: "l'atto del notaio.pdf", content: 'Atto di compravendita, versione firmata.' };
const ARCHIVED = { name: 'perizia (archivio).pdf', content: 'Perizia giurata, depositata in archivio.' };
const sha256 = (content) => createHash('sha256').update(content).digest('hex');
const fingerprint = sha256(DOCUMENT.content);
const TOKEN_NAME = `${DOCUMENT.name}.tsr`;
// The stand-in's authority names itself in its tokens; the host writes the name as RFC 2253.
const TSA_NAME = 'CN=Quorvane dev-service TSA,O=Quorvane dev-service';
const TSA_POLICY = '1.2.3.4.1';
const COMMAND_WORDS = ['sha256sum ', 'ots ', 'openssl '];
const tokens = {};

async function anchoredProof() {
  const digest = Buffer.from(fingerprint, 'hex');
  const calendar = `${service.url}/calendar/a`;
  const reply = Buffer.from(await (await fetch(`${calendar}/digest`, { method: 'POST', body: Buffer.concat([Buffer.from([0]), digest]) })).arrayBuffer());
  const pending = detachedProof(digest, Buffer.concat([Buffer.from([0xf1, 0x01, 0x00]), reply]));
  block = await standInControls(service.url).anchorCalendars();
  const headerAt = (height) => blockHeaderAt(height, `${service.url}/esplora/api`, 'stand-in');
  return (await upgradeProof(new Uint8Array(pending), [calendar], headerAt)).bytes;
}

/** A setting of the build under test, as CMake keeps it. */
async function buildSetting(name) {
  const cache = await readFile(path.join(REPO_ROOT, 'build/CMakeCache.txt'), 'utf8');
  const line = cache.split('\n').find((entry) => entry.startsWith(`${name}:`));
  if (!line) throw new Error(`the build has no ${name}`);
  return line.slice(line.indexOf('=') + 1);
}

/**
 * The stand-in's authority with the certificates the program trusts: made where the build looks
 * for its CA file when missing (as the stand-in does at its first start), then used from a copy,
 * so that nothing else reading that folder meets this suite's queries.
 */
async function trustedAuthority() {
  const trustedFolder = path.dirname(await buildSetting('QV_TSA_CA_FILE'));
  await openTsa(trustedFolder);
  const copy = path.join(work, 'authority', 'tsa');
  await cp(trustedFolder, copy, { recursive: true });
  return openTsa(copy);
}

/** The authority's reply for a file, asked as `openssl ts -query` asks, with its certificate. */
function replyFor(authority, file) {
  return authority.sign(execFileSync('openssl', ['ts', '-query', '-data', file, '-sha256', '-cert']), {});
}

/** The token's serial number and time as `openssl ts -reply -text` prints them. */
function printedFacts(replyFile) {
  const text = execFileSync('openssl', ['ts', '-reply', '-in', replyFile, '-text'], { encoding: 'utf8' });
  const serial = /Serial number: 0x([0-9A-F]+)/.exec(text)[1].toLowerCase();
  // "Time stamp: Dec 17 05:47:20.109 2026 GMT"
  const [, month, day, clock, year] = /Time stamp: (\w{3}) +(\d+) (\d\d:\d\d:\d\d)\S* (\d{4}) GMT/.exec(text);
  return { serial, time: Date.parse(`${month} ${day} ${year} ${clock} GMT`) };
}

// Stands in for the OpenTimestamps client's "ots verify -f DOCUMENT PROOF": no Bitcoin node knows
// the stand-in's blocks, so what runs is the independent reader (scripts/check-proof.py), on the
// files the command names: the proof must commit to the document and carry its attestations.
async function installOtsVerify(bin) {
  await mkdir(bin);
  const script = `#!/bin/sh
[ "$1" = verify ] && [ "$2" = -f ] && [ $# -eq 4 ] || { echo "usage: ots verify -f DOCUMENT PROOF" >&2; exit 2; }
exec /usr/bin/python3 ${REPO_ROOT}/scripts/check-proof.py "$3" "$4"
`;
  await writeFile(path.join(bin, 'ots'), script);
  await chmod(path.join(bin, 'ots'), 0o755);
}

async function archivedRecord(token) {
  const id = await notarizeDocument(service.url, token, ARCHIVED.name, ARCHIVED.content);
  const record = await standInControls(service.url).anchor(id);
  const hash = await (await fetch(`${service.url}/esplora/api/block-height/${record.block_height}`)).text();
  return { id, height: record.block_height, hash };
}

beforeAll(async () => {
  service = await startAppService();
  const token = await registerAccount(service.url, account);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-report-'));
  const documentFile = path.join(work, DOCUMENT.name);
  await writeFile(documentFile, DOCUMENT.content);
  await writeFile(`${documentFile}.ots`, await anchoredProof());
  const authority = await trustedAuthority();
  tokens.good = await replyFor(authority, documentFile);
  await writeFile(path.join(work, TOKEN_NAME), tokens.good);
  tokens.facts = printedFacts(path.join(work, TOKEN_NAME));
  // The last byte is the signature's: the token still reads, its signature no longer holds.
  tokens.tampered = Buffer.from(tokens.good);
  tokens.tampered[tokens.tampered.length - 1] ^= 0x01;
  const otherFile = path.join(work, 'authority', 'altro documento.pdf');
  await writeFile(otherFile, 'Un altro documento.');
  tokens.otherDocument = await replyFor(authority, otherFile);
  await installOtsVerify(path.join(work, 'bin'));
  archived = await archivedRecord(token);
  const picked = [DOCUMENT.name, `${DOCUMENT.name}.ots`, TOKEN_NAME].map((name) => path.join(work, name)).join(':');
  app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FILES: picked } });
  await logIn(app.page, account);
});

afterAll(async () => {
  await app?.close();
  await service?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

async function cardAfterPicking(page, files) {
  await page.setInputFiles('#verify-file-input', files.map(([name, buffer]) => ({ name, mimeType: 'application/octet-stream', buffer })));
  await page.waitForFunction(() => {
    const text = document.getElementById('verify-result-card').textContent;
    return text !== '' && !text.startsWith('Calcolo hash SHA-256 locale e verifica in corso...');
  }, null, { timeout: 60000 });
  return page.$eval('#verify-result-card', (card) => card.innerText);
}

/** The report printed into Downloads under its name, as text. */
async function printedReport(reportName) {
  await waitFor(async () => (await readdir(app.dirs.downloads)).includes(reportName), `${reportName} in Downloads`);
  await app.page.waitForFunction((name) => [...document.querySelectorAll('.toast')]
    .some((toast) => toast.textContent.includes(`Rapporto di verifica salvato nella cartella Download: ${name}`)), reportName);
  return execFileSync('pdftotext', ['-layout', path.join(app.dirs.downloads, reportName), '-'], { encoding: 'utf8' });
}

/**
 * The commands as the report prints them, between their heading and the note on block times
 * (both reports here have an anchored proof): each begins with its program's name, and a long one
 * goes on over the next lines, each line but its last ended by a backslash, as a shell reads it.
 */
function printedCommands(text) {
  const lines = text.split('\n').map((line) => line.trim());
  const heading = lines.indexOf('Per ripetere la verifica con strumenti pubblici');
  expect(heading).toBeGreaterThan(0);
  const commands = [];
  for (const line of lines.slice(heading + 1)) {
    if (line.startsWith("L'orario")) break;
    if (line === '') continue;
    if (commands.at(-1)?.endsWith('\\')) commands[commands.length - 1] += `\n${line}`;
    else if (COMMAND_WORDS.some((word) => line.startsWith(word))) commands.push(line);
    else throw new Error(`a line of the commands that is none of them: ${line}`);
  }
  return commands;
}

const runPrinted = (command) => execSync(command, {
  cwd: work, encoding: 'utf8', env: { ...process.env, PATH: `${path.join(work, 'bin')}:${process.env.PATH}` },
});

describe('a token beside its document on the verify screen', () => {
  it('shows the facts of a good token from the authority', async () => {
    const { page } = app;
    await page.click('.nav-item[data-tab="verify"]');
    const card = await cardAfterPicking(page, [[DOCUMENT.name, Buffer.from(DOCUMENT.content)], [TOKEN_NAME, tokens.good]]);
    const time = await page.evaluate((ms) => new Date(ms).toLocaleString(), tokens.facts.time);
    for (const line of [
      '✅ Marca temporale RFC 3161 valida', `Marca temporale: ${TOKEN_NAME}`, `Data e ora della marca: ${time}`,
      `Autorità di marcatura temporale: ${TSA_NAME}`, `Numero di serie: ${tokens.facts.serial}`,
      `Politica: ${TSA_POLICY}`, "Algoritmo dell'impronta: SHA-256", '✅ Firma, impronta e catena dei certificati verificate',
    ]) expect(card).toContain(line);
  });

  it.each([
    ['a token with a byte changed', 'tampered', 'La firma della marca temporale non è valida.'],
    ['the token of another document', 'otherDocument', 'La marca temporale non riguarda questo documento.'],
  ])('shows why %s is not valid', async (_, which, reason) => {
    const { page } = app;
    await page.click('.nav-item[data-tab="verify"]');
    const card = await cardAfterPicking(page, [[DOCUMENT.name, Buffer.from(DOCUMENT.content)], [TOKEN_NAME, tokens[which]]]);
    expect(card).toContain('❌ Marca temporale RFC 3161 non valida');
    expect(card).toContain(reason);
    expect(card).not.toContain('Numero di serie');
  });
});

describe('the verification report', () => {
  it('is printed by the host into Downloads, states the fingerprint, the block and the token, and its commands run as printed', async () => {
    const { page } = app;
    await page.click('.nav-item[data-tab="verify"]');
    await page.click('#verify-dropzone');
    await page.waitForSelector('#verify-result-card .report-button', { timeout: 60000 });
    await page.click('#verify-result-card .report-button');
    const text = await printedReport(`${DOCUMENT.name} - rapporto di verifica.pdf`);
    // The page printed was the report alone, and it is gone from the page once printed.
    expect(await page.$$eval('.print-report', (all) => all.length)).toBe(0);

    expect(text).toContain('Rapporto di verifica');
    // Long hexadecimal values wrap at the page's edge.
    const joined = text.replace(/\s+/g, '');
    expect(joined).toContain(fingerprint);
    expect(text).toContain(`n. ${block.block_height}`);
    expect(joined).toContain(block.block_hash);
    expect(joined).toContain(`Numerodiserie${tokens.facts.serial}`);
    expect(text).not.toContain('Notarizza Batch');

    const [sha256sum, otsVerify, tokenText, tokenVerify] = printedCommands(text);
    expect(sha256sum).toBe(`sha256sum 'l'\\''atto del notaio.pdf'`);
    expect(runPrinted(sha256sum).split(' ')[0]).toBe(fingerprint);
    expect(otsVerify).toBe(`ots verify -f 'l'\\''atto del notaio.pdf' 'l'\\''atto del notaio.pdf.ots'`);
    expect(runPrinted(otsVerify)).toContain(`Bitcoin block ${block.block_height}`);
    expect(runPrinted(tokenText)).toMatch(new RegExp(`Serial number: 0x${tokens.facts.serial}`, 'i'));
    expect(tokenVerify).toMatch(/^openssl ts -verify \\\n-data 'l'\\''atto del notaio.pdf' \\\n-in 'l'\\''atto del notaio.pdf.tsr' \\\n-CAfile '\/.+'$/);
    expect(runPrinted(tokenVerify)).toContain('Verification: OK');
  });

  it("is given by the archive for a record, from its fingerprint and its proof", async () => {
    const { page } = app;
    await page.click('.nav-item[data-tab="archive"]');
    const button = `#archive-table-body tr[data-id="${archived.id}"] button[data-action="report"]`;
    await page.waitForSelector(button, { timeout: 60000 });
    await page.click(button);
    const text = await printedReport(`${ARCHIVED.name} - rapporto di verifica.pdf`);
    const joined = text.replace(/\s+/g, '');
    expect(joined).toContain(sha256(ARCHIVED.content));
    expect(text).toContain(`n. ${archived.height}`);
    expect(joined).toContain(archived.hash);
    expect(printedCommands(text)).toEqual([
      "sha256sum 'perizia (archivio).pdf'", "ots verify -f 'perizia (archivio).pdf' 'perizia (archivio).pdf.ots'",
    ]);
  });
});
