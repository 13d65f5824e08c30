// The credit store methods of ServiceApi against the stand-in: current routes,
// their silent fallbacks to the built-in packages and the legacy invoice routes.
import { describe, it, expect, beforeAll, afterAll, beforeEach } from 'vitest';
import { ServiceApi } from '../../frontend/src/services/service-api.js';
import { BUILT_IN_PACKAGES, invoiceAmountSats, satoshiEstimate } from '../../frontend/src/services/credit-store.js';

const BUILT_IN = [
  { id: 1, name: 'Mini', credits_amount: 3, price_euro: 1.5, description: '3 Notarizzazioni (0,50€ / file)' },
  { id: 2, name: 'Standard', credits_amount: 10, price_euro: 4.5, description: '10 Notarizzazioni (0,45€ / file)' },
  { id: 3, name: 'Pro', credits_amount: 25, price_euro: 25, description: '25 Notarizzazioni (1,00€ / file)' },
];
import { startStandIn, MESSAGES } from './stand-in.js';

const ORDER_FAILED = "Impossibile generare l'invoice Lightning";
const CHECK_FAILED = 'Errore durante la verifica del pagamento';

let standIn;
beforeAll(async () => { standIn = await startStandIn(); });
afterAll(() => standIn.close());
beforeEach(() => standIn.reset());

async function signedInApi() {
  const api = new ServiceApi(standIn.apiUrl);
  await api.register('cassa@example.it', 'segreta-123');
  return api;
}

describe('invoice amount of a BOLT11 request', () => {
  it.each([
    ['lnbc2500u1pvjluezsp5zyg3zyg3', 250000],
    ['lnbc20m1pvjluezpp5qqqsyqcyq5', 2000000],
    ['lnbc10n1pjq8zqqpp5', 1],
    ['lnbc25n1pjq8zqqpp5', 3],
    ['lnbc15n1p', 2],
    ['lnbc14n1p', 1],
    ['lnbc5000p1p', 1],
    ['lnbc4999p1p', 0],
    ['lnbc150p1p', 0],
    ['LNBC2500U1PVJLUEZ', 250000],
    ['lnbc1pvjluezpp5qqqsyqcyq5rqwzqfqqqsyqcyq5', 0],
    ['lntb2500u1p', 0],
    ['', 0],
  ])('%s → %i satoshis', (bolt11, sats) => {
    expect(invoiceAmountSats(bolt11)).toBe(sats);
  });

  it.each([[1.5, 2550], [4.5, 7650], [25, 42500]])('the estimate for %f € is %i satoshis', (euro, sats) => {
    expect(satoshiEstimate(euro)).toBe(sats);
  });
});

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

  it('hands out copies, so a caller cannot change the built-in table', async () => {
    const api = await signedInApi();
    await standIn.fault('GET /api/v1/credit-packages', '500');
    const [first] = await api.getCreditPackages();
    first.price_euro = 0;
    expect(BUILT_IN_PACKAGES[0].price_euro).toBe(1.5);
  });
});

describe('createCreditOrder', () => {
  it('returns the order of the current route', async () => {
    const order = await (await signedInApi()).createCreditOrder(2);
    expect(order).toMatchObject({ credits_amount: 10, amount_fiat: 4.5, bolt11: expect.stringMatching(/^lnbc/) });
    expect(await standIn.requestsTo('POST /api/genera_invoice')).toEqual([]);
  });

  it.each(['500', 'html', 'close'])('falls back to the legacy invoice when /create-order answers %s', async (mode) => {
    const api = await signedInApi();
    await standIn.fault('POST /api/v1/create-order', mode);
    const order = await api.createCreditOrder(2);
    // The stand-in prices invoices at 1600 sat/€, so the invoice amount (7200) differs from the estimate (7650).
    expect(order).toMatchObject({ amount_sats: 7200, amount_fiat: 4.5, credits_amount: 10 });
    expect(order.amount_sats).toBe(invoiceAmountSats(order.bolt11));
    expect(order.order_id).toBeDefined();
    const [legacy] = await standIn.requestsTo('POST /api/genera_invoice');
    expect(legacy.json_keys).toEqual(['package_id', 'amount_fiat']);
    expect(legacy.headers).toMatchObject({ authorization: null, content_type: 'application/json' });
  });

  it('prices the legacy invoice from the built-in table when the service offers no packages', async () => {
    const api = await signedInApi();
    await standIn.fault('POST /api/v1/create-order', '500');
    await standIn.fault('GET /api/v1/credit-packages', 'close');
    // The stand-in refuses an amount that is not the package's price, so success shows 4.5 was sent.
    expect(await api.createCreditOrder(2)).toMatchObject({ amount_fiat: 4.5, credits_amount: 10 });
  });

  it('sends the requested id with the first package price when the id is in no list', async () => {
    const api = await signedInApi();
    await standIn.fault('POST /api/v1/create-order', '500');
    await expect(api.createCreditOrder(99)).rejects.toHaveProperty('message', MESSAGES.packageInvalid);
    const [legacy] = await standIn.requestsTo('POST /api/genera_invoice');
    expect(legacy.json_keys).toEqual(['package_id', 'amount_fiat']);
  });

  it.each([
    ['HTTP 500 without error text', '500', { message: ORDER_FAILED }],
    ['an HTML page', 'html', SyntaxError],
    ['a closed connection', 'close', TypeError],
  ])('fails when the legacy route answers %s', async (_name, mode, expected) => {
    const api = await signedInApi();
    await standIn.fault('POST /api/v1/create-order', '500');
    await standIn.fault('POST /api/genera_invoice', mode);
    const failure = api.createCreditOrder(1);
    if (typeof expected === 'function') await expect(failure).rejects.toBeInstanceOf(expected);
    else await expect(failure).rejects.toMatchObject(expected);
  });
});

describe('checkOrderStatus', () => {
  it('returns the whole answer of the current route', async () => {
    const api = await signedInApi();
    const order = await api.createCreditOrder(1);
    await standIn.settleOrder(order.order_id, 'paid');
    expect(await api.checkOrderStatus(order.order_id)).toMatchObject({ status: 'success', payment_status: 'paid', credits: 6 });
    expect(await standIn.requestsTo('POST /api/check_invoice')).toEqual([]);
  });

  it.each([
    ['pending', null, { payment_status: 'pending', credits: 0 }],
    ['paid', 'paid', { payment_status: 'paid', credits: 6 }],
    ['expired', 'expired', { payment_status: 'pending', credits: 0 }],
  ])('a %s invoice checked on the legacy route', async (_name, settle, expected) => {
    const api = await signedInApi();
    const order = await api.createCreditOrder(1);
    if (settle) await standIn.settleOrder(order.order_id, settle);
    await standIn.fault('GET /api/v1/order/:id/status', '500');
    // A paid check reports the balance after payment: 3 to start with, 3 from the "Mini" order.
    expect(await api.checkOrderStatus(order.order_id)).toEqual({ status: 'success', ...expected });
    const [legacy] = await standIn.requestsTo('POST /api/check_invoice');
    expect(legacy.json_keys).toEqual(['invoice_id']);
  });

  it('reports a paid legacy invoice with 0 credits when the balance cannot be fetched', async () => {
    const api = await signedInApi();
    const order = await api.createCreditOrder(1);
    await standIn.settleOrder(order.order_id, 'paid');
    await standIn.fault('GET /api/v1/order/:id/status', 'close');
    await standIn.fault('GET /api/v1/user/credits', '500');
    expect(await api.checkOrderStatus(order.order_id)).toEqual({ status: 'success', payment_status: 'paid', credits: 0 });
  });

  it.each([
    ['an unknown order (service error text)', null, { message: MESSAGES.orderNotFound }],
    ['HTTP 500 without error text', '500', { message: CHECK_FAILED }],
    ['a body that is not JSON', 'not-json', SyntaxError],
    ['a closed connection', 'close', TypeError],
  ])('fails on the legacy route for %s', async (_name, mode, expected) => {
    const api = await signedInApi();
    await standIn.fault('GET /api/v1/order/:id/status', '500');
    if (mode) await standIn.fault('POST /api/check_invoice', mode);
    const failure = api.checkOrderStatus(4242);
    if (typeof expected === 'function') await expect(failure).rejects.toBeInstanceOf(expected);
    else await expect(failure).rejects.toMatchObject(expected);
  });
});
