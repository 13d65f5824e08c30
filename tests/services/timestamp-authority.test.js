// The page's request to a time-stamping authority, against the stand-in's TSA; the queries and
// replies are read back with Debian's `openssl ts`.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startStandIn } from './stand-in.js';
import { TSA_DEMO_CREDENTIALS } from '../../dev-service/tsa.js';
import { requestTimestampReply, timestampQueryOf } from '../../frontend/src/services/timestamp-authority.js';

const scratch = mkdtempSync(join(tmpdir(), 'qv-tsa-page-'));
const documentFile = join(scratch, 'atto.pdf');
writeFileSync(documentFile, '%PDF-1.7 atto notarile');
const fingerprint = createHash('sha256').update('%PDF-1.7 atto notarile').digest('hex');

function openssl(...args) {
  return new Promise((resolve) => {
    execFile('openssl', args, { encoding: 'utf8' }, (error, stdout, stderr) => resolve({ ok: !error, out: stdout + stderr }));
  });
}

let fileCount = 0;
function saved(bytes, extension) {
  const file = join(scratch, `${(fileCount += 1)}.${extension}`);
  writeFileSync(file, bytes);
  return file;
}

// The bytes of openssl's "Message data:" dump ("    0000 - 58 91 b5 ...-... ascii"), as hex.
function messageData(text) {
  const dump = text.split('Message data:\n')[1]?.split(/\n(?!\s+[0-9a-f]{4} - )/)[0] ?? '';
  return dump.split('\n').map((line) => line.slice(11, 58).replace(/[^0-9a-f]/g, '')).join('');
}

let standIn;
beforeAll(async () => { standIn = await startStandIn(); });
beforeEach(() => standIn.reset());
afterAll(async () => {
  await standIn.close();
  rmSync(scratch, { recursive: true, force: true });
});

describe('the time-stamp query', () => {
  it('asks for a SHA-256 imprint of the fingerprint, with its nonce and the signer\'s certificate', async () => {
    const { query, nonce } = timestampQueryOf(fingerprint);
    expect(query).toBeInstanceOf(Uint8Array);
    const text = (await openssl('ts', '-query', '-in', saved(query, 'tsq'), '-text')).out;
    expect(text).toMatch(/Version: 1\n/);
    expect(text).toMatch(/Hash Algorithm: sha256\n/);
    expect(messageData(text)).toBe(fingerprint);
    expect(text).toContain(`Nonce: 0x${nonce.toUpperCase()}\n`);
    expect(text).toMatch(/Certificate required: yes\n/);
  });

  it('takes a fresh positive 64-bit nonce each time', () => {
    const nonces = Array.from({ length: 20 }, () => timestampQueryOf(fingerprint).nonce);
    expect(new Set(nonces).size).toBe(nonces.length);
    for (const nonce of nonces) expect(nonce).toMatch(/^[89a-f][0-9a-f]{15}$/);
  });

  it.each([['too short', 'ab'.repeat(31)], ['not hexadecimal', 'zz'.repeat(32)], ['not text', 42]])(
    'refuses a fingerprint %s',
    (_name, value) => expect(() => timestampQueryOf(value)).toThrow(/Impronta del documento non valida/),
  );
});

describe('asking the authority', () => {
  it('gives the reply, which openssl verifies for the document, the fingerprint and the nonce', async () => {
    const { reply, nonce } = await requestTimestampReply(standIn.tsaUrl, fingerprint, null);
    const file = saved(reply, 'tsr');
    for (const subject of [['-data', documentFile], ['-digest', fingerprint]]) {
      expect((await openssl('ts', '-verify', ...subject, '-in', file, '-CAfile', standIn.tsaCaFile)).out).toMatch(/Verification: OK/);
    }
    expect((await openssl('ts', '-reply', '-in', file, '-text')).out).toContain(`Nonce: 0x${nonce.toUpperCase()}\n`);
  });

  it('sends the firm\'s account as Basic credentials when the authority asks for them', async () => {
    await standIn.requireTsaCredentials(true);
    const { reply } = await requestTimestampReply(standIn.tsaUrl, fingerprint, TSA_DEMO_CREDENTIALS);
    expect((await openssl('ts', '-verify', '-digest', fingerprint, '-in', saved(reply, 'tsr'), '-CAfile', standIn.tsaCaFile)).ok).toBe(true);
    const [sent] = await standIn.requestsTo('POST /tsa');
    expect(sent.headers).toMatchObject({ authorization: '<redacted>', content_type: 'application/timestamp-query', origin: null });
  });

  it.each([
    ['without credentials', null, 'L\'autorità di marcatura temporale richiede le credenziali dell\'account.'],
    ['with a wrong password', { ...TSA_DEMO_CREDENTIALS, password: 'sbagliata' },
      'L\'autorità di marcatura temporale non ha accettato le credenziali dell\'account.'],
  ])('says so when the authority refuses a request %s', async (_name, credentials, text) => {
    await standIn.requireTsaCredentials(true);
    await expect(requestTimestampReply(standIn.tsaUrl, fingerprint, credentials)).rejects.toThrow(text);
  });

  it.each([
    ['junk', 'La risposta dell\'autorità di marcatura temporale non è una marca temporale leggibile.'],
    ['html', 'L\'autorità di marcatura temporale ha risposto con un contenuto di tipo inatteso: text/html.'],
    ['500', 'L\'autorità di marcatura temporale ha risposto con lo stato HTTP 500.'],
    ['redirect', /^Autorità di marcatura temporale non raggiungibile: /],
  ])('the fault %s gives a clear error', async (mode, text) => {
    await standIn.fault('POST /tsa', mode);
    await expect(requestTimestampReply(standIn.tsaUrl, fingerprint, null)).rejects.toThrow(text);
  });

  it('gives up on an authority that never answers, at the deadline', async () => {
    await standIn.fault('POST /tsa', 'hang');
    await expect(requestTimestampReply(standIn.tsaUrl, fingerprint, null, { deadline: 300 }))
      .rejects.toThrow('L\'autorità di marcatura temporale non ha risposto entro 1 secondo.');
  });

  it('says the authority cannot be reached when nothing listens at its address', async () => {
    await expect(requestTimestampReply('http://127.0.0.1:9/tsa', fingerprint, null))
      .rejects.toThrow(/^Autorità di marcatura temporale non raggiungibile: /);
  });

  it('leaves the judgement of a rejection to the host: the reply comes back as sent', async () => {
    await standIn.fault('POST /tsa', 'rejection');
    const { reply } = await requestTimestampReply(standIn.tsaUrl, fingerprint, null);
    expect((await openssl('ts', '-reply', '-in', saved(reply, 'tsr'), '-text')).out).toMatch(/Status: Rejected/);
  });
});
