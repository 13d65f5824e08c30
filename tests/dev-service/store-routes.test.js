import { createRequire } from 'node:module';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { callJson, control, credits, signUp, startService, notarizeDocument } from './service-fixture.js';

const { bech32 } = createRequire(import.meta.url)('bech32');

let service;
beforeAll(async () => { service = await startService(); });
afterAll(() => service.close());

// How the client reads an invoice amount: "lnbc" + digits + multiplier.
const SATS_PER_UNIT = { m: 100000, u: 100, n: 0.1, p: 0.0001 };
function invoiceSats(bolt11) {
  const match = /lnbc(\d+)([munp])/i.exec(bolt11);
  return Math.round(Number(match[1]) * SATS_PER_UNIT[match[2].toLowerCase()]);
}

// Independent BOLT11 reading (bech32 package): tagged field 13 is the description.
function invoiceDescription(bolt11) {
  const { prefix, words } = bech32.decode(bolt11, 2000);
  const data = words.slice(0, -104);
  for (let i = 7; i < data.length;) {
    const length = data[i + 1] * 32 + data[i + 2];
    if (data[i] === 13) return { prefix, text: Buffer.from(bech32.fromWordsUnsafe(data.slice(i + 3, i + 3 + length))).toString('utf8') };
    i += 3 + length;
  }
  return { prefix, text: null };
}

async function order(token, packageId) {
  return callJson(service, 'POST', '/api/v1/create-order', { token, json: { package_id: packageId } });
}

async function status(token, orderId) {
  return callJson(service, 'GET', `/api/v1/order/${orderId}/status`, { token });
}

describe('packages', () => {
  it('lists the packages without a token: the client\'s built-in three and "Studio"', async () => {
    const { status: http, body } = await callJson(service, 'GET', '/api/v1/credit-packages');
    expect(http).toBe(200);
    expect(body).toEqual({
      status: 'success',
      data: [
        { id: 1, name: 'Mini', credits_amount: 3, price_euro: 1.5, description: '3 Notarizzazioni (0,50€ / file)' },
        { id: 2, name: 'Standard', credits_amount: 10, price_euro: 4.5, description: '10 Notarizzazioni (0,45€ / file)' },
        { id: 3, name: 'Pro', credits_amount: 25, price_euro: 25, description: '25 Notarizzazioni (1,00€ / file)' },
        { id: 4, name: 'Studio', credits_amount: 100, price_euro: 40, description: '100 Notarizzazioni (0,40€ / file)' },
      ],
    });
  });
});

describe('orders', () => {
  it.each([1, 2, 3, 4])('package %i gives a BOLT11 request whose amount part is the order\'s amount and that says it cannot be paid', async (packageId) => {
    const { token } = await signUp(service);
    const { body } = await order(token, packageId);
    expect(body.status).toBe('success');
    const pkg = (await callJson(service, 'GET', '/api/v1/credit-packages')).body.data.find((p) => p.id === packageId);
    expect(body.data).toMatchObject({ credits_amount: pkg.credits_amount, amount_fiat: pkg.price_euro, payment_status: 'pending' });
    expect(body.data.bolt11).toMatch(/^lnbc\d+[munp]1p[02-9ac-hj-np-z]+$/);
    expect(invoiceSats(body.data.bolt11)).toBe(body.data.amount_sats);
    const invoice = invoiceDescription(body.data.bolt11);
    expect(invoice.prefix).toBe(body.data.bolt11.slice(0, body.data.bolt11.lastIndexOf('1')));
    expect(invoice.text).toMatch(/NON pagabile/);
  });

  it.each([
    ['an unknown package', { package_id: 99 }],
    ['a package id given as text', { package_id: '2' }],
    ['no package id', {}],
  ])('refuses %s with an Italian message', async (_, json) => {
    const { token } = await signUp(service);
    const answer = await callJson(service, 'POST', '/api/v1/create-order', { token, json });
    expect(answer).toMatchObject({ status: 400, body: { status: 'error', message: 'Pacchetto crediti inesistente.' } });
  });

  it('adds a paid order\'s credits exactly once, however often it is polled or marked paid', async () => {
    const { token } = await signUp(service);
    const orderId = (await order(token, 2)).body.data.order_id;
    const pending = await status(token, orderId);
    expect(pending.body).toMatchObject({ status: 'success', payment_status: 'pending' });
    const paid = await control(service, 'POST', `/orders/${orderId}/status`, { status: 'paid' });
    expect(paid.body.data).toMatchObject({ payment_status: 'paid', credits_added: 10 });
    const polls = [];
    for (let i = 0; i < 3; i += 1) polls.push((await status(token, orderId)).body);
    expect(polls.map((p) => [p.payment_status, p.credits])).toEqual([['paid', 13], ['paid', 13], ['paid', 13]]);
    const again = await control(service, 'POST', `/orders/${orderId}/status`, { status: 'paid' });
    expect(again.body.data.credits_added).toBe(0);
    expect(await credits(service, token)).toBe(13);
  });

  it('lets a user who ran out of credits notarize again after paying', async () => {
    const { token } = await signUp(service);
    for (const content of ['1', '2', '3']) await notarizeDocument(service, token, { content });
    expect((await notarizeDocument(service, token, { content: '4' })).status).toBe(402);
    const orderId = (await order(token, 1)).body.data.order_id;
    await control(service, 'POST', `/orders/${orderId}/status`, { status: 'paid' });
    expect((await notarizeDocument(service, token, { content: '4' })).body.status).toBe('success');
    expect(await credits(service, token)).toBe(2);
  });

  it.each(['expired', 'failed'])('reports an order marked %s, adds nothing and keeps it settled', async (state) => {
    const { token } = await signUp(service);
    const orderId = (await order(token, 3)).body.data.order_id;
    await control(service, 'POST', `/orders/${orderId}/status`, { status: state });
    expect((await status(token, orderId)).body).toMatchObject({ status: 'success', payment_status: state, credits: 3 });
    const late = await control(service, 'POST', `/orders/${orderId}/status`, { status: 'paid' });
    expect(late.status).toBe(409);
    expect(await credits(service, token)).toBe(3);
  });

  it('hides an order from other accounts', async () => {
    const owner = await signUp(service);
    const stranger = await signUp(service);
    const orderId = (await order(owner.token, 1)).body.data.order_id;
    expect((await status(stranger.token, orderId))).toMatchObject({ status: 404, body: { status: 'error' } });
  });

  it.each([
    ['an unknown status', 1, { status: 'refunded' }, 400],
    ['an unknown order', 9999, { status: 'paid' }, 404],
  ])('the settle control refuses %s', async (_, orderId, body, code) => {
    expect((await control(service, 'POST', `/orders/${orderId}/status`, body)).status).toBe(code);
  });
});

describe('legacy invoice routes', () => {
  const generate = (json) => callJson(service, 'POST', '/api/genera_invoice', { json });
  const check = (json) => callJson(service, 'POST', '/api/check_invoice', { json });

  it('creates an invoice for a package at its price and reports its payment', async () => {
    const created = await generate({ package_id: 2, amount_fiat: 4.5 });
    expect(created).toMatchObject({ status: 200, body: { success: true, invoice_id: expect.any(Number) } });
    expect(invoiceSats(created.body.bolt11)).toBe(7200);
    const { invoice_id: invoiceId } = created.body;
    expect((await check({ invoice_id: invoiceId })).body).toEqual({ success: true, paid: false, status: 'pending' });
    await control(service, 'POST', `/orders/${invoiceId}/status`, { status: 'paid' });
    expect((await check({ invoice_id: String(invoiceId) })).body).toEqual({ success: true, paid: true, status: 'paid' });
  });

  it('answers for orders created on the current route too', async () => {
    const { token } = await signUp(service);
    const orderId = (await order(token, 1)).body.data.order_id;
    await control(service, 'POST', `/orders/${orderId}/status`, { status: 'expired' });
    expect((await check({ invoice_id: orderId })).body).toEqual({ success: true, paid: false, status: 'expired' });
  });

  it.each([
    ['a price that is not the package\'s', () => generate({ package_id: 2, amount_fiat: 0.01 }), 400],
    ['an unknown package', () => generate({ package_id: 42, amount_fiat: 1 }), 400],
    ['an unknown invoice', () => check({ invoice_id: 123456 }), 404],
    ['no invoice id', () => check({}), 400],
  ])('refuses %s with success false and an Italian error', async (_, request, code) => {
    const answer = await request();
    expect(answer.status).toBe(code);
    expect(answer.body).toEqual({ success: false, error: expect.any(String) });
  });
});
