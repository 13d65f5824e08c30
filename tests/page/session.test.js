// Session and service status in Chromium against the stand-in: the start-up checks, login,
// registration, logout, and every state of the service badge with the offline dialog.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { now, pageRequestsSettled } from '../stand-in-controls.js';
import { notarizeDocument, waitForQueueLength } from './batch-fixtures.js';
import { openPage, registerAccount } from './harness.js';

const EMAIL = 'avv.bianchi@example.it';
const QUIET_CHECK_INTERVAL_MS = 45000;
const PASSWORD = 'segreta-123';

let session;
let page;

const display = (id) => page.evaluate((i) => getComputedStyle(document.getElementById(i)).display, id);
const text = (id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const badge = () => page.evaluate(() => {
  const el = document.getElementById('api-status-badge');
  return { className: el.className, text: el.textContent };
});

// The badge of each state of the service as the user sees it.
const BADGES = {
  checking: { className: 'badge-api-status checking', text: '🟡 Controllo API...' },
  online: { className: 'badge-api-status', text: '🟢 API Ready' },
  offline: { className: 'badge-api-status offline', text: '🔴 API Offline' },
};
const badgeFor = (state) => BADGES[state];

// A fresh start of the page; `leftoverToken` is taken over as the stored session.
async function start({ leftoverToken } = {}) {
  await page.evaluate((token) => {
    localStorage.clear();
    if (token) localStorage.setItem('qv_auth_token', token);
  }, leftoverToken);
  session.consoleMessages.length = 0;
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => window.app !== undefined);
}

/**
 * The session token the page holds, as the stand-in sees it: the archive's refresh sends the
 * token with its list request. Answers 'valid', 'none', or 'refused'.
 */
async function heldToken() {
  const since = now();
  await page.dispatchEvent('#refresh-archive-btn', 'click');
  await expect.poll(async () => (await session.dev.requestsTo('GET /api/v1/files', { since })).length).toBe(1);
  const [sent] = await session.dev.requestsTo('GET /api/v1/files', { since });
  if (sent.headers.authorization === null) return 'none';
  return sent.authorization_valid ? 'valid' : 'refused';
}

// The service check the page makes by itself every 45 seconds: quiet, it opens no dialog.
async function quietCheck() {
  await page.clock.fastForward(QUIET_CHECK_INTERVAL_MS);
}

async function waitForBadge(state) {
  const expected = badgeFor(state);
  await page.waitForFunction((want) => document.getElementById('api-status-badge').textContent === want, expected.text);
}

beforeAll(async () => {
  session = await openPage();
  page = session.page;
  // Time goes on as it does, unless a test moves it on to the next quiet check; the pages loaded
  // from now on (every start()) keep their interval on this clock.
  await page.clock.install();
  page.setDefaultTimeout(20000);
});

afterAll(async () => {
  await session?.close();
});

beforeEach(async () => {
  await session.dev.clearFaults();
  await session.dev.reset();
});

describe('start-up', () => {
  it('without a stored token: the login dialog stays and the badge turns online', async () => {
    await start();
    await waitForBadge('online');
    expect(await badge()).toEqual(badgeFor('online'));
    expect(await display('login-modal')).toBe('flex');
    expect(await display('api-offline-modal')).toBe('none');
  });

  it('with a valid token: the dialog closes once the balance arrives and the archive loads', async () => {
    const token = await registerAccount(session.service.url, { email: EMAIL, password: PASSWORD });
    await start({ leftoverToken: token });
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
    expect([await text('user-email'), await text('user-credits'), await text('stat-credits')])
      .toEqual(['Account Utente', '3 Crediti', '3']);
    await page.waitForFunction(() => !document.getElementById('archive-table-body').textContent.includes('Caricamento'));
  });

  it('with a token the service rejects: the dialog stays, the token is dropped, a warning is logged', async () => {
    await start({ leftoverToken: 'token-scaduto' });
    await page.waitForFunction(() => document.getElementById('api-status-badge').textContent.includes('API'));
    await expect.poll(() => session.consoleMessages.some((m) => m.type === 'warning' && m.text.startsWith('Token non valido o scaduto:'))).toBe(true);
    expect(await display('login-modal')).toBe('flex');
    expect(await heldToken()).toBe('none');
    expect(await page.evaluate(() => localStorage.getItem('qv_auth_token'))).toBeNull();
  });

  // The start-up check drops the stored token only when the service refuses it.
  const STARTUP_FAILURES = [
    { answer: '500', mode: '500' },
    { answer: 'a closed connection', mode: 'close' },
    { answer: 'an HTML page', mode: 'html' },
    // Fails only at the service deadline (30 s).
    { answer: 'nothing in time', mode: 'hang' },
  ];
  it.each(STARTUP_FAILURES)('a balance check answering $answer keeps the session, shows the service offline, and the next check restores it', { timeout: 90000 }, async (c) => {
    const token = await registerAccount(session.service.url, { email: EMAIL, password: PASSWORD });
    await session.dev.fault('GET /api/v1/user/credits', c.mode);
    await start({ leftoverToken: token });
    await expect.poll(() => session.consoleMessages.some((m) => m.type === 'warning'
      && m.text.startsWith('Sessione non verificata (servizio non disponibile), token mantenuto:')), { timeout: 45000 }).toBe(true);
    await page.waitForFunction(() => document.getElementById('api-offline-modal').style.display === 'flex'
      && document.getElementById('api-status-badge').textContent.includes('Offline'));
    expect(await display('login-modal')).toBe('none');
    expect(session.consoleMessages.some((m) => m.text.startsWith('Token non valido o scaduto:'))).toBe(false);

    await session.dev.clearFaults();
    await page.click('#retry-api-btn');
    await page.waitForFunction(() => document.getElementById('user-credits').textContent === '3 Crediti');
    expect(await badge()).toEqual(badgeFor('online'));
    expect([await display('login-modal'), await display('api-offline-modal')]).toEqual(['none', 'none']);
    await page.waitForFunction(() => !document.getElementById('archive-table-body').textContent.includes('Caricamento'));
    // The token kept through the outage is the one still sent.
    expect(await heldToken()).toBe('valid');
  });

  it('a quiet check restores a kept session without opening the offline dialog', async () => {
    const token = await registerAccount(session.service.url, { email: EMAIL, password: PASSWORD });
    await session.dev.fault('GET /api/v1/user/credits', 'close');
    await start({ leftoverToken: token });
    await page.waitForFunction(() => document.getElementById('api-offline-modal').style.display === 'flex');
    await page.evaluate(() => { document.getElementById('api-offline-modal').style.display = 'none'; });
    // Still failing: quiet, the dialog stays closed.
    const since = now();
    await quietCheck();
    await expect.poll(async () => (await session.dev.requestsTo('GET /api/v1/user/credits', { since })).length).toBeGreaterThan(0);
    await waitForBadge('offline');
    expect([await display('api-offline-modal'), (await badge()).text]).toEqual(['none', badgeFor('offline').text]);
    await session.dev.clearFaults();
    await quietCheck();
    await page.waitForFunction(() => document.getElementById('user-credits').textContent === '3 Crediti');
    expect([await text('user-credits'), await display('login-modal'), (await badge()).text])
      .toEqual(['3 Crediti', 'none', badgeFor('online').text]);
  });

  it('with the service down: badge offline and the offline dialog above the login dialog', async () => {
    await session.dev.fault('GET /api/v1/status', '500');
    await start();
    await waitForBadge('offline');
    expect(await badge()).toEqual(badgeFor('offline'));
    expect([await display('login-modal'), await display('api-offline-modal')]).toEqual(['flex', 'flex']);
    const topmost = await page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest('.modal-overlay').id);
    expect(topmost).toBe('api-offline-modal');
  });
});

describe('service badge', () => {
  it('shows the checking state while the service has not answered', async () => {
    await session.dev.fault('GET /api/v1/status', 'hang');
    await start();
    await waitForBadge('checking');
    expect(await badge()).toEqual(badgeFor('checking'));
  });

  it('the retry button checks again: the dialog stays while the service is down and closes once it is back', async () => {
    const statusChecks = async () => (await session.dev.requestsTo('GET /api/v1/status')).length;
    await session.dev.fault('GET /api/v1/status', 'not-json');
    await start();
    await waitForBadge('offline');
    const before = await statusChecks();
    await page.click('#retry-api-btn');
    await expect.poll(statusChecks).toBe(before + 1);
    await waitForBadge('offline');
    expect(await display('api-offline-modal')).toBe('flex');
    await session.dev.clearFaults();
    await page.click('#retry-api-btn');
    await waitForBadge('online');
    expect(await display('api-offline-modal')).toBe('none');
  });

  it('a quiet check shows the service down without the dialog, and closes an open dialog when it is back', async () => {
    await start();
    await waitForBadge('online');
    await session.dev.fault('GET /api/v1/status', 'close');
    await quietCheck();
    await waitForBadge('offline');
    expect(await badge()).toEqual(badgeFor('offline'));
    expect(await display('api-offline-modal')).toBe('none');
    // The dialog's own button, as after a check that was not quiet (the dialog is closed: the
    // click goes to the button itself).
    await page.dispatchEvent('#retry-api-btn', 'click');
    await page.waitForFunction(() => document.getElementById('api-offline-modal').style.display === 'flex');
    expect(await display('api-offline-modal')).toBe('flex');
    await session.dev.clearFaults();
    await quietCheck();
    await waitForBadge('online');
    expect(await badge()).toEqual(badgeFor('online'));
    expect(await display('api-offline-modal')).toBe('none');
  });
});

describe('login and registration', () => {
  beforeEach(() => start());

  async function submitLogin(email, password) {
    await page.fill('#login-email', email);
    await page.fill('#login-password', password);
    await page.click('#login-form button[type="submit"]');
  }

  async function submitRegistration(name, email, password) {
    await page.click('#tab-register-btn');
    await page.fill('#register-name', name);
    await page.fill('#register-email', email);
    await page.fill('#register-password', password);
    await page.click('#register-form button[type="submit"]');
  }

  it('login with blanks around the e-mail: sent and shown trimmed, balance shown, dialog closed', async () => {
    await registerAccount(session.service.url, { email: EMAIL, password: PASSWORD });
    await submitLogin(`  ${EMAIL}  `, PASSWORD);
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
    expect([await text('user-email'), await text('user-credits'), await text('stat-credits')])
      .toEqual([EMAIL, '3 Crediti', '3']);
    expect(await heldToken()).toBe('valid');
  });

  it.each([
    ['a wrong password', async () => {}, 'Email o password non corretti.'],
    ['a failure with the service\'s message', () => session.dev.fault('POST /api/v1/login', '500-message'), 'Errore simulato dal servizio di sviluppo.'],
    ['a failure without a message', () => session.dev.fault('POST /api/v1/login', '500'), 'Credenziali non valide'],
  ])('login refused with %s: the message, the dialog and the typed values stay', async (_, arrange, message) => {
    await registerAccount(session.service.url, { email: EMAIL, password: PASSWORD });
    await arrange();
    await submitLogin(EMAIL, 'sbagliata');
    await page.waitForFunction(() => document.getElementById('login-error').style.display === 'block');
    expect(await text('login-error')).toBe(message);
    expect(await display('login-modal')).toBe('flex');
    expect([await page.inputValue('#login-email'), await page.inputValue('#login-password')]).toEqual([EMAIL, 'sbagliata']);
  });

  it('an error without any text shows the page\'s own fallback, as text', async () => {
    // The service layer gives every failure a text (the service's message, else the route's
    // own), and so does the network layer: no answer reaches this fallback, only an error thrown
    // without a text.
    await page.evaluate(() => {
      window.app.api.login = async () => { throw new Error(''); };
      window.app.api.register = async () => { throw new Error(''); };
    });
    await submitLogin(EMAIL, PASSWORD);
    await page.waitForFunction(() => document.getElementById('login-error').style.display === 'block');
    expect(await text('login-error')).toBe('Errore durante il login');
    await submitRegistration('Studio', EMAIL, PASSWORD);
    await page.waitForFunction(() => document.getElementById('register-error').style.display === 'block');
    expect(await text('register-error')).toBe('Errore durante la registrazione');
  });

  it('a second attempt hides the earlier message before it runs', async () => {
    await submitLogin(EMAIL, 'sbagliata');
    await page.waitForFunction(() => document.getElementById('login-error').style.display === 'block');
    await registerAccount(session.service.url, { email: EMAIL, password: PASSWORD });
    await submitLogin(EMAIL, PASSWORD);
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
    expect(await display('login-error')).toBe('none');
  });

  it('a service message with mark-up characters is shown literally', async () => {
    await session.dev.failWith('POST /api/v1/login', 403, '<b>bloccato</b> & "chiuso"');
    await submitLogin(EMAIL, PASSWORD);
    await page.waitForFunction(() => document.getElementById('login-error').style.display === 'block');
    expect(await page.evaluate(() => document.getElementById('login-error').innerHTML)).toBe('&lt;b&gt;bloccato&lt;/b&gt; &amp; "chiuso"');
  });

  it('registration: dialog closed, card with the trimmed e-mail and 3 credits, welcome notice', async () => {
    await submitRegistration('  Studio Legale Rossi ', `  ${EMAIL} `, PASSWORD);
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
    expect([await text('user-email'), await text('user-credits'), await text('stat-credits')])
      .toEqual([EMAIL, '3 Crediti', '3']);
    const notice = await page.evaluate(() => {
      const toast = document.querySelector('.toast-container .toast');
      return { className: toast.className, text: toast.textContent };
    });
    expect(notice).toEqual({ className: 'toast success', text: 'ℹ️ ✨ Benvenuto! Account creato con 3 crediti omaggio.' });
  });

  it('registration refused: the service\'s message, the dialog and the typed values stay', async () => {
    await registerAccount(session.service.url, { email: EMAIL, password: PASSWORD });
    await submitRegistration('Studio Legale Rossi', EMAIL, PASSWORD);
    await page.waitForFunction(() => document.getElementById('register-error').style.display === 'block');
    expect(await text('register-error')).toBe('Esiste già un account con questa email.');
    expect(await display('login-modal')).toBe('flex');
    expect(await page.inputValue('#register-name')).toBe('Studio Legale Rossi');
    expect(await page.inputValue('#register-password')).toBe(PASSWORD);
  });

  it('the tabs switch the forms and their button classes, keeping fields and shown messages', async () => {
    await submitLogin(EMAIL, 'sbagliata');
    await page.waitForFunction(() => document.getElementById('login-error').style.display === 'block');
    const tabs = () => page.evaluate(() => ({
      login: [document.getElementById('login-form').style.display, document.getElementById('tab-login-btn').className],
      register: [document.getElementById('register-form').style.display, document.getElementById('tab-register-btn').className],
    }));
    await page.click('#tab-register-btn');
    expect(await tabs()).toEqual({ login: ['none', 'btn btn-secondary'], register: ['block', 'btn btn-primary'] });
    await page.click('#tab-login-btn');
    expect(await tabs()).toEqual({ login: ['block', 'btn btn-primary'], register: ['none', 'btn btn-secondary'] });
    expect(await page.inputValue('#login-password')).toBe('sbagliata');
    expect(await display('login-error')).toBe('block');
  });
});

describe('logout', () => {
  const archiveState = () => page.evaluate(() => ({
    rows: [...document.querySelectorAll('#archive-table-body tr')].map((tr) => tr.textContent.trim()),
    counters: ['stat-notarized', 'stat-pending'].map((id) => document.getElementById(id).textContent),
    search: document.getElementById('archive-search').value,
  }));
  const verifyCard = () => page.evaluate(() => {
    const card = document.getElementById('verify-result-card');
    return { display: card.style.display, text: card.textContent };
  });
  const EMPTY_ARCHIVE = { rows: ['Nessuna notarizzazione trovata in archivio.'], counters: ['0', '0'], search: '' };

  it('ends the session and clears the queue, the register, its counters and the verify card', async () => {
    const token = await registerAccount(session.service.url, { email: EMAIL, password: PASSWORD });
    const notarized = await fetch(`${session.service.url}/api/v1/notarize-hash`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ hash: 'ab'.repeat(32), filename: 'parere riservato.pdf', method: 'OTS', client_code: '', notarize: true }),
    });
    expect(notarized.ok).toBe(true);
    await start({ leftoverToken: token });
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
    await page.waitForFunction(() => document.getElementById('archive-table-body').textContent.includes('parere riservato.pdf'));
    await page.evaluate(() => { document.getElementById('archive-search').value = 'parere'; });
    await page.setInputFiles('#file-input', [
      { name: 'atto.pdf', mimeType: 'application/pdf', buffer: Buffer.from('atto') },
      { name: 'verbale.pdf', mimeType: 'application/pdf', buffer: Buffer.from('verbale') },
    ]);
    await waitForQueueLength(page, 2);
    await page.setInputFiles('#verify-file-input', { name: 'atto.pdf', mimeType: 'application/pdf', buffer: Buffer.from('atto') });
    await page.waitForFunction(() => document.getElementById('verify-result-card').textContent.includes('atto.pdf'));
    expect((await verifyCard()).text).toContain('atto.pdf');
    expect((await archiveState()).counters).toEqual(['0', '1']);
    await page.evaluate(() => {
      for (const id of ['login-password', 'register-password']) document.getElementById(id).value = 'rimasta';
    });
    const creditsBefore = await text('user-credits');

    await page.click('#logout-btn');

    expect(await display('login-modal')).toBe('flex');
    expect([await page.inputValue('#login-password'), await page.inputValue('#register-password')]).toEqual(['', '']);
    expect(await page.textContent('#queue-count-badge')).toBe('0 File');
    expect(await page.evaluate(() => Array.from(document.querySelectorAll('#batch-queue-body tr')).map((tr) => tr.textContent)))
      .toEqual(['Nessun file presente in coda. Trascina i tuoi documenti nel box sopra.']);
    expect(await archiveState()).toEqual(EMPTY_ARCHIVE);
    expect(await verifyCard()).toEqual({ display: 'none', text: '' });
    expect(await text('user-credits')).toBe(creditsBefore);
    expect(await heldToken()).toBe('none');
  });

  it('answers for the ended session that arrive after the logout are dropped', async () => {
    const token = await registerAccount(session.service.url, { email: EMAIL, password: PASSWORD });
    await session.dev.anchor(await notarizeDocument(session.service.url, token, 'tardivo.pdf', 'x'));
    await start({ leftoverToken: token });
    await page.waitForFunction(() => document.getElementById('archive-table-body').textContent.includes('tardivo.pdf'));
    // The list and the verdict are asked again, and the stand-in keeps both answers until the logout.
    const since = now();
    const held = ['GET /api/v1/files', 'POST /api/v1/verify-hash'];
    for (const target of held) await session.dev.hold(target, 1);
    await page.dispatchEvent('#refresh-archive-btn', 'click');
    await page.setInputFiles('#verify-file-input', { name: 'tardivo.pdf', mimeType: 'application/pdf', buffer: Buffer.from('x') });
    await expect.poll(async () => (await Promise.all(held.map((target) => session.dev.requestsTo(target, { since }))))
      .map((requests) => requests.length)).toEqual([1, 1]);
    await page.click('#logout-btn');
    const answered = ['/api/v1/files', '/api/v1/verify-hash'].map((path) => page.waitForResponse(
      (response) => new URL(response.url()).pathname === path,
    ));
    for (const target of held) expect(await session.dev.release(target)).toBe(1);
    for (const response of await Promise.all(answered)) {
      expect(response.status()).toBe(200);
      await response.finished();
    }
    await pageRequestsSettled(page, session.service.url);
    expect(await archiveState()).toEqual(EMPTY_ARCHIVE);
    expect(await verifyCard()).toEqual({ display: 'none', text: '' });
  });
});
