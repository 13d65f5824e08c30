// The verification report's content: the verdict first, with the earliest moment proven; the
// firm, client code and registration; each piece of evidence with its own outcome; the trust
// anchors by subject and fingerprint; and commands that a shell reads as printed, each file named
// once, whatever the names hold.
import { execFileSync } from 'node:child_process';
import {
  mkdtempSync, readdirSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

import { COMMAND_WIDTH, assignmentLines, verificationReport } from '../../frontend/src/workspace/shared/verification-report.js';

const document = { name: 'atto.pdf', size: 1234, fingerprint: 'ab'.repeat(32) };
const checkedAt = new Date(Date.UTC(2026, 11, 17, 6, 40, 0));
// Block time 06/12/2025 05:46:40 UTC; the token's, 40 seconds earlier, 06/12/2025 05:46:00 UTC.
const confirmed = {
  kind: 'bitcoin',
  height: 901234,
  outcome: 'confirmed',
  time: 1765000000,
  hash: '00'.repeat(32),
  merkleRoot: 'cd'.repeat(32),
  sources: ['https://blockstream.info/api', 'https://mempool.space/api'],
};
const pending = { kind: 'pending', uri: 'https://a.calendar' };
const proofOf = (...attestations) => ({ fileName: 'atto.pdf.ots', check: { algorithm: 'SHA-256', commits: true, attestations } });
const token = {
  fileName: 'atto.pdf.tsr',
  failure: null,
  fields: {
    time: Date.UTC(2025, 11, 6, 5, 46, 0), tsa: 'CN=TSA di prova', serial: '0a1b', policy: '1.2.3.4', hashAlgorithm: 'SHA-256', signer: 'CN=TSA', issuer: 'CN=CA',
  },
};
const anchors = { list: [{ subject: 'CN=CA di prova,O=Studio', sha256: 'ef'.repeat(32) }], failure: null };
const record = {
  registered: true, id: 42, registeredAt: Date.UTC(2025, 11, 6, 5, 45, 50), clientCode: 'CLI-007',
};
const rowsOf = (report) => Object.fromEntries(report.sections.flatMap((section) => section.rows));
const headingsOf = (report) => report.sections.map(({ heading }) => heading);

describe('the verification report', () => {
  it('opens with the verdict on the earliest proof, then the firm, client code, registration, each evidence, the anchors and the program', () => {
    const report = verificationReport({
      document, firm: 'Studio Rossi', record, proof: proofOf(pending, confirmed), token, anchors, checkedAt,
    });
    expect(report.fileName).toBe('atto.pdf - rapporto di verifica.pdf');
    expect(report.verdict).toEqual([
      'Il documento esisteva, identico a questo file, non oltre il 06/12/2025 alle 06:46:00 (ora italiana; 06/12/2025 05:46:00 UTC)',
      'Lo prova la marca temporale RFC 3161 dell\'autorità CN=TSA di prova.',
    ]);
    expect(headingsOf(report)).toEqual([
      'Documento', 'Attestazione Bitcoin (prova OpenTimestamps atto.pdf.ots)', 'Marca temporale RFC 3161 (atto.pdf.tsr)',
      'Ancore di fiducia della marca temporale', 'Verifica',
    ]);
    const rows = rowsOf(report);
    expect(rows).toMatchObject({
      Studio: 'Studio Rossi',
      'Codice cliente': 'CLI-007',
      Registrazione: 'documento n. 42 del servizio di notarizzazione, registrato il 06/12/2025 06:45:50 (ora italiana; 06/12/2025 05:45:50 UTC)',
      'Blocco Bitcoin': 'n. 901234',
      'Orario del blocco': '06/12/2025 06:46:40 (ora italiana; 06/12/2025 05:46:40 UTC)',
      'Fonti dei blocchi': '2 fonti concordi: https://blockstream.info/api, https://mempool.space/api',
      'Data e ora della marca': '06/12/2025 06:46:00 (ora italiana; 06/12/2025 05:46:00 UTC)',
      Certificato: 'CN=CA di prova,O=Studio',
      'Impronta SHA-256 del certificato': 'ef'.repeat(32),
      'Eseguita il': '17/12/2026 07:40:00 (ora italiana; 17/12/2026 06:40:00 UTC)',
    });
    expect(rows.Programma).toMatch(/^Quorvane Desktop Enterprise/);
    // A calendar still waited on says nothing once a block confirms the proof.
    expect(rows).not.toHaveProperty('In attesa presso il calendario');
    expect(report.notes).toHaveLength(1);
  });

  it.each([
    ['a block that confirms it', proofOf(confirmed), null,
      ['Il documento esisteva, identico a questo file, non oltre il 06/12/2025 alle 06:46:40 (ora italiana; 06/12/2025 05:46:40 UTC)',
        'Lo prova l\'attestazione Bitcoin del blocco n. 901234.']],
    ['a pending proof and a refused token', proofOf(pending), { ...token, fields: null, failure: 'firma non valida' },
      ['Nessuna prova è stata verificata: questo rapporto non attesta da quando il documento esiste.']],
  ])('with %s, states the verdict it proves', (_, proof, given, verdict) => {
    expect(verificationReport({
      document, proof, token: given, anchors, checkedAt,
    }).verdict).toEqual(verdict);
  });

  it.each([
    ['a pending proof only', proofOf(pending), 'In attesa presso il calendario', 'https://a.calendar'],
    ['a block that does not confirm it', proofOf({ kind: 'bitcoin', height: 7, outcome: 'mismatch' }), 'Attestazione',
      "Blocco n. 7: attestazione non confermata (l'intestazione del blocco non corrisponde alla prova)."],
    ['the proof of another document', { fileName: 'x.ots', check: { algorithm: 'SHA-256', commits: false, attestations: [] } }, 'Esito',
      'La prova non riguarda questo documento: le sue attestazioni non sono state controllate.'],
    ['a header one block source vouched for', proofOf({ ...confirmed, sources: ['https://blockstream.info/api'] }), 'Fonti dei blocchi',
      'una sola fonte: https://blockstream.info/api'],
  ])('with %s, says so', (_, proof, label, text) => {
    expect(rowsOf(verificationReport({ document, proof, checkedAt }))[label]).toBe(text);
  });

  // The host answers a token's facts only for a token it found good: a refused one is shown as it
  // reads, with no anchors and no command that would need them.
  it('says why a token is not valid, and gives only the command that reads it', () => {
    const report = verificationReport({
      document, token: { ...token, fields: null, failure: 'firma non valida' }, anchors, checkedAt,
    });
    expect(rowsOf(report).Esito).toBe('Non valida: firma non valida');
    expect(headingsOf(report)).not.toContain('Ancore di fiducia della marca temporale');
    expect(report.commands).toEqual(["DOC='atto.pdf'", "TSR='atto.pdf.tsr'", 'sha256sum -- "$DOC"', 'openssl ts -reply -in "$TSR" -text']);
  });

  it('names the anchors by subject and fingerprint and never a file of this machine, and says when the host named none', () => {
    const report = verificationReport({
      document, proof: proofOf(confirmed), token: { ...token, caFile: '/home/studio/.local/share/tsa/ca.pem' }, anchors, checkedAt,
    });
    expect(JSON.stringify(report)).not.toContain('/home/studio');
    expect(report.commands).toEqual([
      "DOC='atto.pdf'", "OTS='atto.pdf.ots'", "TSR='atto.pdf.tsr'", "CA='certificato-autorita.pem'",
      'sha256sum -- "$DOC"', 'ots verify -f "$DOC" "$OTS"', 'openssl ts -reply -in "$TSR" -text',
      'openssl x509 -in "$CA" -noout -subject -fingerprint -sha256', 'openssl ts -verify -data "$DOC" -in "$TSR" -CAfile "$CA"',
    ]);
    const unnamed = verificationReport({
      document, token, anchors: { list: null, failure: 'Nessuna autorità configurata.' }, checkedAt,
    });
    expect(rowsOf(unnamed).Certificato).toBe('Certificati non indicati: Nessuna autorità configurata.');
    expect(unnamed.commands).not.toContain('openssl ts -verify -data "$DOC" -in "$TSR" -CAfile "$CA"');
  });

  it('of a record of the archive, whose document was not read, gives its size as unknown', () => {
    const report = verificationReport({ document: { ...document, size: null }, proof: proofOf(confirmed), checkedAt });
    expect(rowsOf(report).Dimensione).toBe('sconosciuta (il documento non è stato letto in questa verifica)');
  });
});

describe('a file named in the commands', () => {
  // Each name set by its lines in bash, then written back: exactly the name, no line longer than
  // the commands may be, and nothing made in the folder.
  it.each([
    ['atto.pdf'],
    ['atto finale (copia).pdf'],
    ["l'atto del notaio.pdf"],
    ["''''''''"],
    ['$(touch preso).pdf'],
    ['`touch preso`; rm -rf x.pdf'],
    ['riga uno\nriga due.pdf'],
    ['tab\there.pdf'],
    ['perché à ñ ß Ωμέγα Жук.pdf'],
    ['spazio\u00a0insecabile\u200b.pdf'],
    ['ﬁne.pdf'],
    [`Atto ${'A'.repeat(87)}'; touch PWNED; '.pdf`],
    [`${"'".repeat(60)}${'x'.repeat(120)}`],
  ])('%j is given back exactly', (name) => {
    const lines = assignmentLines('DOC', name);
    for (const line of lines) expect(line.length).toBeLessThanOrEqual(COMMAND_WIDTH);
    const work = mkdtempSync(path.join(tmpdir(), 'qv-names-'));
    try {
      const given = execFileSync('bash', ['-c', `${lines.join('\n')}\nprintf '%s' "$DOC"`], { cwd: work, encoding: 'utf8' });
      expect(given).toBe(name);
      expect(readdirSync(work)).toEqual([]);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });

  it('that starts with "-" is given as ./ and hashed as a file', () => {
    const work = mkdtempSync(path.join(tmpdir(), 'qv-names-'));
    try {
      writeFileSync(path.join(work, '-n.pdf'), 'contenuto');
      const report = verificationReport({ document: { ...document, name: '-n.pdf' }, checkedAt });
      const output = execFileSync('bash', ['-c', report.commands.join('\n')], { cwd: work, encoding: 'utf8' });
      expect(output).toBe(`${execFileSync('sha256sum', ['--', '-n.pdf'], { cwd: work, encoding: 'utf8' }).split(' ')[0]}  ./-n.pdf\n`);
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  });
});
