// The verification report's content: what it states of the document, its proof and its token,
// and re-check commands that a shell runs on exactly the files named, whatever their names hold.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

import { shellWord, verificationReport } from '../../frontend/src/services/verification-report.js';

const document = { name: 'atto.pdf', size: 1234, fingerprint: 'ab'.repeat(32) };
const checkedAt = new Date(Date.UTC(2026, 11, 17, 6, 40, 0));
const confirmed = {
  kind: 'bitcoin', height: 901234, outcome: 'confirmed', time: 1765000000, hash: '00'.repeat(32), merkleRoot: 'cd'.repeat(32),
};
const proofOf = (...attestations) => ({
  fileName: 'atto.pdf.ots', check: { algorithm: 'SHA-256', commits: true, attestations },
});
const token = {
  fileName: 'atto.pdf.tsr',
  caFile: 'tsa-ca.pem',
  failure: null,
  fields: {
    time: Date.UTC(2026, 11, 17, 6, 39, 58), tsa: 'TSA di prova', serial: '0a1b', policy: '1.2.3.4', hashAlgorithm: 'SHA-256', signer: 'CN=TSA', issuer: 'CN=CA',
  },
};
const rowsOf = (report) => Object.fromEntries(report.sections.flatMap((section) => section.rows));

describe('the verification report', () => {
  it('states the document, the block that confirms its proof, the token, and the commands', () => {
    const report = verificationReport({
      document, proof: proofOf({ kind: 'pending', uri: 'https://a.calendar' }, confirmed), token, checkedAt,
    });
    expect(report.fileName).toBe('atto.pdf - rapporto di verifica.pdf');
    const rows = rowsOf(report);
    expect(rows).toMatchObject({
      Nome: 'atto.pdf',
      'Impronta SHA-256': document.fingerprint,
      'Verifica eseguita il': '17/12/2026, 06:40:00 UTC',
      'In attesa presso il calendario': 'https://a.calendar',
      'Blocco Bitcoin': 'n. 901234',
      'Hash del blocco': confirmed.hash,
      'Radice di Merkle (come la scrivono gli esploratori di blocchi)': confirmed.merkleRoot,
      'Orario del blocco': '06/12/2025, 05:46:40 UTC',
      'Numero di serie': '0a1b',
      'Data e ora della marca': '17/12/2026, 06:39:58 UTC',
      Esito: 'Valida: firma, impronta e catena dei certificati verificate.',
    });
    expect(report.commands).toEqual([
      "sha256sum 'atto.pdf'",
      "ots verify -f 'atto.pdf' 'atto.pdf.ots'",
      "openssl ts -reply -in 'atto.pdf.tsr' -text",
      "openssl ts -verify \\\n  -data 'atto.pdf' \\\n  -in 'atto.pdf.tsr' \\\n  -CAfile 'tsa-ca.pem'",
    ]);
    expect(report.notes).toHaveLength(1);
  });

  it.each([
    ['a pending proof only', proofOf({ kind: 'pending', uri: 'https://b.calendar' }), 'In attesa presso il calendario', 'https://b.calendar'],
    ['a block that does not confirm it', proofOf({ kind: 'bitcoin', height: 7, outcome: 'mismatch' }), 'Attestazione',
      "Blocco n. 7: attestazione non confermata (l'intestazione del blocco non corrisponde alla prova)."],
    ['the proof of another document', { fileName: 'x.ots', check: { algorithm: 'SHA-256', commits: false, attestations: [] } }, 'Attestazione',
      'La prova non riguarda questo documento: le sue attestazioni non sono state controllate.'],
  ])('with %s, says so and adds no note on block times', (_, proof, label, text) => {
    const report = verificationReport({ document, proof, checkedAt });
    expect(rowsOf(report)[label]).toBe(text);
    expect(report.notes).toEqual([]);
  });

  // The host names its trusted file only with a token it found good: a refused one is shown as it
  // reads, with no command that would name a file nobody was told.
  it('says why a token is not valid, and prints only the command that reads it', () => {
    const report = verificationReport({
      document, token: { ...token, caFile: null, fields: null, failure: 'firma non valida' }, checkedAt,
    });
    expect(rowsOf(report).Esito).toBe('Non valida: firma non valida');
    expect(rowsOf(report)).not.toHaveProperty('Numero di serie');
    expect(report.commands).toEqual(["sha256sum 'atto.pdf'", "openssl ts -reply -in 'atto.pdf.tsr' -text"]);
  });

  it('of a record of the archive, whose document was not read, gives its size as unknown', () => {
    const report = verificationReport({ document: { ...document, size: null }, proof: proofOf(confirmed), checkedAt });
    expect(rowsOf(report).Dimensione).toBe('sconosciuta (il documento non è stato letto in questa verifica)');
    expect(rowsOf(report)['Blocco Bitcoin']).toBe('n. 901234');
  });

  // Each name is written where a shell would otherwise split it, expand it or run part of it.
  it.each([
    ['atto.pdf'],
    ['atto finale (copia).pdf'],
    ["l'atto del notaio.pdf"],
    ['$(touch preso).pdf'],
    ['`id`; rm -rf x.pdf'],
    ['perché à.pdf'],
    ['-n.pdf'],
  ])('a command names %j exactly as it is', (name) => {
    const work = mkdtempSync(path.join(tmpdir(), 'qv-report-'));
    try {
      writeFileSync(path.join(work, name), 'contenuto');
      const report = verificationReport({ document: { ...document, name }, checkedAt });
      const printed = execFileSync('sh', ['-c', `printf '%s\\n' ${shellWord(name)}`], { cwd: work, encoding: 'utf8' });
      expect(printed).toBe(`${name}\n`);
      const output = execFileSync('sh', ['-c', report.commands[0]], { cwd: work, encoding: 'utf8' });
      expect(output.split(' ')[0]).toBe(execFileSync('sha256sum', ['--', name], { cwd: work, encoding: 'utf8' }).split(' ')[0]);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });
});
