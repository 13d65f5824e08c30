// The bounded fetch against the stand-in's fault switches: a whole answer comes back readable,
// a peer that stays silent or answers without end fails the request on time.
import { describe, it, expect, beforeAll, afterAll, beforeEach } from 'vitest';
import { fetchBounded, RequestTimeoutError, AnswerTooLargeError } from '../../frontend/src/services/http.js';
import { startStandIn } from './stand-in.js';

let standIn;
beforeAll(async () => { standIn = await startStandIn(); });
afterAll(() => standIn.close());
beforeEach(() => standIn.reset());

const ROOMY = { deadlineMs: 2000, maxBytes: 1024 * 1024 };

describe('fetchBounded', () => {
  it('gives the whole answer as JSON, text and a typed blob', async () => {
    const answer = await fetchBounded(`${standIn.apiUrl}/status`, ROOMY);
    expect([answer.ok, answer.status, answer.mediaType]).toEqual([true, 200, 'application/json']);
    expect(answer.json()).toMatchObject({ status: 'online' });
    expect(JSON.parse(answer.text())).toEqual(answer.json());
    expect(answer.blob().type).toContain('application/json');
  });

  it('passes method, headers and body on to the peer', async () => {
    const answer = await fetchBounded(`${standIn.apiUrl}/verify-hash`, {
      ...ROOMY, method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ hash: 'a'.repeat(64) }),
    });
    expect(answer.json()).toMatchObject({ status: 'success', data: { found: false } });
  });

  it.each([
    ['no answer at all', 'hang', 300, RequestTimeoutError, /^Nessuna risposta dal server entro 1 secondo\.$/],
    ['an answer without end', 'oversized', 5000, AnswerTooLargeError, /troppo grande/],
  ])('fails on %s, soon', async (_name, mode, deadlineMs, kind, text) => {
    await standIn.fault('GET /api/v1/status', mode);
    const started = Date.now();
    const failure = fetchBounded(`${standIn.apiUrl}/status`, { deadlineMs, maxBytes: 1024 * 1024 });
    await expect(failure).rejects.toBeInstanceOf(kind);
    await expect(failure).rejects.toThrow(text);
    expect(Date.now() - started).toBeLessThan(deadlineMs + 1000);
  });

  it('refuses an answer whose declared length is over the bound', async () => {
    const failure = fetchBounded(`${standIn.apiUrl}/credit-packages`, { deadlineMs: 2000, maxBytes: 16 });
    await expect(failure).rejects.toMatchObject({ name: 'AnswerTooLargeError', maxBytes: 16 });
  });

  it('leaves a dropped connection to fetch\'s own error', async () => {
    await standIn.fault('GET /api/v1/status', 'close');
    await expect(fetchBounded(`${standIn.apiUrl}/status`, ROOMY)).rejects.toBeInstanceOf(TypeError);
  });
});
