import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  APP_ORIGIN, call, callJson, control, controls, credits, signUp, startService, notarizeDocument,
} from './service-fixture.js';
import { readRequestLog } from '../stand-in-controls.js';

const BITCOIN_ATTESTATION_TAG = Buffer.from('0588960d73d71901', 'hex');

let service;
beforeAll(async () => { service = await startService(); });
afterAll(() => service.close());

describe('CORS', () => {
  it.each([
    [APP_ORIGIN, true],
    ['http://127.0.0.1:5173', true],
    ['http://localhost:4173', true],
    ['http://localhost', true],
    ['https://evil.example', false],
    ['http://127.0.0.1.evil.example', false],
    ['https://127.0.0.1:5173', false],
    ['null', false],
  ])('origin %s allowed: %s, on answers and on preflights', async (origin, allowed) => {
    const answer = await call(service, 'GET', '/api/v1/status', { headers: { Origin: origin } });
    const preflight = await call(service, 'OPTIONS', '/api/v1/file/3', {
      headers: { Origin: origin, 'Access-Control-Request-Method': 'DELETE', 'Access-Control-Request-Headers': 'authorization,content-type' },
    });
    expect(answer.headers.get('access-control-allow-origin')).toBe(allowed ? origin : null);
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe(allowed ? origin : null);
    if (!allowed) return;
    expect(preflight.headers.get('access-control-allow-methods')).toContain('DELETE');
    expect(preflight.headers.get('access-control-allow-headers').toLowerCase().split(/,\s*/)).toEqual(expect.arrayContaining(['authorization', 'content-type']));
  });

  it('lets the app read the download name of a proof', async () => {
    const response = await call(service, 'GET', '/api/v1/status', { headers: { Origin: APP_ORIGIN } });
    expect(response.headers.get('access-control-expose-headers')).toContain('Content-Disposition');
  });
});

describe('development controls', () => {
  // Any page, the app's own included, sends an Origin; the test programs, on Node, never do.
  it.each([APP_ORIGIN, 'http://127.0.0.1:5173', 'http://evil.example', 'null', ''])(
    'refuse every request that comes from a page (Origin %j)',
    async (origin) => {
      const headers = { Origin: origin };
      const log = await callJson(service, 'GET', '/__dev/requests', { headers });
      expect(log).toMatchObject({ status: 403, body: { status: 'error' } });
      expect(log.body.requests).toBeUndefined();
      const fault = await callJson(service, 'POST', '/__dev/fault', {
        headers, json: { target: 'GET /api/v1/status', mode: 'status', status: 503 },
      });
      expect(fault.status).toBe(403);
      expect((await call(service, 'GET', '/api/v1/status')).status).toBe(200);
      const preflight = await call(service, 'OPTIONS', '/__dev/reset', {
        headers: { ...headers, 'Access-Control-Request-Method': 'POST' },
      });
      expect(preflight.status).toBe(403);
      expect(preflight.headers.get('access-control-allow-methods')).toBeNull();
    },
  );

  it('answer a local program, which sends no Origin', async () => {
    const answer = await callJson(service, 'GET', '/__dev/requests');
    expect(answer.status).toBe(200);
    expect(readRequestLog(answer.body).length).toBeGreaterThan(0);
  });

  it('anchor only existing records', async () => {
    expect((await control(service, 'POST', '/files/9999/anchor')).status).toBe(404);
    expect((await control(service, 'POST', '/files/1/anchor', { block_height: -1 })).status).toBe(400);
  });

  it('add records as given, newest last, without taking credits; the anchored ones in one block', async () => {
    const { token, email } = await signUp(service);
    const given = [
      { filename: 'primo.pdf', hash: '01'.repeat(32), status: 'anchored' },
      { filename: 'secondo.pdf', hash: 'AB'.repeat(32), status: 'pending' },
      { filename: 'terzo.pdf', hash: '03'.repeat(32), status: 'anchored' },
    ];
    const ids = await controls(service).addRecords(email.toUpperCase(), given);
    expect(ids).toHaveLength(3);
    const listed = (await callJson(service, 'GET', '/api/v1/files', { token })).body.data;
    expect(listed.map((r) => [r.id, r.filename, r.hash, r.status])).toEqual([
      [ids[2], 'terzo.pdf', '03'.repeat(32), 'anchored'],
      [ids[1], 'secondo.pdf', 'ab'.repeat(32), 'pending'],
      [ids[0], 'primo.pdf', '01'.repeat(32), 'anchored'],
    ]);
    expect(await credits(service, token)).toBe(3);
    // Anchored as the routes know it: the certificate exists, and both proofs end in a Bitcoin
    // attestation of the same height.
    const certificates = await Promise.all(ids.map((id) => call(service, 'GET', `/api/v1/file/${id}/certificate`, { token })));
    expect(certificates.map((answer) => answer.status)).toEqual([200, 409, 200]);
    // Its registration written as the program writes a moment: Italian time, UTC beside it.
    const certificate = execFileSync('pdftotext', ['-', '-'], { input: Buffer.from(await certificates[0].arrayBuffer()), encoding: 'utf8' });
    expect(certificate).toMatch(/Registrato il\s+\d\d\/\d\d\/\d{4} \d\d:\d\d:\d\d \(ora italiana; \d\d\/\d\d\/\d{4} \d\d:\d\d:\d\d UTC\)/);
    const attestedHeight = async (id) => {
      const proof = Buffer.from(await (await call(service, 'GET', `/api/v1/file/${id}/ots`, { token })).arrayBuffer());
      const tag = proof.lastIndexOf(BITCOIN_ATTESTATION_TAG);
      expect(tag).toBeGreaterThan(0);
      return proof.subarray(tag + BITCOIN_ATTESTATION_TAG.length).toString('hex');
    };
    expect(await attestedHeight(ids[0])).toBe(await attestedHeight(ids[2]));
  });

  it('add a list of records larger than the other controls take', async () => {
    const { token, email } = await signUp(service);
    const many = Array.from({ length: 10000 }, (_, i) => ({
      filename: `Atto ${String(i).padStart(5, '0')} con un nome lungo abbastanza.pdf`, hash: 'cd'.repeat(32), status: 'pending',
    }));
    expect(JSON.stringify({ email, records: many }).length).toBeGreaterThan(1024 * 1024);
    expect(await controls(service).addRecords(email, many)).toHaveLength(10000);
    expect((await callJson(service, 'GET', '/api/v1/files', { token })).body.data).toHaveLength(10000);
  });

  it.each([
    ['an unknown account', 'nessuno@example.it', [{ filename: 'a.pdf', hash: 'ab'.repeat(32), status: 'pending' }], 404],
    ['an empty list', null, [], 400],
    ['a list that is not one', null, { filename: 'a.pdf' }, 400],
    ['a fingerprint too short', null, [{ filename: 'a.pdf', hash: 'ab'.repeat(31), status: 'pending' }], 400],
    ['an unknown state', null, [{ filename: 'a.pdf', hash: 'ab'.repeat(32), status: 'revoked' }], 400],
    ['a name with a control character', null, [{ filename: 'a\nb.pdf', hash: 'ab'.repeat(32), status: 'pending' }], 400],
    ['a good record before a bad one', null,
      [{ filename: 'a.pdf', hash: 'ab'.repeat(32), status: 'pending' }, { filename: '', hash: 'ab'.repeat(32), status: 'pending' }], 400],
  ])('refuse to add records for %s, and store none', async (_, otherEmail, records, status) => {
    const { token, email } = await signUp(service);
    const answer = await control(service, 'POST', '/records', { email: otherEmail ?? email, records });
    expect(answer).toMatchObject({ status, body: { status: 'error', message: expect.any(String) } });
    expect((await callJson(service, 'GET', '/api/v1/files', { token })).body.data).toEqual([]);
  });

  it('reset removes accounts, records, faults and the log', async () => {
    const { token, email, password } = await signUp(service);
    await notarizeDocument(service, token);
    await control(service, 'POST', '/fault', { target: 'GET /api/v1/status', mode: '500' });
    expect((await control(service, 'POST', '/reset')).body.status).toBe('success');
    expect(await controls(service).requests()).toEqual([]);
    expect((await callJson(service, 'GET', '/api/v1/status')).body.status).toBe('online');
    expect((await callJson(service, 'GET', '/api/v1/files', { token })).status).toBe(401);
    expect((await callJson(service, 'POST', '/api/v1/login', { json: { email, password } })).status).toBe(401);
  });
});

describe('request log', () => {
  it('shows what the client sent without keeping secrets', async () => {
    await controls(service).reset();
    const { token, password } = await signUp(service);
    await notarizeDocument(service, token, { name: 'ricorso.pdf' });
    await call(service, 'GET', '/api/v1/files', { token: 'f'.repeat(64), headers: { Origin: APP_ORIGIN } });
    const digestBody = Buffer.concat([Buffer.from([0]), randomBytes(32)]);
    await call(service, 'POST', '/calendar/c/digest', { body: digestBody });
    const requests = await controls(service).requests();
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      'POST /api/v1/register', 'POST /api/v1/notarize-hash', 'GET /api/v1/files', 'POST /calendar/c/digest',
    ]);
    const [register, notarization, files, calendar] = requests;
    expect(register).toMatchObject({ json_keys: ['email', 'password', 'nome'], headers: { authorization: null, content_type: 'application/json' } });
    expect(notarization).toMatchObject({
      json_keys: ['hash', 'filename', 'method', 'client_code', 'notarize'],
      headers: { authorization: 'Bearer <redacted>', content_type: 'application/json' },
      authorization_valid: true,
    });
    expect(files).toMatchObject({ authorization_valid: false, headers: { origin: APP_ORIGIN } });
    expect(calendar).toMatchObject({ body_length: 33, body_hex: digestBody.toString('hex') });
    const logText = JSON.stringify(requests);
    expect(logText).not.toContain(token);
    expect(logText).not.toContain(password);
  });
});

describe('the tests\' reader of the request log', () => {
  const entry = { at: '2026-12-16T09:15:03.000Z', method: 'GET', path: '/api/v1/files', query: {}, headers: {} };

  it('hands over the entries of a log', () => {
    expect(readRequestLog({ status: 'success', requests: [entry] })).toEqual([entry]);
  });

  it.each([
    ['an error envelope', { status: 'error', message: 'no' }],
    ['the entries under another key', { status: 'success', data: [entry] }],
    ['a bare list', [entry]],
    ['an entry without a path', { status: 'success', requests: [{ ...entry, path: undefined }] }],
    ['an entry with null headers', { status: 'success', requests: [{ ...entry, headers: null }] }],
  ])('refuses %s', (_, answer) => {
    expect(() => readRequestLog(answer)).toThrow();
  });
});

describe('QR-code images', () => {
  const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];

  it.each([
    ['200x200', [200, 200]],
    ['120x120', [120, 120]],
    ['300x180', [180, 180]],
  ])('size %s gives a PNG of %j pixels', async (size, expected) => {
    const data = encodeURIComponent('lnbc24u1pexample');
    const response = await call(service, 'GET', `/qr/v1/create-qr-code/?size=${size}&data=${data}`);
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe('image/png');
    const bytes = Buffer.from(await response.arrayBuffer());
    expect(bytes.subarray(0, 8).equals(Buffer.from('89504e470d0a1a0a', 'hex'))).toBe(true);
    expect(pngSize(bytes)).toEqual(expected);
  });

  it('draws different codes for different data', async () => {
    const image = async (data) => Buffer.from(await (await call(service, 'GET', `/qr/v1/create-qr-code/?size=200x200&data=${data}`)).arrayBuffer());
    expect((await image('lnbc1')).equals(await image('lnbc2'))).toBe(false);
  });

  it.each([
    ['no data', '?size=200x200'],
    ['a size of 10 pixels', '?size=10x10&data=x'],
    ['a size that is not WxH', '?size=big&data=x'],
    ['data beyond a QR code\'s capacity', `?size=200x200&data=${'x'.repeat(5000)}`],
  ])('refuses %s with 400', async (_, query) => {
    expect((await call(service, 'GET', `/qr/v1/create-qr-code/${query}`)).status).toBe(400);
  });
});
