// QR-code image service stand-in: a PNG of `data` at the requested size.
import { HttpError, sendBytes } from './http.js';

const SIZE = /^(\d{1,4})x(\d{1,4})$/;
const MIN_SIZE = 50;
const MAX_SIZE = 1000;

// QR codes are square: a non-square request gets the smaller side.
function parseSize(text) {
  const match = SIZE.exec(text ?? '200x200');
  const side = match ? Math.min(Number(match[1]), Number(match[2])) : NaN;
  if (!(side >= MIN_SIZE && side <= MAX_SIZE)) {
    throw new HttpError(400, `size deve essere LARGHEZZAxALTEZZA tra ${MIN_SIZE} e ${MAX_SIZE} pixel.`);
  }
  return side;
}

async function createQrCode(ctx) {
  const side = parseSize(ctx.query.get('size'));
  const data = ctx.query.get('data');
  if (!data) throw new HttpError(400, 'Parametro data mancante.');
  const { default: QRCode } = await import('qrcode');
  let png;
  try {
    png = await QRCode.toBuffer(data, { type: 'png', width: side, margin: 2, errorCorrectionLevel: 'M' });
  } catch (error) {
    throw new HttpError(400, `Impossibile creare il QR code: ${error.message}`);
  }
  sendBytes(ctx.res, 200, 'image/png', png, { 'Cache-Control': 'no-store' });
}

export const qrRoutes = [
  { method: 'GET', pattern: '/qr/v1/create-qr-code/', handler: createQrCode, errors: 'text' },
];
