import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  ISO_UTC_WITHOUT_ZONE, call, callJson, control, controls, credits, notarizeDocument, notarizeHash, signUp, startService,
} from './service-fixture.js';

let service;
beforeAll(async () => { service = await startService(); });
afterAll(() => service.close());

const sha256 = (content) => createHash('sha256').update(content).digest('hex');
// What the client counts as success on these routes.
const isClientSuccess = ({ status, body }) => status >= 200 && status < 300 && body.status === 'success';

describe('status', () => {
  it('answers "online" to a plain GET', async () => {
    const answer = await callJson(service, 'GET', '/api/v1/status');
    expect(answer.status).toBe(200);
    expect(answer.body.status).toBe('online');
  });
});

describe('registration and sign-in', () => {
  it('opens an account with 3 credits and a working token', async () => {
    const answer = await callJson(service, 'POST', '/api/v1/register', {
      json: { email: 'Avv.Bianchi@Studio.it', password: 'segreta123', nome: 'Studio Bianchi' },
    });
    expect(isClientSuccess(answer)).toBe(true);
    expect(answer.body.auth_token).toMatch(/^[0-9a-f]{64}$/);
    expect(answer.body.credits).toBe(3);
    expect(await credits(service, answer.body.auth_token)).toBe(3);
  });

  it('signs in with the e-mail in any letter case and gives a new token', async () => {
    const { email, password, token } = await signUp(service);
    const answer = await callJson(service, 'POST', '/api/v1/login', { json: { email: email.toUpperCase(), password } });
    expect(isClientSuccess(answer)).toBe(true);
    expect(answer.body.auth_token).not.toBe(token);
    expect(await credits(service, answer.body.auth_token)).toBe(3);
  });

  it.each([
    ['an e-mail already registered', (email) => ({ json: { email, password: 'segreta123', nome: '' } }), 409],
    ['an e-mail without domain', () => ({ json: { email: 'mario@', password: 'segreta123', nome: '' } }), 400],
    ['a password of 5 characters', () => ({ json: { email: 'new1@studio.it', password: '12345', nome: '' } }), 400],
    ['a name that is not text', () => ({ json: { email: 'new2@studio.it', password: 'segreta123', nome: 7 } }), 400],
    ['a JSON array', () => ({ json: [] }), 400],
    ['JSON sent as text/plain', () => ({ body: '{"email":"new3@studio.it","password":"segreta123"}', headers: { 'Content-Type': 'text/plain' } }), 400],
  ])('refuses registration with %s, with an Italian message', async (_, request, status) => {
    const { email } = await signUp(service);
    const answer = await callJson(service, 'POST', '/api/v1/register', request(email.toUpperCase()));
    expect(answer.status).toBe(status);
    expect(answer.body.status).toBe('error');
    expect(answer.body.auth_token).toBeUndefined();
    expect(answer.body.message).toMatch(/email|password|nome|JSON/i);
  });

  it.each([
    ['a wrong password', (email) => ({ email, password: 'sbagliata' })],
    ['an unknown e-mail', () => ({ email: 'nessuno@studio.it', password: 'segreta123' })],
  ])('refuses sign-in with %s and gives no token', async (_, body) => {
    const { email } = await signUp(service);
    const answer = await callJson(service, 'POST', '/api/v1/login', { json: body(email) });
    expect(answer).toMatchObject({ status: 401, body: { status: 'error', message: 'Email o password non corretti.' } });
    expect(answer.body.auth_token).toBeUndefined();
  });
});

describe('bearer routes', () => {
  const routes = [
    ['GET', '/api/v1/user/credits'], ['POST', '/api/v1/notarize-hash'],
    ['GET', '/api/v1/files'], ['DELETE', '/api/v1/file/1'], ['GET', '/api/v1/file/1/ots'],
    ['GET', '/api/v1/file/1/certificate'], ['POST', '/api/v1/create-order'], ['GET', '/api/v1/order/1/status'],
  ];
  it.each(routes)('%s %s answers 401 with an Italian message without a token or with a wrong one', async (method, path) => {
    const missing = await callJson(service, method, path);
    const wrong = await callJson(service, method, path, { token: 'f'.repeat(64) });
    expect(missing).toMatchObject({ status: 401, body: { status: 'error', message: expect.stringContaining('accesso') } });
    expect(wrong).toMatchObject({ status: 401, body: { status: 'error', message: expect.stringContaining('Sessione non valida') } });
  });
});

describe('notarization by fingerprint', () => {
  it('registers the fingerprint in lower case with its client code', async () => {
    const { token } = await signUp(service);
    const answer = await notarizeHash(service, token, { hash: 'AB'.repeat(32), client_code: 'PRATICA-12' });
    expect(isClientSuccess(answer)).toBe(true);
    const [record] = (await callJson(service, 'GET', '/api/v1/files', { token })).body.data;
    expect(record).toMatchObject({ id: answer.body.data.file_id, hash: 'ab'.repeat(32), client_code: 'PRATICA-12', filename: 'nota.txt' });
  });

  it.each([
    ['63 digits', { hash: 'a'.repeat(63) }],
    ['a non-hexadecimal digit', { hash: `${'a'.repeat(63)}g` }],
    ['notarize as text', { notarize: 'true' }],
    ['an empty file name', { filename: '' }],
    ['a file name with a line break', { filename: 'a\nb.txt' }],
    ['a client code that is not text', { client_code: 12 }],
  ])('refuses a body with %s and keeps the credit', async (_, overrides) => {
    const { token } = await signUp(service);
    const answer = await notarizeHash(service, token, overrides);
    expect(answer.status).toBe(400);
    expect(answer.body.status).toBe('error');
    expect(answer.body.message).toBeTruthy();
    expect(await credits(service, token)).toBe(3);
  });
  it.each([
    'contratto "finale" è.pdf',
    'copia\\bozza; name=x.txt',
    '公证 документ ελληνικά.docx',
    'spazi  doppi .pdf',
  ])('keeps the file name %s as sent', async (name) => {
    const { token } = await signUp(service);
    const answer = await notarizeDocument(service, token, { name });
    expect(answer.body.data.filename).toBe(name);
  });

  it('takes one credit per notarization and refuses the fourth with an Italian message', async () => {
    const { token } = await signUp(service);
    const balances = [];
    for (const name of ['a.txt', 'b.txt', 'c.txt']) {
      expect(isClientSuccess(await notarizeDocument(service, token, { name, content: name }))).toBe(true);
      balances.push(await credits(service, token));
    }
    expect(balances).toEqual([2, 1, 0]);
    const refused = await notarizeDocument(service, token, { name: 'd.txt' });
    expect(refused.status).toBe(402);
    expect(refused.body).toMatchObject({ status: 'error', message: expect.stringContaining('Crediti esauriti') });
    expect((await callJson(service, 'GET', '/api/v1/files', { token })).body.data).toHaveLength(3);
  });

  it.each([
    ['the method OP_RETURN', { method: 'OP_RETURN' }, 403, 'op_return_disabled'],
    ['an unknown method', { method: 'MD5' }, 400, 'Metodo'],
  ])('refuses %s and keeps the credit', async (_, overrides, status, text) => {
    const { token } = await signUp(service);
    const answer = await notarizeHash(service, token, overrides);
    expect(answer).toMatchObject({ status, body: { status: 'error', message: expect.stringContaining(text) } });
    expect(await credits(service, token)).toBe(3);
  });
});

describe('archive list and removal', () => {
  it('lists only the user\'s own records, newest first, with UTC times without a zone', async () => {
    const first = await signUp(service);
    const second = await signUp(service);
    const older = await notarizeDocument(service, first.token, { name: 'vecchio.txt', content: '1' });
    const newer = await notarizeDocument(service, first.token, { name: 'nuovo.txt', content: '2' });
    await notarizeDocument(service, second.token, { name: 'altro.txt' });
    const { body } = await callJson(service, 'GET', '/api/v1/files', { token: first.token });
    expect(body.data.map((r) => r.id)).toEqual([newer.body.data.file_id, older.body.data.file_id]);
    for (const record of body.data) {
      expect(record.uploaded_at).toMatch(ISO_UTC_WITHOUT_ZONE);
      expect(Math.abs(Date.parse(`${record.uploaded_at}Z`) - Date.now())).toBeLessThan(60000);
      expect(record.status).toBe('pending');
    }
  });

  it('removes a record of the owner only, answering with the envelope', async () => {
    const owner = await signUp(service);
    const stranger = await signUp(service);
    const id = (await notarizeDocument(service, owner.token)).body.data.file_id;
    const foreign = await callJson(service, 'DELETE', `/api/v1/file/${id}`, { token: stranger.token });
    expect(foreign).toMatchObject({ status: 404, body: { status: 'error' } });
    const removed = await callJson(service, 'DELETE', `/api/v1/file/${id}`, { token: owner.token });
    expect(removed).toMatchObject({ status: 200, body: { status: 'success', message: expect.any(String) } });
    expect((await callJson(service, 'GET', '/api/v1/files', { token: owner.token })).body.data).toEqual([]);
    expect((await callJson(service, 'DELETE', `/api/v1/file/${id}`, { token: owner.token })).status).toBe(404);
  });
});

describe('verification', () => {
  it('tells unknown, registered and anchored fingerprints apart without a token', async () => {
    const { token } = await signUp(service);
    const content = `verifica-${Date.now()}`;
    const verify = async () => callJson(service, 'POST', '/api/v1/verify-hash', { json: { hash: sha256(content).toUpperCase() } });
    expect((await verify()).body).toEqual({ status: 'success', data: { found: false, uploaded_at: null, anchored: false } });
    const id = (await notarizeDocument(service, token, { content })).body.data.file_id;
    const registered = await verify();
    expect(isClientSuccess(registered)).toBe(true);
    expect(registered.body.data).toMatchObject({ found: true, anchored: false, uploaded_at: expect.stringMatching(ISO_UTC_WITHOUT_ZONE) });
    await control(service, 'POST', `/files/${id}/anchor`);
    expect((await verify()).body.data).toMatchObject({ found: true, anchored: true });
  });

  it('refuses a malformed fingerprint', async () => {
    const answer = await callJson(service, 'POST', '/api/v1/verify-hash', { json: { hash: 'xyz' } });
    expect(answer).toMatchObject({ status: 400, body: { status: 'error', message: expect.stringContaining('SHA-256') } });
  });
});

describe('request size', () => {
  it('answers a JSON body over 1 MiB with 413 and an Italian envelope, and logs the request', async () => {
    const answer = await callJson(service, 'POST', '/api/v1/login', { json: { email: 'x'.repeat(1100000), password: 'p' } });
    expect(answer).toMatchObject({ status: 413, body: { status: 'error', message: expect.stringContaining('troppo grande') } });
    const requests = await controls(service).requests();
    expect(requests.at(-1)).toMatchObject({ path: '/api/v1/login', body_length: null });
  });
});

describe('unknown addresses', () => {
  it.each([
    ['GET', '/api/v1/nothing', 404],
    ['PUT', '/api/v1/files', 405],
    ['GET', '/api/v1/file/%E0%A4%A/ots', 404],
  ])('%s %s answers %i with an Italian envelope', async (method, path, status) => {
    const response = await call(service, method, path);
    expect(response.status).toBe(status);
    expect(await response.json()).toMatchObject({ status: 'error', message: expect.any(String) });
    expect((await callJson(service, 'GET', '/api/v1/status')).body.status).toBe('online');
  });
});
