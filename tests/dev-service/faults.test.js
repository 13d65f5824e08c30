import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { randomBytes } from 'node:crypto';
import {
  APP_ORIGIN, call, callJson, control, controls, credits, signUp, startService, notarizeDocument,
} from './service-fixture.js';
import { now } from '../stand-in-controls.js';

let service;
let user;
beforeAll(async () => {
  service = await startService();
  user = await signUp(service);
});
afterEach(() => controls(service).clearFaults());
afterAll(() => service.close());

const setFault = (target, mode, times) => control(service, 'POST', '/fault', { target, mode, times });

describe('fault modes', () => {
  it.each([
    ['500', 'POST /api/v1/login', 500, 'application/json', (text) => expect(JSON.parse(text)).toEqual({ status: 'error' })],
    ['500-message', 'GET /api/v1/files', 500, 'application/json',
      (text) => expect(JSON.parse(text)).toEqual({ status: 'error', message: expect.stringMatching(/simulato/) })],
    ['html', 'GET /api/v1/file/:id/ots', 200, 'text/html', (text) => expect(text).toMatch(/^<!doctype html>/i)],
    ['not-json', 'GET /api/v1/status', 200, 'text/plain', (text) => expect(() => JSON.parse(text)).toThrow()],
    ['short', 'POST /calendar/a/digest', 200, 'application/octet-stream', (text, bytes) => expect(bytes.length).toBeLessThan(10)],
  ])('%s on %s answers as switched, with CORS headers for the app', async (mode, target, status, type, checkBody) => {
    expect((await setFault(target, mode)).body.status).toBe('success');
    const [method, pattern] = target.split(' ');
    const response = await call(service, method, pattern.replace(':id', '7'), {
      token: user.token, headers: { Origin: APP_ORIGIN }, body: method === 'POST' ? randomBytes(33) : undefined,
    });
    expect(response.status).toBe(status);
    expect(response.headers.get('content-type')).toContain(type);
    expect(response.headers.get('access-control-allow-origin')).toBe(APP_ORIGIN);
    const bytes = Buffer.from(await response.arrayBuffer());
    checkBody(bytes.toString('utf8'), bytes);
  });

  it('close destroys the connection without an answer', async () => {
    await setFault('GET /api/v1/user/credits', 'close');
    await expect(call(service, 'GET', '/api/v1/user/credits', { token: user.token })).rejects.toThrow(/fetch failed/);
  });

  it('json answers the value given with the switch', async () => {
    const shape = { status: 'success', data: [null] };
    await control(service, 'POST', '/fault', { target: 'GET /api/v1/files', mode: 'json', json: shape });
    const answer = await callJson(service, 'GET', '/api/v1/files', { token: user.token });
    expect([answer.status, answer.body]).toEqual([200, shape]);
  });

  it('error answers the status and message given with the switch', async () => {
    await control(service, 'POST', '/fault', {
      target: 'POST /api/v1/login', mode: 'error', status: 423, message: 'Account <b>bloccato</b> & "chiuso"',
    });
    const answer = await callJson(service, 'POST', '/api/v1/login', { json: { email: 'a@b.it', password: 'segreta123' } });
    expect([answer.status, answer.body]).toEqual([423, { status: 'error', message: 'Account <b>bloccato</b> & "chiuso"' }]);
  });

  it('oversized streams without a declared length, and stops when the client lets go', async () => {
    await setFault('GET /api/v1/files', 'oversized');
    const response = await call(service, 'GET', '/api/v1/files', { token: user.token });
    expect([response.status, response.headers.get('content-length')]).toEqual([200, null]);
    const reader = response.body.getReader();
    let read = 0;
    while (read <= 4 * 1024 * 1024) read += (await reader.read()).value.length;
    await reader.cancel();
    expect((await callJson(service, 'GET', '/api/v1/status')).body.status).toBe('online');
  });

  it('hold keeps requests until released, then the route answers them', async () => {
    const dev = controls(service);
    const since = now();
    await dev.hold('GET /api/v1/user/credits', 1);
    const held = callJson(service, 'GET', '/api/v1/user/credits', { token: user.token });
    const outcome = await Promise.race([held.then(() => 'answered'), new Promise((r) => { setTimeout(r, 300, 'waiting'); })]);
    expect(outcome).toBe('waiting');
    expect((await dev.requestsTo('GET /api/v1/user/credits', { since })).length).toBe(1);
    // Worn off after one request: the next is answered at once, and nothing else waits.
    expect((await callJson(service, 'GET', '/api/v1/user/credits', { token: user.token })).body.credits).toBe(3);
    expect(await dev.release('GET /api/v1/status')).toBe(0);
    expect(await dev.release('GET /api/v1/user/credits')).toBe(1);
    expect(await held).toMatchObject({ status: 200, body: { status: 'success', credits: 3 } });
    expect(await dev.release('GET /api/v1/user/credits')).toBe(0);
  });

  it('held requests go on to their routes when the faults are cleared', async () => {
    const since = now();
    await controls(service).hold('GET /api/v1/status');
    const held = [callJson(service, 'GET', '/api/v1/status'), callJson(service, 'GET', '/api/v1/status')];
    await expect.poll(async () => (await controls(service).requestsTo('GET /api/v1/status', { since })).length).toBe(2);
    await controls(service).clearFaults();
    expect((await Promise.all(held)).map((answer) => answer.body.status)).toEqual(['online', 'online']);
  });

  it('hang never answers, and closing the service still ends', async () => {
    const own = await startService();
    await callJson(own, 'POST', '/__dev/fault', { json: { target: 'POST /calendar/b/digest', mode: 'hang' } });
    const hung = call(own, 'POST', '/calendar/b/digest', { body: randomBytes(33), headers: {} });
    const outcome = await Promise.race([hung.then(() => 'answered', () => 'failed'), new Promise((r) => { setTimeout(r, 300, 'waiting'); })]);
    expect(outcome).toBe('waiting');
    const started = Date.now();
    await own.close();
    expect(Date.now() - started).toBeLessThan(2000);
    await expect(hung).rejects.toThrow();
  });
});

describe('fault targeting', () => {
  it('matches any id for :id and nothing else: other methods and paths answer normally', async () => {
    await setFault('GET /api/v1/file/:id/ots', '500');
    expect((await call(service, 'GET', '/api/v1/file/12/ots', { token: user.token })).status).toBe(500);
    expect((await call(service, 'GET', '/api/v1/file/abc/ots', { token: user.token })).status).toBe(500);
    expect((await call(service, 'GET', '/api/v1/file/12/certificate', { token: user.token })).status).toBe(404);
    expect((await call(service, 'DELETE', '/api/v1/file/12', { token: user.token })).status).toBe(404);
    expect((await call(service, 'POST', '/calendar/a/digest', { body: randomBytes(33) })).status).toBe(200);
  });

  it('wears off after `times` requests', async () => {
    await setFault('GET /api/v1/status', '500', 2);
    const statuses = [];
    for (let i = 0; i < 3; i += 1) statuses.push((await call(service, 'GET', '/api/v1/status')).status);
    expect(statuses).toEqual([500, 500, 200]);
  });

  it('is replaced by a new fault on the same target and removed by DELETE', async () => {
    await setFault('GET /api/v1/status', '500');
    await setFault('GET /api/v1/status', 'html');
    expect((await call(service, 'GET', '/api/v1/status')).headers.get('content-type')).toContain('text/html');
    await control(service, 'DELETE', '/fault');
    expect((await callJson(service, 'GET', '/api/v1/status')).body.status).toBe('online');
  });

  it('leaves the service\'s state alone: a faulted notarization stores nothing and costs nothing', async () => {
    const { token } = await signUp(service);
    await setFault('POST /api/v1/notarize-hash', '500', 1);
    expect((await notarizeDocument(service, token)).status).toBe(500);
    expect(await credits(service, token)).toBe(3);
    expect((await callJson(service, 'GET', '/api/v1/files', { token })).body.data).toEqual([]);
    expect((await notarizeDocument(service, token)).body.status).toBe('success');
  });

  it('still logs the faulted request', async () => {
    await setFault('POST /api/v1/verify-hash', 'close');
    await call(service, 'POST', '/api/v1/verify-hash', { json: { hash: 'a'.repeat(64) } }).catch(() => {});
    const requests = await controls(service).requests();
    expect(requests.at(-1)).toMatchObject({ method: 'POST', path: '/api/v1/verify-hash', json_keys: ['hash'] });
  });

  it.each([
    ['a target without method', { target: '/api/v1/login', mode: '500' }],
    ['an unknown method', { target: 'FETCH /api/v1/login', mode: '500' }],
    ['a relative path', { target: 'POST api/v1/login', mode: '500' }],
    ['a path with a query', { target: 'POST /api/v1/login?x=1', mode: '500' }],
    ['an unknown mode', { target: 'POST /api/v1/login', mode: '404' }],
    ['times 0', { target: 'POST /api/v1/login', mode: '500', times: 0 }],
    ['times as text', { target: 'POST /api/v1/login', mode: '500', times: '2' }],
    ['json without the json mode', { target: 'POST /api/v1/login', mode: '500', json: {} }],
    ['the json mode without json', { target: 'POST /api/v1/login', mode: 'json' }],
    ['the error mode without a message', { target: 'POST /api/v1/login', mode: 'error', status: 500 }],
    ['the error mode with an empty message', { target: 'POST /api/v1/login', mode: 'error', status: 500, message: '' }],
    ['the error mode without a status', { target: 'POST /api/v1/login', mode: 'error', message: 'no' }],
    ['the error mode with a success status', { target: 'POST /api/v1/login', mode: 'error', status: 200, message: 'no' }],
    ['a message with another mode', { target: 'POST /api/v1/login', mode: '500', message: 'no' }],
  ])('refuses %s', async (_, body) => {
    const answer = await control(service, 'POST', '/fault', body);
    expect(answer).toMatchObject({ status: 400, body: { status: 'error', message: expect.any(String) } });
    expect((await call(service, 'POST', '/api/v1/login', { json: {} })).status).toBe(400);
  });
});
