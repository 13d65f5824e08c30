// What the window promises, in the real program against the stand-in: the page's
// content-security policy lets the page work and refuses foreign connections; a stored
// session survives a service in trouble at start-up and goes only when the service
// refuses it; a failed order creates nothing else; the invoice QR code is drawn in the
// page and reads back (zbarimg) as the invoice shown.
import { createHash, randomUUID } from 'node:crypto';
import http from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { decodeQr } from '../page/qr.js';
import {
  invoke as invokeHost, launchApp, now, pageRequestsSettled, registerAccount, standInControls, startAppService,
} from './harness.js';

const PASSWORD = 'segreta-e2e-789';
const TOKEN_KEY = 'qv_auth_token';

let service;
let app;
let page;
let keyringBefore;

const invoke = (command, args) => invokeHost(page, command, args);

let dev;
const fault = (target, mode) => dev.fault(target, mode);

function registeredToken() {
  return registerAccount(service.url, { email: `promesse-${randomUUID()}@example.it`, password: PASSWORD, nome: '' });
}

// A new start of the page with this token in the Secret Service.
async function restartWithStoredToken(token) {
  expect(await invoke('credential_set', { key: TOKEN_KEY, value: token })).toEqual({ resolved: null });
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => window.app !== undefined);
}

beforeAll(async () => {
  service = await startAppService();
  dev = standInControls(service.url);
  app = await launchApp();
  page = app.page;
  page.setDefaultTimeout(20000);
  keyringBefore = await invoke('credential_get', { key: TOKEN_KEY });
});

afterAll(async () => {
  // Other suites in the same keyring session find the entry as it was.
  if (page && typeof keyringBefore?.resolved === 'string') {
    await invoke('credential_set', { key: TOKEN_KEY, value: keyringBefore.resolved });
  }
  await app?.close();
  await service?.close();
});

beforeEach(() => dev.clearFaults());

describe('content-security policy', () => {
  it('is in force; styles, inlined fonts and WebAssembly hashing work; a foreign address is refused', async () => {
    // A loopback server that no setting names: whatever reaches it got past the policy.
    const foreignHits = [];
    const foreign = http.createServer((req, res) => {
      foreignHits.push(req.url);
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'image/png' });
      res.end();
    });
    await new Promise((resolve) => { foreign.listen(0, '127.0.0.1', resolve); });
    const foreignUrl = `http://127.0.0.1:${foreign.address().port}`;
    try {
      await page.addInitScript(() => {
        window.__violations = [];
        document.addEventListener('securitypolicyviolation', (event) => {
          window.__violations.push([event.effectiveDirective, event.blockedURI]);
        });
      });
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => window.app !== undefined);

      const policy = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content);
      expect(policy).toContain("script-src 'self' 'wasm-unsafe-eval'");
      expect(policy).toContain(`connect-src ${service.url}`);
      expect(policy).toContain("object-src 'none'");

      const look = await page.evaluate(async () => {
        await document.fonts.ready;
        return {
          fonts: [...new Set([...document.fonts].filter((font) => font.status === 'loaded').map((font) => font.family))],
          sidebar: getComputedStyle(document.querySelector('.sidebar')).display,
        };
      });
      // Fonts are inlined as data: addresses; the style sheet lays the sidebar out as a flex column.
      expect(look.fonts).toContain('Plus Jakarta Sans');
      expect(look.sidebar).toBe('flex');

      // Above 32 MiB the fingerprint is streamed through hash-wasm's WebAssembly.
      const size = 33 * 1024 * 1024;
      await page.evaluate(async (n) => {
        window.app.api.verifyHash = async () => ({ found: false });
        await window.app.verifyFile(new File([new Uint8Array(n)], 'zeri.bin'));
      }, size);
      const expected = createHash('sha256').update(Buffer.alloc(size)).digest('hex');
      expect(await page.locator('#verify-result-card').textContent()).toContain(expected);

      const attempts = await page.evaluate(async (address) => {
        const fetched = await fetch(`${address}/dati`).then(() => 'answered', (error) => error.name);
        const picture = await new Promise((resolve) => {
          const image = new Image();
          image.onload = () => resolve('loaded');
          image.onerror = () => resolve('refused');
          image.src = `${address}/immagine.png`;
        });
        return { fetched, picture };
      }, foreignUrl);
      expect(attempts).toEqual({ fetched: 'TypeError', picture: 'refused' });
      expect(foreignHits).toEqual([]);
      const violations = await page.evaluate(() => window.__violations);
      expect(violations.map(([directive, blocked]) => [directive, blocked.startsWith(foreignUrl)]))
        .toEqual([['connect-src', true], ['img-src', true]]);
    } finally {
      foreign.close();
    }
  });
});

describe('start-up failures', () => {
  it.each([
    { answer: '500', mode: '500' },
    { answer: 'a closed connection', mode: 'close' },
    { answer: 'an HTML page', mode: 'html' },
    { answer: 'nothing in time', mode: 'hang' },
  ])('a balance check answering $answer keeps the stored session; the next check restores it', async ({ mode }, context) => {
    if (keyringBefore.rejected?.code === 'store-failed') {
      context.skip(`no Secret Service reachable: ${keyringBefore.rejected.message}`);
    }
    const token = await registeredToken();
    await fault('GET /api/v1/user/credits', mode);
    await restartWithStoredToken(token);
    // A hang fails at the service deadline (30 s).
    await page.waitForFunction(() => document.getElementById('api-offline-modal').style.display === 'flex'
      && document.getElementById('api-status-badge').textContent.includes('Offline'), null, { timeout: 45000 });
    expect(await page.evaluate(() => [window.app.api.token, document.getElementById('login-modal').style.display]))
      .toEqual([token, 'none']);
    expect(await invoke('credential_get', { key: TOKEN_KEY })).toEqual({ resolved: token });

    await dev.clearFaults();
    await page.click('#retry-api-btn');
    await page.waitForFunction(() => document.getElementById('user-credits').textContent === '3 Crediti');
    expect(await page.evaluate(() => ['login-modal', 'api-offline-modal']
      .map((id) => document.getElementById(id).style.display))).toEqual(['none', 'none']);
  });

  it('a token the service refuses (401) is dropped from the Secret Service', async (context) => {
    if (keyringBefore.rejected?.code === 'store-failed') {
      context.skip(`no Secret Service reachable: ${keyringBefore.rejected.message}`);
    }
    await restartWithStoredToken('sessione-sconosciuta');
    await page.waitForFunction(() => window.app.api.token === null);
    expect(await page.evaluate(() => document.getElementById('login-modal').style.display)).toBe('flex');
    await expect.poll(() => invoke('credential_get', { key: TOKEN_KEY })).toEqual({ resolved: null });
  });
});

describe('buying credits', () => {
  async function signedInDialog() {
    const token = await registeredToken();
    await page.evaluate(() => localStorage.clear());
    await restartWithStoredToken(token);
    await page.waitForFunction(() => document.getElementById('user-credits').textContent === '3 Crediti');
    await page.click('#buy-credits-btn');
    await page.waitForFunction(() => document.querySelectorAll('#packages-grid button').length === 4);
  }
  const pick = (name) => page.locator('#packages-grid > div', { hasText: name }).getByRole('button').click();

  it.each([
    { answer: '500', arrange: () => fault('POST /api/v1/create-order', '500') },
    { answer: 'a closed connection', arrange: () => fault('POST /api/v1/create-order', 'close') },
    { answer: 'an expired session (401)', arrange: () => page.evaluate(() => { window.app.api.token = 'scaduta'; }) },
  ])('a failed order ($answer) shows its failure in the dialog and asks no legacy route', async ({ arrange }) => {
    await signedInDialog();
    const since = now();
    await arrange();
    await pick('Mini');
    await page.waitForFunction(() => document.getElementById('checkout-status-text').textContent.startsWith('Errore: '));
    expect(await page.locator('#checkout-bolt11').inputValue()).toBe('');
    await pageRequestsSettled(page, service.url);
    const seen = (await dev.requests({ since })).filter((r) => r.method !== 'OPTIONS').map((r) => r.path);
    expect(seen.filter((p) => p.startsWith('/api/') && !p.startsWith('/api/v1/'))).toEqual([]);
    expect(seen).toContain('/api/v1/create-order');
    await page.click('#checkout-back-btn');
  });

  it('draws the invoice QR code in the window; it reads back as the invoice shown', async () => {
    await signedInDialog();
    await pick('Standard');
    await page.waitForFunction(() => document.getElementById('checkout-qr-img').complete
      && document.getElementById('checkout-qr-img').naturalWidth > 0);
    const bolt11 = await page.locator('#checkout-bolt11').inputValue();
    expect(bolt11).toMatch(/^lnbc/);
    // What the window draws, as a screenshot of the picture on its white tile.
    const shot = await page.locator('.qr-tile').screenshot();
    expect(await decodeQr(shot)).toBe(bolt11);
    await page.click('#checkout-back-btn');
  });
});
