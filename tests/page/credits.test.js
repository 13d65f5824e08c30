// The credit purchase dialog in Chromium against the local stand-in. The page's
// clock is Playwright's, so the 4000 ms payment checks and the 2000 ms copy
// feedback run when the test moves time on.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { pageRequestsSettled } from '../stand-in-controls.js';
import { openPage, registerAccount } from './harness.js';
import { decodeQr } from './qr.js';

let ctx;
let page;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `read` in Node (the page's own timers are fake) until `accept` takes its value. */
async function until(read, accept = Boolean, what = 'condition') {
  let value;
  for (let i = 0; i < 200; i += 1) {
    value = await read();
    if (accept(value)) return value;
    await sleep(25);
  }
  throw new Error(`timed out waiting for ${what}; last value: ${JSON.stringify(value)}`);
}

const text = (selector) => page.locator(selector).textContent();
const visiblePhase = () => page.evaluate(() => ['packages', 'checkout', 'success']
  .filter((p) => document.getElementById(`buy-phase-${p}`).style.display !== 'none'));
const statusBox = () => page.evaluate(() => {
  const look = getComputedStyle(document.getElementById('checkout-status-box'));
  return {
    text: document.getElementById('checkout-status-text').textContent,
    background: look.backgroundColor, color: look.color, borderColor: look.borderColor,
  };
});
const AMBER = { background: 'rgba(245, 158, 11, 0.08)', color: 'rgb(170, 93, 5)', borderColor: 'rgba(245, 158, 11, 0.2)' };
const RED = { background: 'rgba(239, 68, 68, 0.1)', color: 'rgb(211, 37, 37)', borderColor: 'rgba(239, 68, 68, 0.2)' };

const cards = () => page.evaluate(() => [...document.getElementById('packages-grid').children].map((card) => ({
  text: [...card.children].filter((c) => c.tagName !== 'BUTTON').map((c) => c.textContent),
  button: card.querySelector('button')?.textContent,
  buttonClass: card.querySelector('button')?.className,
  border: getComputedStyle(card).borderTopWidth,
})));

const settled = () => pageRequestsSettled(page, ctx.service.url);

let testStart;
/** Requests the stand-in saw since this test began (the service is shared by the whole file). */
async function requestsOfThisTest() {
  const requests = await ctx.dev.requests({ since: testStart });
  return requests.filter((r) => r.method !== 'OPTIONS'); // no CORS preflights
}

async function statusChecks() {
  return (await requestsOfThisTest()).filter((r) => /^\/api\/v1\/order\/[^/]+\/status$/.test(r.path));
}

// The invoice routes that carry no credential: an order made there credits nobody.
async function legacyRequests() {
  return (await requestsOfThisTest()).filter((r) => ['/api/genera_invoice', '/api/check_invoice'].includes(r.path));
}

const consoleLines = (prefix) => ctx.consoleMessages.filter((m) => m.text.startsWith(prefix));

// Only package cards count: the grid may still hold what it showed before the answer came.
async function openDialog(expectedCards) {
  await page.click('#buy-credits-btn');
  await until(async () => (await cards()).filter((card) => card.button !== undefined).length,
    (n) => n === expectedCards, `${expectedCards} cards`);
}

/** Picks the package whose card names `name` and waits for its order to fill the checkout. */
async function buy(name) {
  await page.locator('#packages-grid > div', { hasText: name }).getByRole('button').click();
  await until(async () => (await statusBox()).text, (t) => t === 'In attesa di pagamento...', 'the order');
  return (await text('#checkout-order-id')).replace('ID: #', '');
}

/**
 * Lets the requests the stand-in holds for the target go on, and waits until the page has read
 * the answer (at the address matching `path`) and had its turn to act on it.
 */
async function releaseAndWaitForAnswer(target, path) {
  const answered = page.waitForResponse((response) => path.test(new URL(response.url()).pathname));
  expect(await ctx.dev.release(target)).toBe(1);
  await (await answered).finished();
  await settled();
}

/** Moves the page's clock on by one payment interval and waits until the stand-in has the check it starts. */
async function nextCheck() {
  const before = (await statusChecks()).length;
  await page.clock.runFor(4000);
  await until(async () => (await statusChecks()).length, (n) => n > before, 'a status check');
}

beforeAll(async () => {
  ctx = await openPage({ goto: false });
  page = ctx.page;
  await page.clock.install();
  await ctx.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ctx.pageUrl });
  await page.goto(ctx.pageUrl, { waitUntil: 'domcontentloaded' });
});

afterAll(async () => {
  await ctx?.close();
});

beforeEach(async () => {
  testStart = new Date().toISOString();
  await ctx.dev.clearFaults();
  const token = await registerAccount(ctx.service.url, { email: `c${Date.now()}${Math.random()}@example.it` });
  // Each test pays as a new account (balance 3); the page takes the token over from page storage.
  await page.evaluate((t) => localStorage.setItem('qv_auth_token', t), token);
  await page.goto(ctx.pageUrl, { waitUntil: 'domcontentloaded' });
  await until(() => page.evaluate(() => document.getElementById('login-modal').style.display === 'none'),
    Boolean, 'the session check');
  // From here on the page's time moves only when a test moves it.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  ctx.consoleMessages.length = 0;
});

describe('package grid', () => {
  it("shows the service's packages, the second highlighted, prices per credit and rounded", async () => {
    await openDialog(4);
    expect(await visiblePhase()).toEqual(['packages']);
    expect(await page.locator('#buy-credits-modal').evaluate((m) => m.style.display)).toBe('flex');
    const shown = await cards();
    expect(shown.map((c) => c.text)).toEqual([
      ['Mini', '3 Crediti', '0.50€ / notarizzazione'],
      ['Consigliato', 'Standard', '10 Crediti', '0.45€ / notarizzazione'],
      ['Pro', '25 Crediti', '1.00€ / notarizzazione'],
      ['Studio', '100 Crediti', '0.40€ / notarizzazione'],
    ]);
    expect(shown.map((c) => c.button)).toEqual(['⚡ Acquista €2', '⚡ Acquista €5', '⚡ Acquista €25', '⚡ Acquista €40']);
    expect(shown.map((c) => c.buttonClass)).toEqual(
      ['btn btn-secondary', 'btn btn-primary', 'btn btn-secondary', 'btn btn-secondary']);
    expect(shown.map((c) => c.border.startsWith('2px'))).toEqual([false, true, false, false]);
  });

  it('falls back to the built-in packages when the service offers none', async () => {
    await ctx.dev.fault('GET /api/v1/credit-packages', '500');
    await openDialog(3);
    const shown = await cards();
    expect(shown.map((c) => c.text.join(' | '))).toEqual([
      'Mini | 3 Crediti | 0.50€ / notarizzazione',
      'Consigliato | Standard | 10 Crediti | 0.45€ / notarizzazione',
      'Pro | 25 Crediti | 1.00€ / notarizzazione',
    ]);
  });

  it('shows package values as text, and a single package is not highlighted', async () => {
    await ctx.dev.answerWith('GET /api/v1/credit-packages', {
      status: 'success',
      data: [{ id: 9, name: '<img src=x onerror="window.__pwned=1">', credits_amount: 7, price_euro: 4.5 }],
    });
    await openDialog(1);
    const [card] = await cards();
    expect(card.text).toEqual(['<img src=x onerror="window.__pwned=1">', '7 Crediti', '0.64€ / notarizzazione']);
    expect(card.button).toBe('⚡ Acquista €5');
    expect(card.border.startsWith('1px')).toBe(true);
    expect(await page.locator('#packages-grid img').count()).toBe(0);
  });

  it('a failure building the cards shows the error line', async () => {
    // No answer of the service gets here: the client falls back to its built-in packages on every
    // failure, so only a list that is no list makes the page's own error line.
    await page.evaluate(() => {
      window.app.api.getCreditPackages = async () => null;
    });
    await page.click('#buy-credits-btn');
    const line = await until(() => text('#packages-grid'), (t) => t.startsWith('Errore: '), 'the error line');
    expect(line).toMatch(/^Errore: .+/);
    expect(await visiblePhase()).toEqual(['packages']);
  });

  it('the sidebar credit line opens the dialog; a second opening keeps the earlier cards until the list arrives', async () => {
    const credits = page.locator('#user-credits');
    expect(await credits.getAttribute('title')).toBe('Clicca per acquistare nuovi crediti');
    // A button: reached by Tab, pressed with Enter or Space as with a click.
    expect(await credits.evaluate((e) => [e.tagName, getComputedStyle(e).cursor])).toEqual(['BUTTON', 'pointer']);
    await credits.click();
    await until(async () => (await cards()).length, (n) => n === 4, 'cards');
    await page.click('#close-buy-modal-btn');
    expect(await page.locator('#buy-credits-modal').evaluate((m) => m.style.display)).toBe('none');

    const packageRequests = async () => (await requestsOfThisTest()).filter((r) => r.path === '/api/v1/credit-packages').length;
    const before = await packageRequests();
    await ctx.dev.fault('GET /api/v1/credit-packages', 'hang');
    await page.click('#buy-credits-btn');
    await until(packageRequests, (n) => n > before, 'the second request for the packages');
    expect((await cards()).map((c) => c.text.at(-3))).toEqual(['Mini', 'Standard', 'Pro', 'Studio']);
  });
});

describe('paying an order', () => {
  it('through the current route: checkout filled, then "paid" writes the balance in three places', async () => {
    await openDialog(4);
    const orderId = await buy('Standard');
    expect(await visiblePhase()).toEqual(['checkout']);
    const bolt11 = await page.locator('#checkout-bolt11').inputValue();
    expect(bolt11).toMatch(/^lnbc/);
    expect(await text('#checkout-credits-label')).toBe('10');
    // 4.5 € at the stand-in's rate; Italian groups digits from five digits on (40.000 below).
    expect(await text('#checkout-sats-label')).toBe('7200 SATS');
    expect(await text('#checkout-eur-label')).toBe('~ €4.50');
    // The QR code is drawn in the page: a picture of the invoice text, asked of no service.
    const qr = await until(() => page.locator('#checkout-qr-img').getAttribute('src'), Boolean, 'the QR code');
    expect(qr).toMatch(/^data:image\/png;base64,/);
    expect(await decodeQr(Buffer.from(qr.split(',')[1], 'base64'))).toBe(bolt11);
    expect(await statusBox()).toEqual({ text: 'In attesa di pagamento...', ...AMBER });
    const requests = await requestsOfThisTest();
    expect(requests.filter((r) => r.path === '/api/v1/create-order').map((r) => r.json_keys)).toEqual([['package_id']]);
    expect(requests.filter((r) => r.path.startsWith('/qr/'))).toEqual([]);

    // No check at once; the first one 4000 ms after the order arrived.
    await page.clock.runFor(3900);
    await settled();
    expect(await statusChecks()).toHaveLength(0);
    await page.clock.runFor(100);
    await until(async () => (await statusChecks()).length, (n) => n === 1, 'the first check');
    await settled();
    expect(await visiblePhase()).toEqual(['checkout']);

    await ctx.dev.setOrderStatus(orderId, 'paid');
    await nextCheck();
    await until(visiblePhase, (p) => p[0] === 'success', 'the success phase');
    expect(await text('#success-credits-label')).toBe('13 Crediti');
    expect(await text('#user-credits')).toBe('13 Crediti');
    expect(await text('#stat-credits')).toBe('13');
    expect(await page.locator('.toast.success').allTextContents())
      .toEqual(['ℹ️ ✅ Pagamento confermato! 13 crediti disponibili.']);

    const checks = (await statusChecks()).length;
    await page.clock.runFor(12000);
    await settled();
    expect(await statusChecks()).toHaveLength(checks);

    expect(await legacyRequests()).toEqual([]);

    await page.click('#success-close-btn');
    expect(await page.locator('#buy-credits-modal').evaluate((m) => m.style.display)).toBe('none');
  });

  it('"expired" turns the box red and stops checking; picking again shows red until the new order', async () => {
    await openDialog(4);
    const orderId = await buy('Mini');
    const spinnerBefore = await page.locator('#checkout-spinner').evaluate((s) => s.outerHTML);
    await ctx.dev.setOrderStatus(orderId, 'expired');
    await nextCheck();
    await until(statusBox, (b) => b.text === 'Invoice scaduta / fallita', 'the expired status');
    expect(await statusBox()).toEqual({ text: 'Invoice scaduta / fallita', ...RED });
    expect(await page.locator('#checkout-spinner').evaluate((s) => s.outerHTML)).toBe(spinnerBefore);
    const checks = (await statusChecks()).length;
    await page.clock.runFor(12000);
    await settled();
    expect(await statusChecks()).toHaveLength(checks);
    expect(await visiblePhase()).toEqual(['checkout']);

    await page.click('#checkout-back-btn');
    expect(await visiblePhase()).toEqual(['packages']);
    // The click's own handler runs up to the order request before this evaluate returns.
    const during = await page.evaluate(() => {
      const button = [...document.querySelectorAll('#packages-grid button')][2];
      button.click();
      const box = document.getElementById('checkout-status-box');
      return {
        text: document.getElementById('checkout-status-text').textContent,
        background: getComputedStyle(box).backgroundColor,
        qr: document.getElementById('checkout-qr-img').getAttribute('src'),
      };
    });
    expect(during).toEqual({ text: 'Generazione invoice Lightning...', background: RED.background, qr: null });
    await until(statusBox, (b) => b.text === 'In attesa di pagamento...', 'the new order');
    expect(await statusBox()).toEqual({ text: 'In attesa di pagamento...', ...AMBER });
  });

  // Each way an order can fail, arranged after the dialog opened.
  const FAILED_ORDERS = [
    { name: '500', arrange: () => ctx.dev.fault('POST /api/v1/create-order', '500'), text: "Errore: Impossibile generare l'invoice Lightning" },
    { name: 'a closed connection', arrange: () => ctx.dev.fault('POST /api/v1/create-order', 'close'), text: /^Errore: .+/ },
    { name: 'an expired session (401)', arrange: () => page.evaluate(() => { window.app.api.token = 'sessione-scaduta'; }), text: "Errore: Sessione non valida o scaduta: effettua di nuovo l'accesso." },
    {
      name: 'success without data',
      arrange: () => page.evaluate(() => {
        const real = window.fetch;
        window.fetch = (url, init) => (String(url).endsWith('/create-order')
          ? Promise.resolve(new Response('{"status":"success"}', { headers: { 'Content-Type': 'application/json' } }))
          : real(url, init));
      }),
      text: "Errore: Impossibile generare l'invoice Lightning",
    },
  ];
  it.each(FAILED_ORDERS)('a failed order ($name) shows its failure in the dialog and creates nothing else', async (c) => {
    await openDialog(4);
    await c.arrange();
    await page.locator('#packages-grid > div', { hasText: 'Mini' }).getByRole('button').click();
    const box = await until(statusBox, (b) => b.text.startsWith('Errore: '), 'the failure');
    expect(box).toEqual({ text: typeof c.text === 'string' ? c.text : expect.stringMatching(c.text), ...RED });
    expect(await visiblePhase()).toEqual(['checkout']);
    expect([await page.locator('#checkout-bolt11').inputValue(),
      await page.locator('#checkout-qr-img').getAttribute('src')]).toEqual(['', null]);
    const toast = await until(() => page.locator('.toast.error').allTextContents(), (t) => t.length === 1, 'notice');
    expect(toast[0]).toBe(`🔴 ${box.text}`);

    await page.clock.runFor(8000);
    await settled();
    expect(await statusChecks()).toHaveLength(0);
    expect(await legacyRequests()).toEqual([]);
    await page.click('#checkout-back-btn');
    expect(await visiblePhase()).toEqual(['packages']);
  });
});

describe('failing and late status checks', () => {
  const leaveBy = [
    { how: 'back', button: '#checkout-back-btn', display: 'flex' },
    { how: 'close', button: '#close-buy-modal-btn', display: 'none' },
  ];
  it.each(leaveBy)('a failing check is logged every 4000 ms until the user leaves by "$how"', async (c) => {
    await openDialog(4);
    await buy('Standard');
    await ctx.dev.fault('GET /api/v1/order/:id/status', '500');
    for (const expected of [1, 2, 3]) {
      await nextCheck();
      await until(() => consoleLines('Payment poll error:').length, (n) => n === expected, `${expected} logged`);
    }
    expect(consoleLines('Payment poll error:').map((m) => m.type)).toEqual(['error', 'error', 'error']);
    expect(await statusBox()).toEqual({ text: 'In attesa di pagamento...', ...AMBER });

    // The dialog's "Chiudi" sits in the packages phase, hidden during the checkout: the click
    // goes to the button itself.
    await page.dispatchEvent(c.button, 'click');
    expect(await page.locator('#buy-credits-modal').evaluate((m) => m.style.display)).toBe(c.display);
    const checks = (await statusChecks()).length;
    await page.clock.runFor(16000);
    await settled();
    expect(await statusChecks()).toHaveLength(checks);
    expect(consoleLines('Payment poll error:')).toHaveLength(3);

    if (c.how === 'close') {
      // Closed during checkout, the dialog opens again on the packages phase.
      await page.click('#buy-credits-btn');
      expect(await visiblePhase()).toEqual(['packages']);
    }
  });

  it('a "paid" answer arriving after the user went back changes nothing', async () => {
    await openDialog(4);
    const orderId = await buy('Standard');
    const target = 'GET /api/v1/order/:id/status';
    await ctx.dev.hold(target, 1);
    await nextCheck();
    await page.click('#checkout-back-btn');
    await ctx.dev.setOrderStatus(orderId, 'paid');
    await releaseAndWaitForAnswer(target, /\/api\/v1\/order\/[^/]+\/status$/);
    expect(await visiblePhase()).toEqual(['packages']);
    expect(await text('#user-credits')).toBe('3 Crediti');
    expect(await page.locator('.toast').count()).toBe(0);
  });

  it('an order arriving after the user went back starts no payment checks', async () => {
    await openDialog(4);
    const target = 'POST /api/v1/create-order';
    await ctx.dev.hold(target, 1);
    await page.locator('#packages-grid > div', { hasText: 'Mini' }).getByRole('button').click();
    await until(async () => (await requestsOfThisTest()).some((r) => r.path === '/api/v1/create-order'), Boolean, 'the order request');
    await page.click('#checkout-back-btn');
    await releaseAndWaitForAnswer(target, /\/api\/v1\/create-order$/);
    expect(await visiblePhase()).toEqual(['packages']);
    await page.clock.runFor(12000);
    await settled();
    expect(await statusChecks()).toHaveLength(0);
  });
});

describe('copying the invoice', () => {
  it('copies the invoice and shows "Copiato!" for 2000 ms', async () => {
    await openDialog(4);
    await buy('Mini');
    const bolt11 = await page.locator('#checkout-bolt11').inputValue();
    await page.click('#copy-bolt11-btn');
    await until(() => text('#copy-bolt11-btn'), (t) => t === 'Copiato!', '"Copiato!"');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(bolt11);
    await page.clock.runFor(1999);
    expect(await text('#copy-bolt11-btn')).toBe('Copiato!');
    await page.clock.runFor(1);
    expect(await text('#copy-bolt11-btn')).toBe('Copia');
  });

  it('falls back to the copy command when the clipboard refuses, and still shows "Copiato!"', async () => {
    await openDialog(4);
    await buy('Mini');
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('negato', 'NotAllowedError'));
      window.__copied = [];
      document.execCommand = (command) => {
        window.__copied.push([command, window.getSelection().toString()
          || document.getElementById('checkout-bolt11').value.slice(
            document.getElementById('checkout-bolt11').selectionStart,
            document.getElementById('checkout-bolt11').selectionEnd)]);
        return true;
      };
    });
    const bolt11 = await page.locator('#checkout-bolt11').inputValue();
    await page.click('#copy-bolt11-btn');
    await until(() => text('#copy-bolt11-btn'), (t) => t === 'Copiato!', '"Copiato!"');
    expect(await page.evaluate(() => window.__copied)).toEqual([['copy', bolt11]]);
    await page.clock.runFor(2000);
    expect(await text('#copy-bolt11-btn')).toBe('Copia');
  });
});
