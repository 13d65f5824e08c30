import { describe, it, expect, beforeAll, afterAll, beforeEach, afterEach, vi } from 'vitest';
import { ServiceApi } from '../../../frontend/src/services/service/service-api.js';
import { fakeHost, fakePageStorage, captureConsole } from '../fakes.js';
import { startStandIn } from '../stand-in.js';

const KEY = 'qv_auth_token';
let pageStorage;
let consoleLines;

function withPage({ host = null, page = {} } = {}) {
  pageStorage = fakePageStorage(page);
  vi.stubGlobal('localStorage', pageStorage);
  vi.stubGlobal('qvHost', host ?? undefined);
}

// The client of a page inside the host, which keeps the session in its protected store.
const apiInHost = (baseUrl) => new ServiceApi(baseUrl, { inHost: true });

beforeEach(() => { consoleLines = captureConsole(); });
afterEach(() => {
  expect(pageStorage.setItem).not.toHaveBeenCalled();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('start-up token loading inside the host', () => {
  it.each([
    // protected store, page storage → held, protected store after
    [{}, { [KEY]: 'from-page' }, 'from-page', 'from-page'],
    [{ [KEY]: 'protected' }, { [KEY]: 'from-page' }, 'protected', 'protected'],
    [{ [KEY]: 'protected' }, {}, 'protected', 'protected'],
    [{ [KEY]: '' }, {}, null, ''],
    [{}, { [KEY]: '' }, null, undefined],
    [{}, {}, null, undefined],
  ])('protected %j, page %j → holds %j, stores %j, page key gone', async (stored, page, held, after) => {
    const host = fakeHost({ entries: stored });
    withPage({ host, page });
    const api = apiInHost('http://127.0.0.1:9/api/v1');
    await api.ready;
    expect(api.token).toBe(held);
    expect(host.store.get(KEY)).toBe(after);
    expect(pageStorage.map.has(KEY)).toBe(false);
  });

  const ACCOUNT = { name: 'Studio Bianchi', email: 'studio@example.it' };
  it.each([
    ['a bare token, as earlier versions stored it', 'tok-1', 'tok-1', null],
    ['a token with its account', JSON.stringify({ token: 'tok-2', account: ACCOUNT }), 'tok-2', ACCOUNT],
    ['a token with an account of the wrong shape', JSON.stringify({ token: 'tok-3', account: { name: 7 } }), 'tok-3', null],
    ['a text that only starts like one', '{tok-4', '{tok-4', null],
  ])('takes up %s', async (_name, stored, token, account) => {
    withPage({ host: fakeHost({ entries: { [KEY]: stored } }) });
    const api = apiInHost('http://127.0.0.1:9/api/v1');
    await api.ready;
    expect([api.token, api.account]).toEqual([token, account]);
  });

  it('writes a taken-over token to the protected store before removing it from the page', async () => {
    const host = fakeHost();
    withPage({ host, page: { [KEY]: 'from-page' } });
    let storedWhenRemoved;
    pageStorage.removeItem.mockImplementation((key) => { storedWhenRemoved = host.store.get(KEY); pageStorage.map.delete(key); });
    await apiInHost().ready;
    expect(storedWhenRemoved).toBe('from-page');
  });

  it('keeps the page copy while the protected store fails, and logs no token', async () => {
    withPage({ host: fakeHost({ failing: true }), page: { [KEY]: 'secret-from-page' } });
    const api = apiInHost();
    await api.ready;
    expect(api.token).toBe('secret-from-page');
    // Removing it now would lose the session at the next start.
    expect(pageStorage.map.get(KEY)).toBe('secret-from-page');

    await api.setToken('secret-after-login');
    expect(api.token).toBe('secret-after-login');
    expect(pageStorage.map.get(KEY)).toBe('secret-from-page');
    expect(consoleLines.filter(([level]) => level === 'warn').length).toBeGreaterThan(0);
    expect(consoleLines.join('\n')).not.toMatch(/secret-/);

    // A logout ends the earlier run's session too.
    await api.setToken(null);
    expect(pageStorage.map.has(KEY)).toBe(false);
  });

  it('takes the page copy over at the next start when the store worked again', async () => {
    withPage({ host: fakeHost({ failing: true }), page: { [KEY]: 'from-page' } });
    await apiInHost().ready;
    const host = fakeHost();
    vi.stubGlobal('qvHost', host);
    const next = apiInHost();
    await next.ready;
    expect(next.token).toBe('from-page');
    expect(host.store.get(KEY)).toBe('from-page');
    expect(pageStorage.map.has(KEY)).toBe(false);
  });

  it.each([
    ['a stored token', { [KEY]: 'stale' }, {}],
    ['a page token to take over', {}, { [KEY]: 'stale' }],
  ])('keeps a token set while loading was still under way, over %s', async (_name, stored, page) => {
    const host = fakeHost({ entries: stored, latency: { credential_get: 30 } });
    withPage({ host, page });
    const api = apiInHost();
    const written = api.setToken('fresh');
    await api.ready;
    await written;
    expect(api.token).toBe('fresh');
    expect(host.store.get(KEY)).toBe('fresh');
    expect(pageStorage.map.has(KEY)).toBe(false);
  });
});

describe('setToken inside the host', () => {
  it.each([
    ['a token', 'abc', 'abc', 'abc'],
    ['an empty text', '', null, undefined],
    ['nothing', null, null, undefined],
  ])('with %s holds %j and leaves %j in the protected store', async (_name, value, held, stored) => {
    const host = fakeHost({ entries: { [KEY]: 'before' } });
    withPage({ host });
    const api = apiInHost();
    await api.ready;
    await api.setToken(value);
    expect(api.token).toBe(held);
    expect(host.store.get(KEY)).toBe(stored);
  });

  it('reaches the store in call order even when the first write is slower', async () => {
    const host = fakeHost({ delays: { credential_set: 40, credential_delete: 0 } });
    withPage({ host });
    const api = apiInHost();
    await api.ready;
    api.setToken('short-lived');
    await api.setToken(null);
    expect(host.store.has(KEY)).toBe(false);
    expect(host.calls.map(([command]) => command)).toEqual(['credential_get', 'credential_set', 'credential_delete']);
  });
});

describe('without the host (plain browser)', () => {
  it('keeps a login in memory only; a page token of an earlier run stays until logout', async () => {
    withPage({ page: { [KEY]: 'from-page' } });
    const api = new ServiceApi();
    await api.ready;
    expect(api.token).toBe('from-page');
    // No protected store holds it, so the page copy is not removed.
    expect(pageStorage.map.get(KEY)).toBe('from-page');

    await api.setToken(null);
    expect(pageStorage.map.has(KEY)).toBe(false);
    await api.setToken('after-login');
    expect(api.token).toBe('after-login');
    const next = new ServiceApi();
    await next.ready;
    expect(next.token).toBe(null);
  });

  it('works without any page storage at all', async () => {
    pageStorage = fakePageStorage();
    vi.stubGlobal('localStorage', undefined);
    const api = new ServiceApi();
    await api.ready;
    await api.setToken('t');
    expect(api.token).toBe('t');
  });
});

describe('a session across restarts of the page, against the stand-in', () => {
  let standIn;
  beforeAll(async () => { standIn = await startStandIn(); });
  afterAll(() => standIn.close());

  // The report names the firm by the account: a session taken up again names it as the login did.
  it('keeps the token of a login, with its account, only in the protected store and restores both at the next start', async () => {
    const host = fakeHost();
    withPage({ host });
    const first = apiInHost(standIn.apiUrl);
    await first.register('riavvio@example.it', 'segreta-123', 'Studio Legale Riavvio');
    await first.login('riavvio@example.it', 'segreta-123');
    expect(host.store.get(KEY)).toContain(first.token);

    const restarted = apiInHost(standIn.apiUrl);
    expect(await restarted.getUserCredits()).toBe(3);
    expect(restarted.token).toBe(first.token);
    expect(restarted.account).toEqual({ name: 'Studio Legale Riavvio', email: 'riavvio@example.it' });
    expect(consoleLines.join('\n')).not.toContain(first.token);

    await restarted.setToken(null);
    const signedOut = apiInHost(standIn.apiUrl);
    await signedOut.ready;
    expect([signedOut.token, signedOut.account]).toEqual([null, null]);
  });

  it('requests that need no session do not wait for a store that does not answer', async () => {
    const token = await new ServiceApi(standIn.apiUrl).register('bloccato@example.it', 'segreta-123').then((e) => e.auth_token);
    let answerRead;
    const host = {
      calls: [],
      invoke(command) {
        host.calls.push(command);
        if (command === 'credential_get') return new Promise((resolve) => { answerRead = () => resolve(token); });
        return Promise.resolve(null);
      },
    };
    withPage({ host });
    const api = apiInHost(standIn.apiUrl);
    let credits = null;
    const creditsRequest = api.getUserCredits().then((value) => { credits = value; });

    expect(await api.checkStatus()).toBe(true);
    expect(await api.verifyHash('0'.repeat(64))).toMatchObject({ found: false });
    await api.login('bloccato@example.it', 'segreta-123');
    await api.register('nuovo@example.it', 'segreta-123');
    expect(credits).toBe(null);
    // Only the route that needs the token waited for it; the login made meanwhile is newer.
    answerRead();
    await creditsRequest;
    expect(credits).toBe(3);
    expect(api.token).not.toBe(token);
  });

  it('a request started before loading ends still carries the stored token', async () => {
    const token = await new ServiceApi(standIn.apiUrl).register('presto@example.it', 'segreta-123').then((e) => e.auth_token);
    withPage({ host: fakeHost({ entries: { [KEY]: token }, delays: { credential_get: 50 } }) });
    expect(await apiInHost(standIn.apiUrl).getUserCredits()).toBe(3);
  });
});
