// Documents for the demonstration, written afresh each run (a one-page PDF and a plain-text
// minute) so their fingerprints are new to the stand-in.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import PDFDocument from 'pdfkit';

function pdfBytes(lines) {
  return new Promise((resolve, reject) => {
    const doc = new PDFDocument({ size: 'A4', margin: 72, info: { Title: lines[0] } });
    const chunks = [];
    doc.on('data', (chunk) => chunks.push(chunk));
    doc.on('end', () => resolve(Buffer.concat(chunks)));
    doc.on('error', reject);
    doc.fontSize(20).text(lines[0]).moveDown();
    doc.fontSize(12);
    for (const line of lines.slice(1)) doc.text(line).moveDown(0.5);
    doc.end();
  });
}

/** Writes the documents into `folder`; resolves to [{ name, path }] in the order they were written. */
export async function writeSampleDocuments(folder, now = new Date()) {
  const when = now.toLocaleString('it-IT', { dateStyle: 'long', timeStyle: 'medium' });
  const documents = [
    {
      name: 'Contratto di locazione - esempio.pdf',
      bytes: await pdfBytes([
        'Contratto di locazione (esempio)',
        `Redatto il ${when} per la dimostrazione di Quorvane Desktop Enterprise.`,
        'Il locatore concede in locazione al conduttore l\'immobile sito in Via Roma 1, Milano.',
        'Documento di prova: non ha valore legale.',
      ]),
    },
    {
      name: 'Verbale di riunione - esempio.txt',
      bytes: Buffer.from([
        'Verbale di riunione (esempio)',
        `Data: ${when}`,
        'Presenti: avv. Rossi, avv. Bianchi.',
        'Ordine del giorno: notarizzazione dei documenti dello studio.',
        '',
      ].join('\n')),
    },
  ];
  const written = [];
  for (const { name, bytes } of documents) {
    const file = path.join(folder, name);
    await writeFile(file, bytes);
    written.push({ name, path: file });
  }
  return written;
}
