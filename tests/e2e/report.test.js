// The verification report and RFC 3161 tokens in the real window. On the verify screen a document
// with its token from the stand-in's authority (whose CA the program was built to trust) shows the
// token's facts, and a damaged token or one of another document shows the host's reason. The
// report, printed to PDF by the host and read back with `pdftotext -layout`: the verdict first,
// then the firm, the registration, both evidences with their outcomes, the trust anchor by
// subject and fingerprint and no path of this machine, numbered pages; its commands, run as
// printed in a folder holding the files they name, each do their job and nothing else, whatever
// the document's name holds. The archive gives the same report of a record, with the token the
// notarize run kept for it.
import { execFileSync } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import {
  chmod, cp, mkdir, mkdtemp, readdir, readFile, rm, writeFile,
} from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  authorityDatabase, buyCredits, launchApp, logIn, registerAccount, REPO_ROOT, runEnded, standInControls,
  startAppService, startRun, trustedCaFile,
} from './harness.js';
import { detachedProof } from '../../dev-service/ots.js';
import { openTsa } from '../../dev-service/tsa.js';
import { upgradeProof } from '../../frontend/src/services/proofs/ots-upgrade.js';
import { blockHeaderAt } from '../../frontend/src/services/proofs/block-source.js';
import { formatEvidenceMoment, formatUtc, italianParts } from '../../frontend/src/workspace/shared/format.js';

let service;
let database;
let work;
let app;
let authority;
let caFile;
const FIRM = 'Studio Legale Bianchi & Associati';
const account = { email: `rapporto-e2e-${randomUUID()}@example.it`, password: 'segreta-e2e-123', nome: FIRM };
const DOCUMENT = { name: "l'atto del notaio.pdf", content: 'Atto di compravendita, versione firmata.' };
const ARCHIVED = { name: 'perizia (archivio).pdf', content: 'Perizia giurata, depositata in archivio.', clientCode: 'PRAT-2026-089' };
const sha256 = (content) => createHash('sha256').update(content).digest('hex');
const TOKEN_NAME = `${DOCUMENT.name}.tsr`;
// The stand-in's authority names itself in its tokens; the host writes the name as RFC 2253.
const TSA_NAME = 'CN=Quorvane dev-service TSA,O=Quorvane dev-service';
const TSA_POLICY = '1.2.3.4.1';
// The name under which the report's commands expect the authority's certificate.
const CA_NAME = 'certificato-autorita.pem';
const tokens = {};
let verified;

/** The document's proof, stamped at a stand-in calendar and completed in a block of the stand-in's. */
async function anchoredProof(content) {
  const digest = Buffer.from(sha256(content), 'hex');
  const calendar = `${service.url}/calendar/a`;
  const reply = Buffer.from(await (await fetch(`${calendar}/digest`, { method: 'POST', body: Buffer.concat([Buffer.from([0]), digest]) })).arrayBuffer());
  const pending = detachedProof(digest, Buffer.concat([Buffer.from([0xf1, 0x01, 0x00]), reply]));
  const block = await standInControls(service.url).anchorCalendars();
  const headerAt = (height) => blockHeaderAt(height, `${service.url}/esplora/api`, 'stand-in');
  return { bytes: Buffer.from((await upgradeProof(new Uint8Array(pending), [calendar], headerAt)).bytes), block };
}

/** The authority's reply for a file, asked as `openssl ts -query` asks, with its certificate. */
function replyFor(file) {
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

/** The trusted certificate as `openssl x509` names it: RFC 2253 subject, SHA-256 fingerprint in lowercase hex. */
function printedAnchor() {
  const text = execFileSync('openssl', ['x509', '-in', caFile, '-noout', '-subject', '-nameopt', 'RFC2253,-esc_msb', '-fingerprint', '-sha256'],
    { encoding: 'utf8' });
  return { subject: /subject=(.*)\n/.exec(text)[1], sha256: /Fingerprint=([0-9A-F:]+)/.exec(text)[1].replaceAll(':', '').toLowerCase() };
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

beforeAll(async () => {
  // The stand-in signs with the authority the program was built to trust.
  database = await authorityDatabase('e2e-rapporto');
  service = await startAppService({ db: database });
  caFile = await trustedCaFile();
  const token = await registerAccount(service.url, account);
  await buyCredits(service.url, token, 5);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-report-'));
  // Signed from a copy of the trusted authority's folder, so that nothing else reading that folder meets these queries.
  await cp(path.dirname(caFile), path.join(work, 'authority'), { recursive: true });
  authority = await openTsa(path.join(work, 'authority'));
  const documentFile = path.join(work, DOCUMENT.name);
  await writeFile(documentFile, DOCUMENT.content);
  tokens.good = await replyFor(documentFile);
  await writeFile(path.join(work, TOKEN_NAME), tokens.good);
  tokens.facts = printedFacts(path.join(work, TOKEN_NAME));
  // The block is mined a second later than the token is signed: the token proves the earlier moment.
  await new Promise((resolve) => { setTimeout(resolve, 1100); });
  verified = await anchoredProof(DOCUMENT.content);
  await writeFile(`${documentFile}.ots`, verified.bytes);
  // The last byte is the signature's: the token still reads, its signature no longer holds.
  tokens.tampered = Buffer.from(tokens.good);
  tokens.tampered[tokens.tampered.length - 1] ^= 0x01;
  const otherFile = path.join(work, 'authority', 'altro documento.pdf');
  await writeFile(otherFile, 'Un altro documento.');
  tokens.otherDocument = await replyFor(otherFile);
  await installOtsVerify(path.join(work, 'bin'));
  await mkdir(path.join(work, 'pratica'));
  await writeFile(path.join(work, 'pratica', ARCHIVED.name), ARCHIVED.content);
  const picked = [DOCUMENT.name, `${DOCUMENT.name}.ots`, TOKEN_NAME].map((name) => path.join(work, name)).join(':');
  app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FILES: picked, QV_TEST_PICK_FOLDER: path.join(work, 'pratica') } });
  await logIn(app.page, account);
});

afterAll(async () => {
  await app?.close();
  await service?.close();
  if (work) await rm(work, { recursive: true, force: true });
  if (database) await rm(database, { force: true });
});

async function cardAfterPicking(page, files) {
  await page.setInputFiles('#verify-file-input', files.map(([name, buffer]) => ({ name, mimeType: 'application/octet-stream', buffer })));
  await page.waitForFunction(() => {
    const text = document.getElementById('verify-result-card').textContent;
    return text !== '' && !text.startsWith('Calcolo hash SHA-256 locale e verifica in corso...');
  }, null, { timeout: 60000 });
  return page.$eval('#verify-result-card', (card) => card.innerText);
}

const SAVED = 'Rapporto di verifica salvato nella cartella Download: ';

/** Presses the report button and answers the PDF the host saved, as `pdftotext -layout` reads it, page by page. */
async function printedReport(button) {
  const { page } = app;
  // The notices shown so far are marked: the report's is the first new one that speaks of it.
  await page.$$eval('.toast', (toasts) => toasts.forEach((toast) => { toast.dataset.seen = ''; }));
  await page.click(button);
  const notice = await page.waitForFunction(() => [...document.querySelectorAll('.toast:not([data-seen])')]
    .map((toast) => toast.textContent).find((text) => text.includes('Rapporto di verifica')), null, { timeout: 60000 });
  const text = await notice.jsonValue();
  expect(text).toContain(SAVED);
  const name = text.slice(text.indexOf(SAVED) + SAVED.length);
  // The page printed was the report alone, and it is gone from the page once printed.
  expect(await page.$$eval('.print-report', (all) => all.length)).toBe(0);
  const pages = execFileSync('pdftotext', ['-layout', path.join(app.dirs.downloads, name), '-'], { encoding: 'utf8' }).split('\f');
  // pdftotext ends the last page with a form feed too.
  expect(pages.pop()).toBe('');
  return pages;
}

// The lines of the commands: each names a file or runs a program.
const COMMAND_LINE = /^(DOC|OTS|TSR|CA)=|^(sha256sum|ots|openssl) /;

/** The lines of the report's commands, as a reader copies them: from the first that names the document to the last in a row. */
function printedCommands(pages) {
  const lines = pages.join('\n').split('\n').map((line) => line.trim());
  const start = lines.findIndex((line) => line.startsWith('DOC='));
  expect(start).toBeGreaterThan(0);
  const end = lines.findIndex((line, i) => i > start && !COMMAND_LINE.test(line));
  return lines.slice(start, end);
}

/**
 * Runs the commands with bash in a folder holding only `files` (name -> bytes): each command once
 * after the lines that name the files. Answers each command's output and exit status, and what
 * the folder holds afterwards.
 */
async function runCommands(commands, files) {
  const folder = await mkdtemp(path.join(work, 'controllo-'));
  for (const [name, bytes] of Object.entries(files)) await writeFile(path.join(folder, name), bytes);
  const naming = commands.filter((line) => /^[A-Z]+=/.test(line));
  const results = commands.filter((line) => !naming.includes(line)).map((command) => {
    try {
      const output = execFileSync('bash', ['-c', [...naming, command].join('\n')], {
        cwd: folder, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, PATH: `${path.join(work, 'bin')}:${process.env.PATH}` },
      });
      return { command, status: 0, output };
    } catch (failure) {
      return { command, status: failure.status, output: `${failure.stdout}${failure.stderr}` };
    }
  });
  return { results, left: (await readdir(folder)).sort() };
}

/** The report's verdict on a moment (ms). */
function verdictOn(milliseconds) {
  const { date, time } = italianParts(milliseconds);
  return `Il documento esisteva, identico a questo file, non oltre il ${date} alle ${time} (ora italiana; ${formatUtc(milliseconds)})`;
}

const textLines = (page) => page.split('\n').map((line) => line.trim()).filter(Boolean);
// The text with every run of blanks and line ends one space: as it reads, wherever the page wrapped it.
const flowing = (text) => text.replace(/\s+/g, ' ').trim();
/** What the first page says before its first heading. */
const opening = (pages) => flowing(pages[0].slice(0, pages[0].indexOf('Documento')));

describe('a token beside its document on the verify screen', () => {
  it('shows the facts of a good token from the authority', async () => {
    const { page } = app;
    await page.click('.nav-item[data-tab="verify"]');
    const card = await cardAfterPicking(page, [[DOCUMENT.name, Buffer.from(DOCUMENT.content)], [TOKEN_NAME, tokens.good]]);
    for (const line of [
      '✅ Marca temporale RFC 3161 valida', `Marca temporale: ${TOKEN_NAME}`, `Data e ora della marca: ${formatEvidenceMoment(tokens.facts.time)}`,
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

describe('the verification report of the verify screen', () => {
  let pages;
  beforeAll(async () => {
    await app.page.click('.nav-item[data-tab="verify"]');
    await app.page.click('#verify-dropzone');
    await app.page.waitForSelector('#verify-result-card .report-button', { timeout: 60000 });
    pages = await printedReport('#verify-result-card .report-button');
  });

  it('opens with the verdict on the earliest proof, then states the firm, both evidences, the anchor and the program, on numbered pages', () => {
    expect(opening(pages)).toBe(`Rapporto di verifica ${verdictOn(tokens.facts.time)} Lo prova la marca temporale RFC 3161 dell'autorità ${TSA_NAME}.`);
    const text = flowing(pages.join('\n'));
    for (const line of [`Studio ${FIRM}`, 'Registrazione non registrato presso il servizio di notarizzazione', 'Attestazione Bitcoin (prova OpenTimestamps',
      'Marca temporale RFC 3161 (', 'Ancore di fiducia della marca temporale', 'Programma Quorvane Desktop Enterprise 1.0.0',
      'Fonti dei blocchi una sola fonte:']) expect(text).toContain(line);
    expect(text).toContain(`Impronta SHA-256 ${sha256(DOCUMENT.content)}`);
    expect(text).toContain(`n. ${verified.block.block_height}`);
    expect(text).toContain(`Hash del blocco ${verified.block.block_hash}`);
    expect(text).toContain(`Numero di serie ${tokens.facts.serial}`);
    const anchor = printedAnchor();
    expect(text).toContain(`Certificato ${anchor.subject}`);
    expect(text).toContain(anchor.sha256);
    pages.forEach((page, i) => {
      expect(textLines(page).at(-1)).toBe(`Pagina ${i + 1} di ${pages.length}`);
      // No page is there for a line or two of the report.
      expect(textLines(page).length).toBeGreaterThan(5);
    });
    expect(text).not.toContain('Notarizza Batch');
  });

  it('names no file of this machine', () => {
    const text = pages.join('\n');
    for (const place of [caFile, path.dirname(caFile), work, os.homedir(), os.tmpdir()]) expect(text).not.toContain(place);
  });

  it('gives commands that, run as printed beside the document, its proof, token and the authority\'s certificate, each do their job', async () => {
    const commands = printedCommands(pages);
    const files = {
      [DOCUMENT.name]: DOCUMENT.content, [`${DOCUMENT.name}.ots`]: verified.bytes, [TOKEN_NAME]: tokens.good, [CA_NAME]: await readFile(caFile),
    };
    const { results, left } = await runCommands(commands, files);
    expect(results.map(({ command, status }) => [command, status])).toEqual([
      'sha256sum -- "$DOC"', 'ots verify -f "$DOC" "$OTS"', 'openssl ts -reply -in "$TSR" -text',
      'openssl x509 -in "$CA" -noout -subject -fingerprint -sha256', 'openssl ts -verify -data "$DOC" -in "$TSR" -CAfile "$CA"',
    ].map((command) => [command, 0]));
    const [hashed, otsVerified, read, certificate, tokenVerified] = results.map(({ output }) => output);
    expect(hashed.split(' ')[0]).toBe(sha256(DOCUMENT.content));
    expect(otsVerified).toContain(`Bitcoin block ${verified.block.block_height}`);
    expect(read).toMatch(new RegExp(`Serial number: 0x${tokens.facts.serial}`, 'i'));
    expect(certificate.replaceAll(':', '').toLowerCase()).toContain(printedAnchor().sha256);
    expect(tokenVerified).toContain('Verification: OK');
    expect(left).toEqual(Object.keys(files).sort());
  });
});

// Names a shell would split, expand, run part of, or take for an option, and names longer than a
// printed line: each document picked with its proof, its report printed, and the report's commands
// run in a folder holding those two files. Each command does exactly its job: the document's
// fingerprint, its proof read, and nothing made in the folder.
describe('the report\'s commands, whatever the document\'s name', () => {
  const HOSTILE_NAMES = [
    ['a quote, then a command, ending where the page would wrap', `Atto ${'A'.repeat(87)}'; touch PWNED; '.pdf`],
    ['a command substitution', '$(touch PWNED).pdf'],
    ['backquotes', '`touch PWNED`.pdf'],
    ['a newline', 'riga uno\ntouch PWNED.pdf'],
    ['a leading dash', '-rf; touch PWNED.pdf'],
    ['quotes only', "''''''''"],
    ['words longer than a line', `${'parola '.repeat(30)}; touch PWNED.pdf`],
    ['a very long name', `${'verbale-assemblea-'.repeat(13)}.pdf`],
  ];

  it.each(HOSTILE_NAMES)('with %s', async (_, name) => {
    const { bytes } = await anchoredProof(`Documento dal nome ostile: ${name}`);
    const content = `Documento dal nome ostile: ${name}`;
    await app.page.click('.nav-item[data-tab="verify"]');
    await cardAfterPicking(app.page, [[name, Buffer.from(content)], [`${name}.ots`, bytes]]);
    const commands = printedCommands(await printedReport('#verify-result-card .report-button'));
    for (const line of commands) expect(line.length).toBeLessThanOrEqual(78);
    const { results, left } = await runCommands(commands, { [name]: content, [`${name}.ots`]: bytes });
    expect(results.map(({ command, status }) => [command, status])).toEqual([['sha256sum -- "$DOC"', 0], ['ots verify -f "$DOC" "$OTS"', 0]]);
    // sha256sum writes a name holding a newline escaped, behind a backslash.
    expect(results[0].output.replace(/^\\/, '').split(' ')[0]).toBe(sha256(content));
    expect(results[1].output).toContain('Bitcoin block');
    expect(left).toEqual([name, `${name}.ots`].sort());
  });
});

describe('the verification report of a record of the archive', () => {
  let record;
  let pages;
  beforeAll(async () => {
    const { page } = app;
    // Notarized in the window with its time-stamp, the run keeping the token in the register.
    await page.click('.nav-item[data-tab="notarize"]');
    await page.fill('#client-code-input', ARCHIVED.clientCode);
    await page.waitForSelector('#tsa-choice-input', { state: 'visible' });
    await page.check('#tsa-choice-input');
    await page.click('#select-folder-btn');
    await page.waitForFunction(() => window.app.batchQueue.length === 1 && window.app.batchQueue[0].status === 'ready', null, { timeout: 60000 });
    await startRun(page);
    await runEnded(page, 90000);
    const listed = await (await fetch(`${service.url}/api/v1/files`, {
      headers: { Authorization: `Bearer ${await page.evaluate(() => window.app.api.token)}` },
    })).json();
    record = listed.data.find((each) => each.filename === ARCHIVED.name);
    record.block = await standInControls(service.url).anchor(record.id);
    await page.click('.nav-item[data-tab="archive"]');
    const button = `#archive-table-body tr[data-id="${record.id}"] button[data-action="report"]`;
    await page.waitForSelector(button, { timeout: 60000 });
    pages = await printedReport(button);
  });

  it('is the same report, with the client code, the registration and the token the notarize run kept', () => {
    const token = printedFacts(path.join(work, 'pratica', `${ARCHIVED.name}.tsr`));
    expect(opening(pages)).toMatch(new RegExp(`^Rapporto di verifica ${verdictOn(token.time).replace(/[()]/g, '\\$&')} `));
    const text = flowing(pages.join('\n'));
    expect(text).toContain(`Impronta SHA-256 ${sha256(ARCHIVED.content)}`);
    expect(text).toContain(`Codice cliente ${ARCHIVED.clientCode}`);
    expect(text).toContain(`documento n. ${record.id} del servizio di notarizzazione, registrato il`);
    expect(text).toContain(`n. ${record.block.block_height}`);
    expect(text).toContain(`Numero di serie ${token.serial}`);
    expect(text).toContain(printedAnchor().sha256);
    expect(text).not.toContain(caFile);
    expect(textLines(pages.at(-1)).at(-1)).toBe(`Pagina ${pages.length} di ${pages.length}`);
  });

  it('gives commands that check the document, the service\'s proof and the kept token', async () => {
    const proof = Buffer.from(await (await fetch(`${service.url}/api/v1/file/${record.id}/ots`, {
      headers: { Authorization: `Bearer ${await app.page.evaluate(() => window.app.api.token)}` },
    })).arrayBuffer());
    const files = {
      [ARCHIVED.name]: ARCHIVED.content,
      [`${ARCHIVED.name}.ots`]: proof,
      [`${ARCHIVED.name}.tsr`]: await readFile(path.join(work, 'pratica', `${ARCHIVED.name}.tsr`)),
      [CA_NAME]: await readFile(caFile),
    };
    const { results, left } = await runCommands(printedCommands(pages), files);
    expect(results.map(({ status }) => status)).toEqual([0, 0, 0, 0, 0]);
    expect(results[0].output.split(' ')[0]).toBe(sha256(ARCHIVED.content));
    expect(results[1].output).toContain(`Bitcoin block ${record.block.block_height}`);
    expect(results[4].output).toContain('Verification: OK');
    expect(left).toEqual(Object.keys(files).sort());
  });
});
