// PDF certificate of an anchored record, in Italian. Text uses Debian's DejaVu
// fonts (fonts-dejavu-core); characters DejaVu lacks, such as CJK file names,
// are drawn with Droid Sans Fallback when installed. Without DejaVu the PDF
// standard fonts are used.
import { existsSync } from 'node:fs';
// The moment written as the program writes it in its window and its verification report.
import { formatEvidenceMoment, serviceMoment } from '../frontend/src/workspace/shared/format.js';

const DEJAVU = '/usr/share/fonts/truetype/dejavu';
const FALLBACK_FONT = '/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf';
const FONTS = existsSync(`${DEJAVU}/DejaVuSans.ttf`)
  ? { text: `${DEJAVU}/DejaVuSans.ttf`, bold: `${DEJAVU}/DejaVuSans-Bold.ttf`, mono: `${DEJAVU}/DejaVuSansMono.ttf` }
  : { text: 'Helvetica', bold: 'Helvetica-Bold', mono: 'Courier' };
const TEXT_FONTS = [FONTS.text, ...(existsSync(FALLBACK_FONT) ? [FALLBACK_FONT] : [])];

export const SIMULATION_NOTICE = 'Ancoraggio SIMULATO dal servizio di sviluppo locale: '
  + 'nessuna transazione Bitcoin reale, questo certificato non ha valore di prova.';

// pdfkit has no per-glyph fallback: split outside text into runs, each drawn
// with the first font that has its characters (fontkit's font behind `_font`).
function fontRuns(doc, text) {
  const runs = [];
  for (const char of text) {
    const font = TEXT_FONTS.find((path) => {
      doc.font(path);
      return doc._font.font?.hasGlyphForCodePoint(char.codePointAt(0)) ?? true;
    }) ?? FONTS.text;
    const last = runs[runs.length - 1];
    if (last?.font === font) last.text += char;
    else runs.push({ font, text: char });
  }
  return runs;
}

function label(doc, text) {
  doc.font(FONTS.bold).fontSize(10).fillColor('#475569').text(text);
}

function field(doc, name, value) {
  label(doc, name);
  const runs = fontRuns(doc, value);
  doc.fontSize(11).fillColor('#0f172a');
  runs.forEach((run, i) => doc.font(run.font).text(run.text, { continued: i < runs.length - 1 }));
  doc.moveDown(0.8);
}

function monoField(doc, name, value) {
  label(doc, name);
  doc.font(FONTS.mono).fontSize(9).fillColor('#0f172a').text(value).moveDown(0.8);
}

// pdfkit takes most of a second to load: only certificates pay for it.
export async function certificatePdf(record) {
  const { default: PDFDocument } = await import('pdfkit');
  return new Promise((resolve, reject) => {
    const doc = new PDFDocument({
      size: 'A4', margin: 56,
      info: { Title: `Certificato di notarizzazione - ${record.filename}`, Producer: 'Quorvane dev-service' },
    });
    const chunks = [];
    doc.on('data', (chunk) => chunks.push(chunk));
    doc.on('end', () => resolve(Buffer.concat(chunks)));
    doc.on('error', reject);
    doc.font(FONTS.bold).fontSize(20).fillColor('#0f172a').text('Certificato di Notarizzazione');
    doc.font(FONTS.text).fontSize(10).fillColor('#64748b').text('Quorvane Desktop Enterprise - servizio di sviluppo locale').moveDown(1.5);
    field(doc, 'Nome del file', record.filename);
    monoField(doc, 'Impronta SHA-256', record.hash);
    field(doc, 'Registrato il', formatEvidenceMoment(serviceMoment(record.uploaded_at)));
    field(doc, 'Metodo', record.method);
    if (record.client_code) field(doc, 'Codice cliente', record.client_code);
    field(doc, 'Stato di ancoraggio', `Ancorato nella blockchain Bitcoin (simulato), blocco n. ${record.block_height}`);
    doc.moveDown(1).font(FONTS.text).fontSize(9).fillColor('#b91c1c').text(SIMULATION_NOTICE);
    doc.end();
  });
}
