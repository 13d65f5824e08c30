// The frame in Chromium: the document's elements, navigation with its header texts, the colour
// theme and its persistence, and the quiet service check on its 45-second clock.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { pageRequestsSettled } from '../stand-in-controls.js';
import { openPage, registerAccount } from './harness.js';

// The title and subtitle each screen shows in the header.
const SCREEN_HEADERS = {
  notarize: { title: 'Notarizzazione In-Place Batch', subtitle: 'Calcolo SHA-256 locale & Co-location automatica delle prove' },
  explorer: { title: 'Esplora File PC', subtitle: 'File Explorer Integrato' },
  archive: { title: 'Archivio Notarizzazioni', subtitle: 'Registro storico reattivo dei file protetti' },
  verify: { title: 'Drag & Verify', subtitle: "Strumento di verifica dell'integrità locale e dell'ancoraggio" },
  settings: { title: 'Impostazioni & Account', subtitle: 'Gestione profilo, crediti e configurazione API' },
};

const FRAME_IDS = [
  'app', 'user-email', 'user-credits', 'logout-btn', 'page-title', 'page-subtitle', 'api-status-badge',
  'theme-toggle-btn', 'panel-notarize', 'panel-explorer', 'panel-archive', 'panel-verify', 'panel-settings',
  'login-modal', 'api-offline-modal', 'buy-credits-modal', 'run-confirm-dialog',
];
// The ids every screen module looks up; a missing or doubled one breaks that screen.
const SCREEN_IDS = [
  'tab-login-btn', 'tab-register-btn', 'login-form', 'login-email', 'login-password', 'login-error',
  'register-form', 'register-name', 'register-email', 'register-password', 'register-error', 'retry-api-btn',
  'stat-notarized', 'stat-pending', 'stat-credits', 'buy-credits-btn', 'dropzone', 'file-input', 'folder-input',
  'select-files-btn', 'select-folder-btn', 'client-code-input', 'notarize-method', 'method-info-box',
  'tsa-choice', 'tsa-choice-input', 'renew-known-input',
  'queue-count-badge', 'clear-batch-btn', 'start-batch-btn', 'batch-queue-body', 'batch-progress', 'batch-announcer',
  'archive-search', 'refresh-archive-btn', 'archive-table-body',
  'verify-dropzone', 'verify-file-input', 'verify-result-card',
  'explorer-open-root-btn', 'explorer-path-bar', 'explorer-up-btn', 'explorer-select-all-btn',
  'explorer-add-selected-btn', 'explorer-table-body',
  'buy-phase-packages', 'packages-grid', 'close-buy-modal-btn', 'buy-phase-checkout', 'checkout-credits-label',
  'checkout-qr-img', 'checkout-status-box', 'checkout-spinner', 'checkout-status-text', 'checkout-sats-label',
  'checkout-eur-label', 'checkout-bolt11', 'copy-bolt11-btn', 'checkout-back-btn', 'checkout-order-id',
  'buy-phase-success', 'success-credits-label', 'success-close-btn',
  'run-confirm-text', 'run-confirm-note', 'run-confirm-cancel', 'run-confirm-buy', 'run-confirm-some', 'run-confirm-all',
  'tsa-account-card', 'tsa-authority-state', 'tsa-authority-form', 'tsa-address', 'tsa-policy', 'tsa-authority-error',
  'tsa-anchors', 'tsa-anchors-error', 'tsa-anchor-add-btn', 'tsa-account-state', 'tsa-account-form', 'tsa-user',
  'tsa-password', 'tsa-account-error', 'tsa-remove-btn', 'tsa-account-check',
];

let session;
let page;
let token;

// Starts the page signed in (a token left in page storage is taken over at start), so the
// login dialog is out of the way, with the given theme stored.
async function load({ theme } = {}) {
  await page.evaluate(({ stored, leftover }) => {
    localStorage.clear();
    localStorage.setItem('qv_auth_token', leftover);
    if (stored !== undefined) localStorage.setItem('qv_theme', stored);
  }, { stored: theme, leftover: token });
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => window.app !== undefined && document.getElementById('login-modal').style.display === 'none');
}

// A restart keeps the page storage as it is (the theme) and signs in again.
async function restart() {
  await page.evaluate((leftover) => localStorage.setItem('qv_auth_token', leftover), token);
  await page.reload({ waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => window.app !== undefined && document.getElementById('login-modal').style.display === 'none');
}

const rootToken = (name) => page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);

beforeAll(async () => {
  session = await openPage();
  page = session.page;
  page.setDefaultTimeout(20000);
  token = await registerAccount(session.service.url);
});

afterAll(async () => {
  await session?.close();
});

describe('the document', () => {
  beforeAll(() => load());

  it('holds every id exactly once', async () => {
    const counts = await page.evaluate((ids) => ids.map((id) => [id, document.querySelectorAll(`[id="${id}"]`).length]),
      [...FRAME_IDS, ...SCREEN_IDS]);
    expect(counts.filter(([, n]) => n !== 1)).toEqual([]);
  });

  it('is Italian, titled, with the frame root followed by the four dialogs in order', async () => {
    // The document as served, before the controller touched it.
    const shape = await page.evaluate(async () => {
      const html = await (await fetch('/')).text();
      const document = new DOMParser().parseFromString(html, 'text/html');
      return {
      lang: document.documentElement.lang,
      title: document.title,
      bodyOrder: Array.from(document.body.children).filter((el) => el.id).map((el) => el.id),
      panels: Array.from(document.querySelectorAll('.view-panel')).map((el) => el.id),
      tabs: Array.from(document.querySelectorAll('.nav-item')).map((el) => [el.dataset.tab, el.textContent.trim()]),
        // The login dialog is shown at load: it has no hiding style of its own.
        dialogs: ['login-modal', 'api-offline-modal', 'buy-credits-modal'].map((id) => document.getElementById(id).getAttribute('style')),
        spinKeyframes: Array.from(document.querySelectorAll('body > style')).some((s) => s.textContent.includes('@keyframes spin')),
        header: [document.getElementById('page-title').textContent, document.getElementById('page-subtitle').textContent],
        badge: document.getElementById('api-status-badge').innerHTML,
        card: [document.getElementById('user-email').textContent, document.getElementById('user-credits').textContent],
      };
    });
    expect(shape).toMatchObject({ lang: 'it', title: 'Quorvane Desktop Enterprise', spinKeyframes: true });
    expect(shape.bodyOrder).toEqual(['app', 'login-modal', 'api-offline-modal', 'buy-credits-modal', 'run-confirm-dialog']);
    expect(shape.panels).toEqual(['panel-notarize', 'panel-explorer', 'panel-archive', 'panel-verify', 'panel-settings']);
    expect(shape.tabs).toEqual([
      ['notarize', 'Notarizza Batch'], ['explorer', 'Esplora File PC'], ['archive', 'Archivio Registro'],
      ['verify', 'Drag & Verify'], ['settings', 'Impostazioni'],
    ]);
    expect(shape.dialogs).toEqual([null, 'display: none;', 'display: none;']);
    expect(shape.header).toEqual([SCREEN_HEADERS.notarize.title, SCREEN_HEADERS.notarize.subtitle]);
    expect(shape.badge).toBe('<span class="dot-online" aria-hidden="true">🟢</span> API Ready');
    expect(shape.card).toEqual(['Account Utente', '0 Crediti']);
  });

  it('starts on the notarize screen with the header pair that the screen switch writes back', async () => {
    const header = await page.evaluate(() => ({
      title: document.getElementById('page-title').textContent,
      subtitle: document.getElementById('page-subtitle').textContent,
      active: Array.from(document.querySelectorAll('.view-panel.active, .nav-item.active')).map((el) => el.id || el.dataset.tab),
    }));
    expect(header).toEqual({ ...SCREEN_HEADERS.notarize, active: ['notarize', 'panel-notarize'] });
  });

  it('writes dates in Italian time', async () => {
    // The page's own module, as the development server hands it to the page; the script is
    // text so that the test runner does not rewrite its import.
    expect(await page.evaluate(`import('/src/workspace/shared/format.js').then(({ formatDateTime }) => [
      formatDateTime('2025-03-01T10:00:00'), formatDateTime('2025-07-01T10:00:00+01:00'),
    ])`)).toEqual(['01/03/2025 11:00:00', '01/07/2025 11:00:00']);
  });

  it('breaks a long file name without spaces inside its notice, within the window', async () => {
    const name = 'contratto_locazione_2026_versione_definitiva_firmata.pdf.ots';
    // The page's own notices module (see above), not a copy of it.
    const fit = await page.evaluate(`import('/src/workspace/notices.js').then(async ({ showToast }) => {
      showToast(${JSON.stringify(`Prova ${name} salvata automaticamente nella cartella dei download!`)}, 'info', 60000);
      const toast = document.querySelector('.toast-container').lastElementChild;
      await Promise.all(toast.getAnimations().map((animation) => animation.finished));
      const box = toast.getBoundingClientRect();
      const message = toast.lastElementChild.getBoundingClientRect();
      toast.remove();
      return { textInside: message.right <= box.right, boxInside: box.right <= window.innerWidth };
    })`);
    expect(fit).toEqual({ textInside: true, boxInside: true });
  });

  it('draws every icon from a shape the page defines', async () => {
    const broken = await page.evaluate(() => Array.from(document.querySelectorAll('use'))
      .map((use) => use.getAttribute('href'))
      .filter((href) => !document.querySelector(`symbol${href}`)));
    expect(broken).toEqual([]);
  });

  it('shows the service address on the settings screen and a fixed status line', async () => {
    await page.click('.nav-item[data-tab="settings"]');
    const panel = await page.evaluate(() => ({
      endpoint: document.querySelector('#panel-settings input').value,
      readOnly: document.querySelector('#panel-settings input').readOnly,
      text: document.getElementById('panel-settings').innerText,
    }));
    expect(panel.endpoint).toBe(`${session.service.url}/api/v1`);
    expect(panel.readOnly).toBe(true);
    expect(panel.text).toContain('🟢 API Active & Operational (v1.0)');
  });

  it('keeps the page itself from scrolling and from text selection', async () => {
    await page.setViewportSize({ width: 960, height: 640 });
    const layout = await page.evaluate(() => ({
      bodyOverflow: getComputedStyle(document.body).overflow,
      pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
      panelScrolls: getComputedStyle(document.getElementById('panel-notarize')).overflowY,
      selectable: ['td', '.nav-item', 'label', 'h2'].map((sel) => getComputedStyle(document.querySelector(sel)).userSelect),
    }));
    await page.setViewportSize({ width: 1200, height: 800 });
    expect(layout).toEqual({ bodyOverflow: 'hidden', pageScrolls: false, panelScrolls: 'auto', selectable: ['none', 'none', 'none', 'none'] });
  });
});

describe('navigation', () => {
  beforeAll(() => load());

  it.each([
    ['archive', SCREEN_HEADERS.archive],
    ['verify', SCREEN_HEADERS.verify],
    ['settings', SCREEN_HEADERS.settings],
    ['explorer', SCREEN_HEADERS.explorer],
    ['notarize', SCREEN_HEADERS.notarize],
  ])('%s: its entry and panel alone are active and the header reads its pair', async (tab, header) => {
    await page.click(`.nav-item[data-tab="${tab}"]`);
    const state = await page.evaluate(() => ({
      title: document.getElementById('page-title').textContent,
      subtitle: document.getElementById('page-subtitle').textContent,
      nav: Array.from(document.querySelectorAll('.nav-item.active')).map((el) => el.dataset.tab),
      panels: Array.from(document.querySelectorAll('.view-panel')).filter((el) => getComputedStyle(el).display !== 'none').map((el) => el.id),
    }));
    expect(state).toEqual({ ...header, nav: [tab], panels: [`panel-${tab}`] });
  });

  it('loads the archive on every switch to it, also when it is already shown', async () => {
    const archiveLoads = async () => (await session.dev.requestsTo('GET /api/v1/files*')).length;
    const before = await archiveLoads();
    await page.click('.nav-item[data-tab="archive"]');
    await page.click('.nav-item[data-tab="archive"]');
    await expect.poll(archiveLoads).toBe(before + 2);
  });
});

describe('colour theme', () => {
  const LIGHT = { '--bg-dark': '#f8fafc', '--text-main': '#0f172a', '--accent-primary': '#2460e5' };
  const DARK = { '--bg-dark': '#090d16', '--text-main': '#f8fafc', '--accent-primary': '#4d8ef7' };
  const themeState = async () => ({
    attribute: await page.evaluate(() => document.documentElement.getAttribute('data-theme')),
    button: await page.textContent('#theme-toggle-btn'),
    stored: await page.evaluate(() => localStorage.getItem('qv_theme')),
    tokens: Object.fromEntries(await Promise.all(Object.keys(LIGHT).map(async (n) => [n, await rootToken(n)]))),
  });

  it.each([
    ['nothing stored', undefined, { attribute: 'light', button: '🌙 Tema Scuro', stored: null, tokens: LIGHT }],
    ['"dark" stored', 'dark', { attribute: 'dark', button: '☀️ Tema Chiaro', stored: 'dark', tokens: DARK }],
    ['an unknown value stored', 'sepia', { attribute: 'sepia', button: '🌙 Tema Scuro', stored: 'sepia', tokens: LIGHT }],
  ])('opens with %s', async (_, stored, expected) => {
    await load({ theme: stored });
    expect(await themeState()).toEqual(expected);
  });

  it('a click switches every token at once, is stored, and survives a restart', async () => {
    await load();
    await page.click('#theme-toggle-btn');
    expect(await themeState()).toEqual({ attribute: 'dark', button: '☀️ Tema Chiaro', stored: 'dark', tokens: DARK });
    await restart();
    expect(await themeState()).toEqual({ attribute: 'dark', button: '☀️ Tema Chiaro', stored: 'dark', tokens: DARK });
    await page.click('#theme-toggle-btn');
    expect(await themeState()).toEqual({ attribute: 'light', button: '🌙 Tema Scuro', stored: 'light', tokens: LIGHT });
  });

  it('an unknown stored value turns dark at the next click', async () => {
    await load({ theme: 'sepia' });
    await page.click('#theme-toggle-btn');
    expect((await themeState()).stored).toBe('dark');
  });

  it('keeps the header band and table heads translucent in both themes', async () => {
    const fixed = () => page.evaluate(() => [
      getComputedStyle(document.querySelector('.top-header')).backgroundColor,
      getComputedStyle(document.querySelector('th')).backgroundColor,
    ]);
    await load();
    const light = await fixed();
    await page.click('#theme-toggle-btn');
    expect(await fixed()).toEqual(light);
    expect(light).toEqual(['rgba(17, 24, 39, 0.4)', 'rgba(0, 0, 0, 0.2)']);
  });
});

describe('failures no code of the page took care of', () => {
  beforeAll(() => load());

  const MESSAGE = '<img src=x onerror="window.__pwned=1"> & <b>rotto</b>';
  const shownNotices = () => page.evaluate(() => Array.from(document.querySelectorAll('.toast-container .toast'),
    (toast) => ({ className: toast.className, text: toast.textContent, markup: toast.querySelector('img, b') !== null })));

  it.each([
    ['a promise rejected with an error', (message) => { Promise.reject(new Error(message)); }],
    ['a promise rejected with a bare text', (message) => { Promise.reject(message); }],
    ['an error thrown by a timer', (message) => { setTimeout(() => { throw new Error(message); }); }],
  ])('%s: an error notice with the message as text, and a console line', async (_, fail) => {
    await page.evaluate(() => document.querySelector('.toast-container')?.replaceChildren());
    session.consoleMessages.length = 0;
    await page.evaluate(fail, MESSAGE);
    await expect.poll(shownNotices).toEqual([
      { className: 'toast error', text: `🔴 Si è verificato un errore imprevisto: ${MESSAGE}`, markup: false },
    ]);
    const logged = session.consoleMessages.filter((m) => m.type === 'error' && m.text.startsWith('Errore non gestito:'));
    expect(logged).toHaveLength(1);
    expect(logged[0].text).toContain(MESSAGE);
  });
});

describe('the quiet service check', () => {
  it('runs every 45 seconds without opening the offline dialog', async () => {
    // The page's time stands still from before its start: the 45 s are counted from the moment
    // the page sets its check going, however long the page and the test take meanwhile.
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await load();
    await page.waitForFunction(() => document.getElementById('api-status-badge').textContent.includes('API Ready'));
    const statusChecks = async () => (await session.dev.requestsTo('GET /api/v1/status')).length;
    await pageRequestsSettled(page, session.service.url); // a check still on its way is counted now
    const before = await statusChecks();
    await session.dev.fault('GET /api/v1/status', '500');
    try {
      await page.clock.runFor(44000);
      expect(await statusChecks()).toBe(before);
      await page.clock.runFor(1000);
      await page.waitForFunction(() => document.getElementById('api-status-badge').textContent.includes('API Offline'));
      expect(await statusChecks()).toBe(before + 1);
      expect(await page.evaluate(() => document.getElementById('api-offline-modal').style.display)).toBe('none');
    } finally {
      await session.dev.clearFaults();
    }
  });
});
