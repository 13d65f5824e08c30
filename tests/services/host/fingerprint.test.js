import { describe, it, expect, beforeAll, afterAll } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, truncateSync, rmSync, openAsBlob } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sha256OfFile } from '../../../frontend/src/services/host/fingerprint.js';

let dir;
beforeAll(() => { dir = mkdtempSync(join(tmpdir(), 'qv-fingerprint-')); });
afterAll(() => { rmSync(dir, { recursive: true, force: true }); });

function sha256sum(bytes) {
  const path = join(dir, 'reference.bin');
  writeFileSync(path, bytes);
  return execFileSync('sha256sum', ['-b', path], { encoding: 'utf8' }).slice(0, 64);
}

function patterned(size, seed = 7) {
  const bytes = new Uint8Array(size);
  let x = seed;
  for (let i = 0; i < size; i += 1) {
    x = (x * 1103515245 + 12345) >>> 0;
    bytes[i] = x >>> 24;
  }
  return bytes;
}

// A blob assembled from parts of awkward sizes, so stream chunks end at odd offsets.
function oddlyChunked(total) {
  const sizes = [1, 3, 65535, 65537, 1 << 20, 7, 4 * 1024 * 1024 + 13];
  const parts = [];
  let used = 0;
  for (let i = 0; used < total; i += 1) {
    const size = Math.min(sizes[i % sizes.length], total - used);
    parts.push(patterned(size, i + 1));
    used += size;
  }
  return { blob: new Blob(parts), bytes: Buffer.concat(parts) };
}

describe('sha256OfFile matches sha256sum', () => {
  it.each([
    ['an empty file', new Uint8Array(0)],
    ['one byte', Uint8Array.of(0x61)],
    ['a text whose digest begins with byte 05', new TextEncoder().encode('doc461')],
    ['a small document', patterned(100_003)],
  ])('%s', async (_name, bytes) => {
    const fingerprint = await sha256OfFile(new File([bytes], 'doc.bin'));
    expect(fingerprint).toMatch(/^[0-9a-f]{64}$/);
    expect(fingerprint).toBe(sha256sum(bytes));
  });

  it('gives the same fingerprint for the same bytes under different names', async () => {
    const bytes = patterned(4096);
    const a = await sha256OfFile(new File([bytes], 'contratto.pdf'));
    const b = await sha256OfFile(new File([bytes], 'copia di contratto.pdf'));
    expect(a).toBe(b);
  });

  it.each([33 * 1024 * 1024 + 5, 48 * 1024 * 1024])('streams a %i-byte blob of odd chunk boundaries', async (size) => {
    const { blob, bytes } = oddlyChunked(size);
    expect(await sha256OfFile(blob)).toBe(sha256sum(bytes));
  });
});

describe('sha256OfFile while hashing large files', () => {
  it('lets timers run between pieces', async () => {
    const { blob } = oddlyChunked(96 * 1024 * 1024);
    let ticks = 0;
    const timer = setInterval(() => { ticks += 1; }, 0);
    try {
      await sha256OfFile(blob);
    } finally {
      clearInterval(timer);
    }
    expect(ticks).toBeGreaterThan(0);
  });

  it.each([
    ['small', 1000],
    ['streamed', 40 * 1024 * 1024],
  ])('fails with the reader error when a %s file changed on disk after it was picked', async (_kind, size) => {
    const path = join(dir, `shrinking-${size}.bin`);
    writeFileSync(path, new Uint8Array(size));
    const file = await openAsBlob(path);
    truncateSync(path, 10);
    await expect(sha256OfFile(file)).rejects.toThrow(/could not be read/i);
  });
});
