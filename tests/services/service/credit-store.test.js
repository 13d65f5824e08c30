// The credit store methods of ServiceApi against the stand-in: orders and their
// status only through the signed-in routes (never the legacy invoice routes,
// whose invoices credit nobody), the package list with its built-in fallback,
// and answers of an unexpected shape as failures.
import { describe, it, expect, beforeAll, afterAll, beforeEach, afterEach, vi } from 'vitest';
import { ServiceApi } from '../../../frontend/src/services/service/service-api.js';
import { startStandIn } from '../stand-in.js';

const BUILT_IN = [
  { id: 1, name: 'Mini', credits_amount: 3, price_euro: 1.5, description: '3 Notarizzazioni (0,50€ / file)' },
  { id: 2, name: 'Standard', credits_amount: 10, price_euro: 4.5, description: '10 Notarizzazioni (0,45€ / file)' },
  { id: 3, name: 'Pro', credits_amount: 25, price_euro: 25, description: '25 Notarizzazioni (1,00€ / file)' },
];
const ORDER_FAILED = "Impossibile generare l'invoice Lightning";
const CHECK_FAILED = 'Errore durante la verifica del pagamento';
const LEGACY_PATHS = ['/api/genera_invoice', '/api/check_invoice'];

let standIn;
beforeAll(async () => { standIn = await startStandIn(); });
afterAll(() => standIn.close());
beforeEach(() => standIn.reset());
afterEach(() => vi.unstubAllGlobals());

async function signedInApi() {
  const api = new ServiceApi(standIn.apiUrl);
  await api.register('cassa@example.it', 'segreta-123');
  return api;
}

async function legacyRequests() {
  return (await standIn.requests()).filter((entry) => LEGACY_PATHS.includes(entry.path));
}

// Ways a request can fail, each arranged on a signed-in client for one route;
// an answer's HTTP status rides on the failure.
const FAILURES = {
  '500 without message': { mode: '500', message: 'fallback', status: 500 },
  '500 with the service message': { mode: '500-message', message: 'Errore simulato dal servizio di sviluppo.', status: 500 },
  'an HTML page with status 200': { mode: 'html', status: 200 },
  'a closed connection': { mode: 'close', type: TypeError },
  'an expired session (401)': { expire: true, message: "Sessione non valida o scaduta: effettua di nuovo l'accesso.", status: 401 },
};

async function arrangeFailure(api, target, failure) {
  if (failure.expire) api.token = 'sessione-scaduta';
  else await standIn.fault(target, failure.mode);
}

async function expectFailure(promise, failure, fallback) {
  const error = await promise.then(() => null, (rejection) => rejection);
  expect(error).toBeInstanceOf(failure.type ?? Error);
  if (failure.message) expect(error.message).toBe(failure.message === 'fallback' ? fallback : failure.message);
  expect(error.status).toBe(failure.status);
}

/** Makes the client's next answers this JSON body, whatever the route. */
function serviceAnswers(body) {
  const real = globalThis.fetch;
  vi.stubGlobal('fetch', (url, init) => (String(url).startsWith(standIn.url)
    ? Promise.resolve(new Response(JSON.stringify(body), { headers: { 'Content-Type': 'application/json' } }))
    : real(url, init)));
}

describe('getCreditPackages', () => {
  it('returns the service packages', async () => {
    const packages = await (await signedInApi()).getCreditPackages();
    expect(packages.map((p) => p.name)).toEqual(['Mini', 'Standard', 'Pro', 'Studio']);
  });

  it.each(['500', '500-message', 'html', 'not-json', 'close'])('returns the built-in table when the route answers %s', async (mode) => {
    const api = await signedInApi();
    await standIn.fault('GET /api/v1/credit-packages', mode);
    expect(await api.getCreditPackages()).toEqual(BUILT_IN);
  });

  it.each([
    ['success without data', { status: 'success' }],
    ['an empty list', { status: 'success', data: [] }],
    ['a null package in the list', { status: 'success', data: [null] }],
    ['a package without its price', { status: 'success', data: [{ id: 7, name: 'Strano', credits_amount: 5 }] }],
  ])('returns the built-in table for %s', async (_name, body) => {
    const api = await signedInApi();
    serviceAnswers(body);
    expect(await api.getCreditPackages()).toEqual(BUILT_IN);
  });

  it('hands out copies, so a caller cannot change the built-in table', async () => {
    const api = await signedInApi();
    await standIn.fault('GET /api/v1/credit-packages', '500');
    const [first] = await api.getCreditPackages();
    first.price_euro = 0;
    expect(await api.getCreditPackages()).toEqual(BUILT_IN);
  });
});

describe('createCreditOrder', () => {
  it('returns the order of the signed-in route', async () => {
    const order = await (await signedInApi()).createCreditOrder(2);
    expect(order).toMatchObject({ credits_amount: 10, amount_fiat: 4.5, bolt11: expect.stringMatching(/^lnbc/) });
    const [request] = await standIn.requestsTo('POST /api/v1/create-order');
    expect(request).toMatchObject({ json_keys: ['package_id'], authorization_valid: true });
  });

  it.each(Object.entries(FAILURES))('a failed order (%s) fails and asks no legacy route', async (_name, failure) => {
    const api = await signedInApi();
    await arrangeFailure(api, 'POST /api/v1/create-order', failure);
    await expectFailure(api.createCreditOrder(2), failure, ORDER_FAILED);
    expect(await standIn.requestsTo('POST /api/v1/create-order')).toHaveLength(1);
    expect(await legacyRequests()).toEqual([]);
  });

  it('an unknown package fails with the service message', async () => {
    await expect((await signedInApi()).createCreditOrder(99)).rejects.toHaveProperty('message', 'Pacchetto crediti inesistente.');
    expect(await legacyRequests()).toEqual([]);
  });

  const ORDER = { order_id: 5, bolt11: 'lnbc7200n1pexample', amount_sats: 7200, amount_fiat: 4.5, credits_amount: 10 };
  it.each([
    ['success without data', { status: 'success' }],
    ['success with a message and no data', { status: 'success', message: 'Ordine creato' }],
    ['data null', { status: 'success', data: null }],
    ['no bolt11', { status: 'success', data: { ...ORDER, bolt11: undefined } }],
    ['an empty bolt11', { status: 'success', data: { ...ORDER, bolt11: '' } }],
    ['a bolt11 that is no invoice', { status: 'success', data: { ...ORDER, bolt11: '<html>' } }],
    ['no order id', { status: 'success', data: { ...ORDER, order_id: null } }],
    ['an amount as text', { status: 'success', data: { ...ORDER, amount_sats: '7200' } }],
    ['no credits', { status: 'success', data: { ...ORDER, credits_amount: undefined } }],
  ])('an answer of %s fails with the order failure text', async (_name, body) => {
    const api = await signedInApi();
    serviceAnswers(body);
    await expect(api.createCreditOrder(2)).rejects.toHaveProperty('message', ORDER_FAILED);
  });
});

describe('checkOrderStatus', () => {
  it.each([
    ['pending', null, { payment_status: 'pending', credits: 3 }],
    ['paid', 'paid', { payment_status: 'paid', credits: 6 }],
    ['expired', 'expired', { payment_status: 'expired', credits: 3 }],
  ])('a %s order of this account, as the signed-in route says', async (_name, settle, expected) => {
    const api = await signedInApi();
    const order = await api.createCreditOrder(1);
    if (settle) await standIn.setOrderStatus(order.order_id, settle);
    expect(await api.checkOrderStatus(order.order_id)).toMatchObject({ status: 'success', ...expected });
    expect(await legacyRequests()).toEqual([]);
  });

  it.each(Object.entries(FAILURES))('a failed check (%s) fails and asks no legacy route', async (_name, failure) => {
    const api = await signedInApi();
    const order = await api.createCreditOrder(1);
    await standIn.setOrderStatus(order.order_id, 'paid');
    await arrangeFailure(api, 'GET /api/v1/order/:id/status', failure);
    await expectFailure(api.checkOrderStatus(order.order_id), failure, CHECK_FAILED);
    expect(await legacyRequests()).toEqual([]);
  });

  it('a paid invoice of the legacy route is no order of this account', async () => {
    const api = await signedInApi();
    const legacy = await fetch(`${standIn.url}/api/genera_invoice`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ package_id: 1, amount_fiat: 1.5 }),
    }).then((response) => response.json());
    await standIn.setOrderStatus(legacy.invoice_id, 'paid');
    await expect(api.checkOrderStatus(legacy.invoice_id)).rejects.toHaveProperty('message', 'Ordine non trovato.');
    expect(await standIn.requestsTo('POST /api/check_invoice')).toEqual([]);
  });

  it.each([
    ['success without a payment status', { status: 'success' }],
    ['"paid" without a balance', { status: 'success', payment_status: 'paid' }],
    ['"paid" with the balance as text', { status: 'success', payment_status: 'paid', credits: '13' }],
  ])('an answer of %s fails with the check failure text', async (_name, body) => {
    const api = await signedInApi();
    serviceAnswers(body);
    await expect(api.checkOrderStatus(1)).rejects.toHaveProperty('message', CHECK_FAILED);
  });
});
