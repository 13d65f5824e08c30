// Shared helpers for the stand-in's tests: a fresh in-memory service per file,
// plain fetch calls shaped like the client's.
import { createHash, randomUUID } from 'node:crypto';
import { createRequire } from 'node:module';
import { startDevService } from '../../dev-service/server.js';
import { standInControls } from '../stand-in-controls.js';

export const APP_ORIGIN = 'quorvane://localhost';
export const ISO_UTC_WITHOUT_ZONE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$/;

export const startService = () => startDevService({ port: 0, db: ':memory:' });

export function loadOpenTimestamps() {
  return createRequire(import.meta.url)('opentimestamps');
}

export async function call(service, method, path, { json, token, headers = {}, body, redirect } = {}) {
  const allHeaders = { ...headers };
  if (json !== undefined) allHeaders['Content-Type'] = 'application/json';
  if (token) allHeaders.Authorization = `Bearer ${token}`;
  return fetch(`${service.url}${path}`, {
    method, headers: allHeaders, body: json !== undefined ? JSON.stringify(json) : body, redirect,
  });
}

export async function callJson(service, method, path, options) {
  const response = await call(service, method, path, options);
  return { status: response.status, headers: response.headers, body: await response.json() };
}

export async function signUp(service, { email = `user-${randomUUID()}@studio.it`, password = 'segreta123', nome = 'Studio Rossi' } = {}) {
  const { status, body } = await callJson(service, 'POST', '/api/v1/register', { json: { email, password, nome } });
  if (status !== 201 || !body.auth_token) throw new Error(`registration failed: ${JSON.stringify(body)}`);
  return { token: body.auth_token, email, password };
}

export async function credits(service, token) {
  return (await callJson(service, 'GET', '/api/v1/user/credits', { token })).body.credits;
}

/** One raw call of a development control, for the tests of the controls' own answers. */
export async function control(service, method, path, json) {
  return callJson(service, method, `/__dev${path}`, { json });
}

/** The shared client of the controls, for tests that only use them. */
export const controls = (service) => standInControls(service.url);

export async function notarizeHash(service, token, overrides = {}) {
  const json = { hash: 'ab'.repeat(32), filename: 'nota.txt', method: 'OTS', client_code: 'CL-7', notarize: true, ...overrides };
  return callJson(service, 'POST', '/api/v1/notarize-hash', { token, json });
}

/** Notarizes a document as the client does: by its fingerprint, under its name. */
export async function notarizeDocument(service, token, { name = 'atto.pdf', content = 'contenuto' } = {}) {
  const hash = createHash('sha256').update(content).digest('hex');
  return notarizeHash(service, token, { hash, filename: name });
}

// An account topped up through a paid order of the "Studio" package (100 credits).
export async function signUpWithCredits(service) {
  const account = await signUp(service);
  const order = await callJson(service, 'POST', '/api/v1/create-order', { token: account.token, json: { package_id: 4 } });
  await controls(service).setOrderStatus(order.body.data.order_id, 'paid');
  return account;
}
