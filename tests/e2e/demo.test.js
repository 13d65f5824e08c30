// The demonstration run-app.sh gives without a display: the real window notarizes the sample
// documents with their time-stamp tokens, the proofs, the tokens, the tokens' proofs, the PDF's
// verification report and a screenshot of every step land in the output folder; each proof passes
// the independent checker, which does fail proofs that do not hold, and each token OpenSSL's check.
// The stand-in signs with the authority the program under test trusts, as run-app.sh's does.
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { REPO_ROOT, authorityDatabase, startAppService } from './harness.js';

const run = promisify(execFile);
const CHECKER = path.join(REPO_ROOT, 'scripts/check-proof.py');
const DOCUMENTS = ['Contratto di locazione - esempio.pdf', 'Verbale di riunione - esempio.txt'];
const EVIDENCE_KINDS = ['.ots', '.tsr', '.tsr.ots'];
const REPORT = `${DOCUMENTS[0]} - rapporto di verifica.pdf`;

let database;
let service;
let out;
let demo;

beforeAll(async () => {
  database = await authorityDatabase('e2e-demo');
  service = await startAppService({ db: database });
  out = await mkdtemp(path.join(os.tmpdir(), 'qv-demo-'));
  demo = await run('node', [path.join(REPO_ROOT, 'scripts/demo.mjs'), out], { timeout: 240000 });
}, 300000);

afterAll(async () => {
  await service?.close();
  if (out) await rm(out, { recursive: true, force: true });
  if (database) await rm(database, { force: true });
});

const check = (...pairs) => run('/usr/bin/python3', [CHECKER, ...pairs]).then(
  ({ stdout }) => ({ status: 0, stdout }),
  (error) => ({ status: error.code, stdout: error.stdout }),
);

describe('demonstration', () => {
  it('saves the documents with their evidence beside them, the report and a screenshot of each step', async () => {
    expect((await readdir(path.join(out, 'documents'))).sort())
      .toEqual(DOCUMENTS.flatMap((name) => [name, ...EVIDENCE_KINDS.map((kind) => `${name}${kind}`)]).sort());
    expect((await readdir(out)).sort()).toEqual([REPORT, 'documents', 'screenshots']);
    const shots = (await readdir(path.join(out, 'screenshots'))).sort();
    expect(shots).toEqual(['01-accesso.png', '02-notarizza.png', '03-coda.png', '04-notarizzati.png',
      '05-archivio.png', '06-verifica.png']);
    for (const shot of shots) {
      const png = await readFile(path.join(out, 'screenshots', shot));
      expect(png.subarray(1, 4).toString(), shot).toBe('PNG');
    }
    const pdf = await readFile(path.join(out, 'documents', DOCUMENTS[0]));
    expect(pdf.subarray(0, 5).toString()).toBe('%PDF-');
  });

  it('saves tokens OpenSSL verifies for their documents, and only for them', async () => {
    const verify = (document, token) => run('openssl', ['ts', '-verify', '-data', path.join(out, 'documents', document),
      '-in', path.join(out, 'documents', `${token}.tsr`), '-CAfile', service.tsaCaFile]).then(({ stdout }) => stdout, (error) => error.stdout);
    for (const name of DOCUMENTS) expect(await verify(name, name)).toContain('Verification: OK');
    expect(await verify(DOCUMENTS[1], DOCUMENTS[0])).not.toContain('Verification: OK');
  });

  it('saves the report of the PDF with its proof and its token: the verdict first, the firm, both evidences', async () => {
    const { stdout } = await run('pdftotext', ['-layout', path.join(out, REPORT), '-']);
    const text = stdout.replace(/\s+/g, ' ');
    expect(text.trim()).toMatch(/^Rapporto di verifica Il documento esisteva, identico a questo file, non oltre il /);
    for (const part of ['Studio Legale Demo', DOCUMENTS[0], `${DOCUMENTS[0]}.ots`, `${DOCUMENTS[0]}.tsr`, 'Marca temporale RFC 3161']) {
      expect(text).toContain(part);
    }
  });

  it('prints the account, each proof as checked and where everything is', () => {
    expect(demo.stdout).toMatch(/demo account at the local stand-in: demo-\S+@example\.com \(password \S+\)/);
    for (const name of DOCUMENTS) {
      for (const proof of [`${name}.ots`, `${name}.tsr.ots`]) {
        expect(demo.stdout).toContain(`ok    ${path.join(out, 'documents', proof)}: SHA-256 `);
      }
    }
    expect(demo.stdout).toContain(`report:      ${path.join(out, REPORT)}`);
    expect(demo.stdout).toContain(`pending at ${service.url}/calendar/a`);
    expect(demo.stdout).toContain(`screenshots: ${path.join(out, 'screenshots')}`);
  });

  it('has a checker that fails a proof of another document, a cut proof and a file that is no proof', async () => {
    const [pdf, text] = DOCUMENTS.map((name) => path.join(out, 'documents', name));
    const [pdfProof, textProof] = DOCUMENTS.map((name) => path.join(out, 'documents', `${name}.ots`));
    const cut = path.join(out, 'cut.ots');
    await writeFile(cut, (await readFile(pdfProof)).subarray(0, 60));
    const cases = [
      { pair: [pdf, pdfProof], status: 0 },
      { pair: [pdf, textProof], status: 1 },
      { pair: [pdf, cut], status: 1 },
      { pair: [pdf, text], status: 1 },
    ];
    for (const { pair, status } of cases) {
      const result = await check(...pair);
      expect(result.status, result.stdout).toBe(status);
      expect(result.stdout.startsWith(status === 0 ? 'ok ' : 'FAIL ')).toBe(true);
    }
  });
});
