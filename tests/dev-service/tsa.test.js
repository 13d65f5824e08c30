// The stand-in's time-stamping authority, judged by Debian's `openssl ts`, the same tool a firm
// would check a token with.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { startDevService } from '../../dev-service/server.js';
import { TSA_DEMO_CREDENTIALS } from '../../dev-service/tsa.js';
import { call, control, controls, startService } from './service-fixture.js';

const scratch = mkdtempSync(join(tmpdir(), 'qv-tsa-test-'));
const document = join(scratch, 'atto.pdf');
writeFileSync(document, '%PDF-1.7 atto di prova');
const fingerprint = createHash('sha256').update(readFileSync(document)).digest('hex');

/** Runs openssl; resolves {ok, out} with stdout and stderr together, never rejects. */
function openssl(...args) {
  return new Promise((resolve) => {
    execFile('openssl', args, { encoding: 'utf8' }, (error, stdout, stderr) => resolve({ ok: !error, out: stdout + stderr }));
  });
}

let queryCount = 0;
async function queryFile(extra = ['-cert']) {
  const file = join(scratch, `q${(queryCount += 1)}.tsq`);
  const made = await openssl('ts', '-query', '-data', document, '-sha256', ...extra, '-out', file);
  if (!made.ok) throw new Error(made.out);
  return file;
}

async function askTsa(service, query, headers = {}) {
  const response = await call(service, 'POST', '/tsa', {
    headers: { 'Content-Type': 'application/timestamp-query', ...headers }, body: readFileSync(query),
  });
  const file = join(scratch, `r${(queryCount += 1)}.tsr`);
  writeFileSync(file, Buffer.from(await response.arrayBuffer()));
  return { response, file };
}

let service;
beforeAll(async () => { service = await startService(); });
afterEach(() => controls(service).reset());
afterAll(async () => {
  await service.close();
  rmSync(scratch, { recursive: true, force: true });
});

describe('time-stamp replies', () => {
  it('grants a token that openssl verifies against the stand-in\'s CA, for the document and for the query', async () => {
    const query = await queryFile();
    const { response, file } = await askTsa(service, query);
    expect([response.status, response.headers.get('content-type')]).toEqual([200, 'application/timestamp-reply']);
    expect((await openssl('ts', '-verify', '-data', document, '-in', file, '-CAfile', service.tsaCaFile)).out).toMatch(/Verification: OK/);
    expect((await openssl('ts', '-verify', '-queryfile', query, '-in', file, '-CAfile', service.tsaCaFile)).out).toMatch(/Verification: OK/);
    const text = (await openssl('ts', '-reply', '-in', file, '-text')).out;
    expect(text).toMatch(/Status: Granted/);
    // Debian's openssl.cnf names the development policy.
    expect(text).toMatch(/Policy OID: (tsa_policy1|1\.2\.3\.4\.1)\n/);
    expect(text).toMatch(/TSA: DirName:.*CN=Quorvane dev-service TSA/);
  });

  it('a query without a nonce or certificate request still gets a token', async () => {
    const { file } = await askTsa(service, await queryFile(['-no_nonce']));
    expect((await openssl('ts', '-reply', '-in', file, '-text')).out).toMatch(/Nonce: unspecified/);
    // Without the signer's certificate in the token, openssl needs it given beside the CA.
    const signer = join(service.tsaCaFile, '..', 'tsa.pem');
    const verified = await openssl('ts', '-verify', '-data', document, '-in', file, '-CAfile', service.tsaCaFile, '-untrusted', signer);
    expect(verified.out).toMatch(/Verification: OK/);
  });

  it('answers a query that is not DER with a rejection, as a real authority does', async () => {
    const junkQuery = join(scratch, 'junk.tsq');
    writeFileSync(junkQuery, 'non è una richiesta');
    const { response, file } = await askTsa(service, junkQuery);
    expect(response.status).toBe(200);
    expect((await openssl('ts', '-reply', '-in', file, '-text')).out).toMatch(/Status: Rejected[\s\S]*wrong format/);
  });

  it('refuses a body of another type', async () => {
    const response = await call(service, 'POST', '/tsa', { headers: { 'Content-Type': 'application/octet-stream' }, body: readFileSync(await queryFile()) });
    expect(response.status).toBe(415);
  });
});

describe('fault modes of the authority', () => {
  const flipped = (hex) => Buffer.from(hex, 'hex').map((byte) => byte ^ 0xff).toString('hex');
  it.each([
    ['rejection', /status code: rejection/, null],
    ['wrong-imprint', /message imprint mismatch/, ['-digest', flipped(fingerprint)]],
    ['wrong-nonce', /nonce mismatch/, ['-data', document]],
    ['expired-certificate', /certificate has expired/, null],
    ['junk', /asn1 encoding routines/, null],
  ])('%s: the reply to a query fails openssl\'s check for that reason', async (mode, reason, stillSignedFor) => {
    await controls(service).fault('POST /tsa', mode);
    const query = await queryFile();
    const { response, file } = await askTsa(service, query);
    expect([response.status, response.headers.get('content-type')]).toEqual([200, 'application/timestamp-reply']);
    const verified = await openssl('ts', '-verify', '-queryfile', query, '-in', file, '-CAfile', service.tsaCaFile);
    expect(verified.ok).toBe(false);
    expect(verified.out).toMatch(reason);
    // What is wrong is that one thing: the token is soundly signed for what it does name.
    if (stillSignedFor) {
      expect((await openssl('ts', '-verify', ...stillSignedFor, '-in', file, '-CAfile', service.tsaCaFile)).out).toMatch(/Verification: OK/);
    }
  });

  it('expired-certificate signs with a certificate whose validity ended before the token\'s time', async () => {
    await controls(service).fault('POST /tsa', 'expired-certificate');
    const { file } = await askTsa(service, await queryFile());
    const token = join(scratch, 'expired.tst');
    await openssl('ts', '-reply', '-in', file, '-token_out', '-out', token);
    const certificates = (await openssl('pkcs7', '-inform', 'DER', '-in', token, '-print_certs', '-noout')).out;
    expect(certificates).toMatch(/subject=.*CN = Quorvane dev-service TSA \(expired\)/);
    const end = (await openssl('x509', '-in', join(service.tsaCaFile, '..', 'expired.pem'), '-noout', '-enddate')).out;
    expect(new Date(end.replace('notAfter=', '')).getTime()).toBeLessThan(Date.now());
  });
});

describe('account credentials', () => {
  const basic = (user, password) => ({ Authorization: `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}` });
  const { user, password } = TSA_DEMO_CREDENTIALS;

  it.each([
    ['no', 401, {}],
    ['a wrong password as', 401, basic(user, `${password}x`)],
    ['a bearer token as', 401, { Authorization: 'Bearer abc' }],
    ['the demo account\'s', 200, basic(user, password)],
  ])('once switched on, with %s credentials the authority answers %i', async (_name, status, headers) => {
    await control(service, 'POST', '/tsa/credentials', { required: true });
    const { response } = await askTsa(service, await queryFile(), headers);
    expect(response.status).toBe(status);
    if (status === 401) expect(response.headers.get('www-authenticate')).toMatch(/^Basic realm=/);
  });

  it('asks for none by default, after switching off and after a reset', async () => {
    expect((await askTsa(service, await queryFile())).response.status).toBe(200);
    await control(service, 'POST', '/tsa/credentials', { required: true });
    await control(service, 'POST', '/tsa/credentials', { required: false });
    expect((await askTsa(service, await queryFile())).response.status).toBe(200);
    await control(service, 'POST', '/tsa/credentials', { required: true });
    await controls(service).reset();
    expect((await askTsa(service, await queryFile())).response.status).toBe(200);
  });

  it('the switch takes a boolean only', async () => {
    expect((await control(service, 'POST', '/tsa/credentials', { required: 'yes' })).status).toBe(400);
  });
});

describe('certificates in the data folder', () => {
  it('are made once beside the database and kept across starts', async () => {
    const db = join(scratch, 'data', 'dev.sqlite');
    const first = await startDevService({ port: 0, db });
    expect(first.tsaCaFile).toBe(join(scratch, 'data', 'tsa', 'ca.pem'));
    const made = readFileSync(first.tsaCaFile);
    await first.close();
    const second = await startDevService({ port: 0, db });
    try {
      expect(readFileSync(second.tsaCaFile)).toEqual(made);
      const { file } = await askTsa(second, await queryFile());
      writeFileSync(join(scratch, 'made-ca.pem'), made);
      expect((await openssl('ts', '-verify', '-data', document, '-in', file, '-CAfile', join(scratch, 'made-ca.pem'))).out).toMatch(/Verification: OK/);
    } finally {
      await second.close();
    }
  });

  it('a service that keeps nothing removes its certificates when it closes', async () => {
    const passing = await startService();
    expect(existsSync(passing.tsaCaFile)).toBe(true);
    await passing.close();
    expect(existsSync(passing.tsaCaFile)).toBe(false);
  });
});
