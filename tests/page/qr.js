// Reads the QR code in a picture with Debian's zbarimg (zbar-tools): a decoder
// independent of the library that drew it.
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

/** The text of the QR code in a PNG picture (bytes). */
export async function decodeQr(png) {
  const folder = await mkdtemp(path.join(tmpdir(), 'qv-qr-'));
  try {
    const file = path.join(folder, 'qr.png');
    await writeFile(file, png);
    const { stdout } = await promisify(execFile)('zbarimg', ['--raw', '--quiet', file]);
    return stdout.replace(/\n$/, '');
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}
