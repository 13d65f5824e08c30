// The demonstration run-app.sh gives without a display: the real window notarizes the sample
// documents, the proofs and a screenshot of every step land in the output folder, and each proof
// passes the independent checker, which does fail proofs that do not hold.
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { REPO_ROOT, startAppService } from './harness.js';

const run = promisify(execFile);
const CHECKER = path.join(REPO_ROOT, 'scripts/check-proof.py');
const DOCUMENTS = ['Contratto di locazione - esempio.pdf', 'Verbale di riunione - esempio.txt'];

let service;
let out;
let demo;

beforeAll(async () => {
  service = await startAppService();
  out = await mkdtemp(path.join(os.tmpdir(), 'qv-demo-'));
  demo = await run('node', [path.join(REPO_ROOT, 'scripts/demo.mjs'), out], { timeout: 240000 });
}, 300000);

afterAll(async () => {
  await service?.close();
  if (out) await rm(out, { recursive: true, force: true });
});

const check = (...pairs) => run('/usr/bin/python3', [CHECKER, ...pairs]).then(
  ({ stdout }) => ({ status: 0, stdout }),
  (error) => ({ status: error.code, stdout: error.stdout }),
);

describe('demonstration', () => {
  it('saves the documents, their proofs and a screenshot of each step', async () => {
    // Each proof is saved beside the document it was picked from.
    expect((await readdir(path.join(out, 'documents'))).sort())
      .toEqual([...DOCUMENTS, ...DOCUMENTS.map((name) => `${name}.ots`)].sort());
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

  it('prints the account, each proof as checked and where everything is', () => {
    expect(demo.stdout).toMatch(/demo account at the local stand-in: demo-\S+@example\.com \(password \S+\)/);
    for (const name of DOCUMENTS) {
      expect(demo.stdout).toContain(`ok    ${path.join(out, 'documents', `${name}.ots`)}: SHA-256 `);
    }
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
