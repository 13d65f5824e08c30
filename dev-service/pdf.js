// PDF certificate of an anchored record, in Italian. DejaVu (Debian's
// fonts-dejavu-core) covers file names in any script; without it the PDF
// standard fonts are used.
import { existsSync } from 'node:fs';
import PDFDocument from 'pdfkit';

const FONT_DIR = '/usr/share/fonts/truetype/dejavu';
const FONTS = existsSync(`${FONT_DIR}/DejaVuSans.ttf`)
  ? { text: `${FONT_DIR}/DejaVuSans.ttf`, bold: `${FONT_DIR}/DejaVuSans-Bold.ttf`, mono: `${FONT_DIR}/DejaVuSansMono.ttf` }
  : { text: 'Helvetica', bold: 'Helvetica-Bold', mono: 'Courier' };

export const SIMULATION_NOTICE = 'Ancoraggio SIMULATO dal servizio di sviluppo locale: '
  + 'nessuna transazione Bitcoin reale, questo certificato non ha valore di prova.';

function field(doc, label, value, font = FONTS.text) {
  doc.font(FONTS.bold).fontSize(10).fillColor('#475569').text(label);
  doc.font(font).fontSize(font === FONTS.mono ? 9 : 11).fillColor('#0f172a').text(value).moveDown(0.8);
}

export function certificatePdf(record) {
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
    field(doc, 'Impronta SHA-256', record.hash, FONTS.mono);
    field(doc, 'Registrato il', `${record.uploaded_at.replace('T', ' ')} UTC`);
    field(doc, 'Metodo', record.method);
    if (record.client_code) field(doc, 'Codice cliente', record.client_code);
    field(doc, 'Stato di ancoraggio', `Ancorato nella blockchain Bitcoin (simulato), blocco n. ${record.block_height}`);
    doc.moveDown(1).font(FONTS.text).fontSize(9).fillColor('#b91c1c').text(SIMULATION_NOTICE);
    doc.end();
  });
}
