// What a keyboard and screen reader user meets in Chromium, and what every day's use needs: the
// dialogs' focus (in on opening, round inside, Escape where allowed, back to the opener), the
// notices' live region, queue rows that stay readable beside long states, the page's own
// confirmation showing a name exactly, the counters and the archive following a run, the choices
// kept across a reload, and the archive found by the client code.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import {
  afterAll, beforeAll, beforeEach, describe, expect, it,
} from 'vitest';

import { openPage, registerAccount } from './harness.js';
import {
  answerPageDialog, markRequests, notarizeDocument, notices, pickFiles, requestsTo, signInWith, startRun,
  waitForRunEnd, watchNotices,
} from './batch-fixtures.js';
import { pageRequestsSettled } from '../stand-in-controls.js';

let ctx;
let page;
let token;

const focused = () => page.evaluate(() => {
  const active = document.activeElement;
  return active === document.body ? null : (active.id || active.textContent.trim());
});
const insideOf = (selector) => page.evaluate((s) => document.querySelector(s).contains(document.activeElement), selector);
const display = (id) => page.evaluate((i) => document.getElementById(i).style.display, id);

/** Presses Tab `times` times and answers whether the focus stayed inside `selector` each time. */
async function tabsStayInside(selector, times, key = 'Tab') {
  const stayed = [];
  for (let i = 0; i < times; i += 1) {
    await page.keyboard.press(key);
    stayed.push(await insideOf(selector));
  }
  return stayed.every(Boolean);
}

async function signInFreshAccount() {
  token = await registerAccount(ctx.service.url, { email: `tastiera-${Date.now()}-${Math.random()}@example.it` });
  await signInWith(ctx, token);
}

beforeAll(async () => {
  ctx = await openPage();
  page = ctx.page;
});
afterAll(async () => { await ctx?.close(); });
beforeEach(async () => {
  await ctx.dev.clearFaults();
  await page.evaluate(() => localStorage.clear());
});

describe('dialogs by keyboard', () => {
  it('the sign-in dialog takes the focus, keeps Tab inside and cannot be left with Escape', async () => {
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'flex');
    expect(await focused()).toBe('login-email');
    expect(await tabsStayInside('#login-modal', 8)).toBe(true);
    expect(await tabsStayInside('#login-modal', 8, 'Shift+Tab')).toBe(true);
    await page.keyboard.press('Escape');
    expect(await display('login-modal')).toBe('flex');
    // The registration form takes the focus where its first field is.
    await page.click('#tab-register-btn');
    expect(await page.getAttribute('#tab-register-btn', 'aria-pressed')).toBe('true');
  });

  it('the purchase dialog opens from the keyboard, goes round, closes with Escape and gives the focus back', async () => {
    await signInFreshAccount();
    await page.focus('#buy-credits-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#packages-grid button[data-index]');
    expect(await insideOf('#buy-credits-modal')).toBe(true);
    expect(await tabsStayInside('#buy-credits-modal', 7)).toBe(true);
    // A package chosen by keyboard: the packages' phase hides, the focus moves to the checkout's.
    await page.focus('#packages-grid button[data-index="0"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('buy-phase-checkout').style.display === 'block');
    expect(await insideOf('#buy-phase-checkout')).toBe(true);
    await page.keyboard.press('Escape');
    expect(await display('buy-credits-modal')).toBe('none');
    expect(await focused()).toBe('buy-credits-btn');
  });

  it('the offline dialog holds the focus on "Riprova" and stays until the service answers', async () => {
    await signInFreshAccount();
    await ctx.dev.fault('GET /api/v1/status', '500');
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.getElementById('api-offline-modal').style.display === 'flex');
    expect(await focused()).toBe('retry-api-btn');
    await page.keyboard.press('Escape');
    expect(await display('api-offline-modal')).toBe('flex');
    await ctx.dev.clearFaults();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('api-offline-modal').style.display === 'none');
  });
});

describe('the header band', () => {
  // axe-core leaves the texts on the header's translucent band unjudged (the page behind it has a
  // gradient): their contrast is worked out here, the band laid over the page's own colour.
  const contrastsOnBand = () => page.evaluate(async () => {
    // Colours as they end up, not halfway through the badge's fade.
    await Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => null)));
    const rgba = (css) => (css.match(/[\d.]+/g) ?? []).map(Number).concat(1).slice(0, 4);
    const over = ([r, g, b, a], [br, bg, bb]) => [r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a)];
    const channel = (c) => { const v = c / 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    const band = document.querySelector('.top-header');
    const behind = over(rgba(getComputedStyle(band).backgroundColor), rgba(getComputedStyle(document.getElementById('app')).backgroundColor));
    const backgroundOf = (element) => {
      const layers = [];
      for (let node = element; node !== band; node = node.parentElement) layers.unshift(rgba(getComputedStyle(node).backgroundColor));
      return layers.reduce((below, layer) => over(layer, below), behind);
    };
    return Array.from(band.querySelectorAll('#page-title, #page-subtitle, #api-status-badge, #theme-toggle-btn, .badge-privacy-text'), (element) => {
      const [lighter, darker] = [luminance(over(rgba(getComputedStyle(element).color), backgroundOf(element))), luminance(backgroundOf(element))]
        .sort((a, b) => b - a);
      return [element.id || element.className, Math.round(((lighter + 0.05) / (darker + 0.05)) * 100) / 100];
    });
  });

  it.each([
    ['light', 'API Ready', ''],
    ['light', 'Controllo API...', 'checking'],
    ['light', 'API Offline', 'offline'],
    ['dark', 'API Ready', ''],
    ['dark', 'Controllo API...', 'checking'],
    ['dark', 'API Offline', 'offline'],
  ])('in the %s theme with "%s" keeps its texts at 4.5:1 at least', async (theme, _label, state) => {
    await page.evaluate((t) => localStorage.setItem('qv_theme', t), theme);
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    // The badge's look of that state, as the service check gives it.
    await page.evaluate((look) => { document.getElementById('api-status-badge').className = `badge-api-status ${look}`.trim(); }, state);
    const low = (await contrastsOnBand()).filter(([, contrast]) => contrast < 4.5);
    expect(low).toEqual([]);
  });
});

describe('the notices in the corner', () => {
  it('are a polite live region, an error an alert of its own, their icons hidden from readers', async () => {
    await signInFreshAccount();
    await notarizeDocument(ctx.service.url, token, 'atto.pdf', 'atto');
    await watchNotices(page);
    await page.click('.nav-item[data-tab="archive"]');
    await page.locator('#archive-table-body button[data-action="proof"]').click();
    await expect.poll(async () => (await notices(page)).map((n) => n.className)).toEqual(['toast info']);
    // A failure nobody caught is told as an error.
    await page.evaluate(() => { setTimeout(() => { throw new Error('guasto di prova'); }); });
    await expect.poll(async () => (await notices(page)).map((n) => n.className)).toEqual(['toast info', 'toast error']);
    const area = await page.$eval('.toast-container', (node) => ({
      role: node.getAttribute('role'),
      live: node.getAttribute('aria-live'),
      toasts: Array.from(node.querySelectorAll('.toast'), (toast) => [toast.className, toast.getAttribute('role'),
        toast.firstElementChild.getAttribute('aria-hidden')]),
    }));
    expect(area).toEqual({
      role: 'status',
      live: 'polite',
      toasts: [['toast info', null, 'true'], ['toast error', 'alert', 'true']],
    });
  });
});

describe('queue rows', () => {
  const LONG = 'Istanza_di_rinvio_udienza_del_ventitre_marzo_duemilaventisei_con_allegati_e_note_difensive.pdf';
  let work;

  beforeAll(async () => {
    work = await mkdtemp(path.join(os.tmpdir(), 'qv-righe-'));
    for (const folder of ['Allegati', 'Corrispondenza con il cliente']) {
      await mkdir(path.join(work, 'Pratica Rossi', folder), { recursive: true });
      await writeFile(path.join(work, 'Pratica Rossi', folder, LONG), `contenuto di ${folder}`);
    }
    await writeFile(path.join(work, 'Pratica Rossi', 'Verbale di conciliazione sottoscritto dalle parti.pdf'), 'verbale');
  });
  afterAll(async () => { if (work) await rm(work, { recursive: true, force: true }); });

  it('keep long names readable, tell same-named documents apart by their folder, and keep "Rimuovi" in view', async () => {
    await signInFreshAccount();
    await page.setInputFiles('#folder-input', path.join(work, 'Pratica Rossi'));
    await page.waitForFunction(() => document.querySelectorAll('#batch-queue-body tr[data-id]').length === 3);
    await startRun(page);
    await waitForRunEnd(page, { timeout: 30000 });
    // The longest state a run leaves on a row.
    await page.waitForFunction(() => Array.from(document.querySelectorAll('#batch-queue-body .status-badge'))
      .every((badge) => badge.textContent === '🟡 OTS Avviato (In attesa Ancoraggio)'));
    const rows = await page.$$eval('#batch-queue-body tr[data-id]', (all) => {
      const container = document.querySelector('#panel-notarize .table-container').getBoundingClientRect();
      return all.map((row) => {
        const name = row.querySelector('.file-name-cell > span');
        const box = name.getBoundingClientRect();
        const remove = row.querySelector('button[data-action="remove"]').getBoundingClientRect();
        const lineHeight = parseFloat(getComputedStyle(name).lineHeight) || 18;
        return {
          name: name.textContent,
          folder: row.querySelector('.file-path')?.textContent ?? '',
          title: row.querySelector('.file-name-cell').title,
          nameWidth: box.width,
          nameLines: Math.round(box.height / lineHeight),
          removeInView: remove.left >= container.left && remove.right <= container.right && remove.width > 0,
        };
      });
    });
    expect(rows.map((row) => [row.folder, row.title]).sort()).toEqual([
      ['', 'Verbale di conciliazione sottoscritto dalle parti.pdf'],
      ['Allegati/', `Allegati/${LONG}`],
      ['Corrispondenza con il cliente/', `Corrispondenza con il cliente/${LONG}`],
    ]);
    for (const row of rows) {
      expect(row.removeInView, row.name).toBe(true);
      // Letter by letter a name would stand a few characters wide and dozens of lines tall.
      expect(row.nameWidth, row.name).toBeGreaterThan(150);
      expect(row.nameLines, row.name).toBeLessThanOrEqual(4);
    }
  });
});

describe('removal from the archive', () => {
  const NAME = 'Istanza di rinvio "urgente" & allegati <bis>.pdf';

  it('asks in the page\'s own box with the name as it is, Escape keeps the record and gives the focus back', async () => {
    await signInFreshAccount();
    await notarizeDocument(ctx.service.url, token, NAME, 'istanza');
    await page.click('.nav-item[data-tab="archive"]');
    const remove = page.locator('#archive-table-body button[data-action="delete"]');
    await remove.focus();
    markRequests(ctx);
    await page.keyboard.press('Enter');
    const box = page.locator('.page-dialog [role="alertdialog"]');
    await box.waitFor();
    expect(await box.locator('.page-dialog-text').textContent()).toBe(`Sei sicuro di voler rimuovere "${NAME}" dal tuo archivio visibile?\n\n`
      + 'Nota: L\'impronta crittografica sulla blockchain rimarrà valida e verificabile tramite lo strumento Drag & Verify.');
    expect(await box.evaluate((node) => [node.getAttribute('aria-modal'), document.getElementById(node.getAttribute('aria-labelledby')).textContent]))
      .toEqual(['true', "Rimuovere dall'archivio?"]);
    expect(await focused()).toBe('Annulla');
    expect(await tabsStayInside('.page-dialog', 3)).toBe(true);
    await page.keyboard.press('Escape');
    await box.waitFor({ state: 'detached' });
    expect(await focused()).toBe('🗑️ Elimina');
    expect(await requestsTo(ctx, 'DELETE', '/api/v1/file/')).toEqual([]);

    await page.keyboard.press('Enter');
    await answerPageDialog(page, 'Elimina');
    await page.waitForFunction(() => document.querySelector('#archive-table-body .table-empty'));
  });
});

describe('every day', () => {
  it('the counters and the archive follow a run without "Aggiorna Registro"', async () => {
    await signInFreshAccount();
    await page.click('.nav-item[data-tab="archive"]');
    await page.waitForFunction(() => document.querySelector('#archive-table-body .table-empty'));
    await page.click('.nav-item[data-tab="notarize"]');
    expect(await page.textContent('#stat-pending')).toBe('0');
    await pickFiles(page, [{ name: 'uno.pdf', content: 'uno' }, { name: 'due.pdf', content: 'due' }]);
    await page.waitForFunction(() => !document.getElementById('start-batch-btn').disabled);
    await startRun(page);
    await waitForRunEnd(page, { timeout: 30000 });
    await expect.poll(() => page.textContent('#stat-pending')).toBe('2');
    expect(await page.textContent('#stat-notarized')).toBe('0');
    expect(await page.$$eval('#archive-table-body .file-name-cell', (cells) => cells.map((c) => c.textContent)).then((names) => names.sort()))
      .toEqual(['due.pdf', 'uno.pdf']);
    // The run's end is told to screen readers.
    expect(await page.textContent('#batch-announcer')).toBe('Notarizzazione terminata: 2 di 2 file elaborati');
  });

  it('keeps the method and the time-stamp choice across a reload', async () => {
    await signInFreshAccount();
    expect([await page.inputValue('#notarize-method'), await page.isChecked('#tsa-choice-input')]).toEqual(['OTS', false]);
    // Outside the desktop window the choice is hidden, but kept as the window keeps it; the
    // time-stamps go with OpenTimestamps only, so it is ticked first.
    await page.evaluate(() => document.getElementById('tsa-choice-input').click());
    await page.selectOption('#notarize-method', 'OP_RETURN');
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => window.app !== undefined);
    expect([await page.inputValue('#notarize-method'), await page.isChecked('#tsa-choice-input')]).toEqual(['OP_RETURN', true]);
    expect(await page.textContent('#method-info-box')).toContain('Bitcoin OP_RETURN');
  });

  it('keeps a short name whole in the archive, the row\'s buttons in view', async () => {
    token = await registerAccount(ctx.service.url, { email: `archivio-${Date.now()}@example.it` });
    // Two short names: the name column is the narrowest the table can make it.
    await notarizeDocument(ctx.service.url, token, 'ricorso.pdf', 'ricorso');
    await notarizeDocument(ctx.service.url, token, 'ricorso.pdf', 'ricorso, altra versione');
    await signInWith(ctx, token);
    await page.click('.nav-item[data-tab="archive"]');
    await page.waitForFunction(() => document.querySelectorAll('#archive-table-body tr[data-id]').length === 2);
    const rows = await page.$$eval('#archive-table-body tr[data-id]', (all) => {
      const table = document.querySelector('#panel-archive .table-container').getBoundingClientRect();
      return all.map((row) => {
        const name = document.createRange();
        name.selectNodeContents(row.querySelector('.file-name-cell span'));
        const remove = row.querySelector('button[data-action="delete"]').getBoundingClientRect();
        return {
          lines: new Set(Array.from(name.getClientRects(), (line) => Math.round(line.top))).size,
          removeInView: remove.left >= table.left && remove.right <= table.right,
        };
      });
    });
    expect(rows).toEqual([{ lines: 1, removeInView: true }, { lines: 1, removeInView: true }]);
  });

  it('shows each record\'s client code and finds records by it', async () => {
    await signInFreshAccount();
    await notarizeDocument(ctx.service.url, token, 'parere.pdf', 'parere', 'PRAT-2026-089 / Studio Rossi');
    await notarizeDocument(ctx.service.url, token, 'ricorso.pdf', 'ricorso', 'PRAT-2025-001');
    await notarizeDocument(ctx.service.url, token, 'nota.pdf', 'nota');
    await page.click('.nav-item[data-tab="archive"]');
    await page.waitForFunction(() => document.querySelectorAll('#archive-table-body tr[data-id]').length === 3);
    const shown = () => page.$$eval('#archive-table-body tr', (rows) => rows.map((row) => [
      row.querySelector('.file-name-cell')?.textContent ?? row.textContent, row.querySelector('.record-client-code')?.textContent ?? null]));
    expect(await shown()).toEqual([
      ['nota.pdf', null],
      ['ricorso.pdf', 'Codice Pratica: PRAT-2025-001'],
      ['parere.pdf', 'Codice Pratica: PRAT-2026-089 / Studio Rossi'],
    ]);
    await page.fill('#archive-search', 'PRAT-2026');
    expect(await shown()).toEqual([['parere.pdf', 'Codice Pratica: PRAT-2026-089 / Studio Rossi']]);
    await page.fill('#archive-search', 'studio rossi');
    expect(await shown()).toEqual([['parere.pdf', 'Codice Pratica: PRAT-2026-089 / Studio Rossi']]);
  });

  // Last in the file: the page's clock is Playwright's from here on, moved by the test.
  it('shows a record anchored while the window is open, asking the list once a minute while one waits', async () => {
    const ANCHORING_CHECK_INTERVAL_MS = 60000;
    await page.clock.install();
    token = await registerAccount(ctx.service.url, { email: `ancoraggio-${Date.now()}@example.it` });
    const [first, second] = [
      await notarizeDocument(ctx.service.url, token, 'uno.pdf', 'uno'),
      await notarizeDocument(ctx.service.url, token, 'due.pdf', 'due'),
    ];
    await signInWith(ctx, token);
    await page.click('.nav-item[data-tab="archive"]');
    const states = () => page.$$eval('#archive-table-body .status-badge', (badges) => badges.map((b) => b.textContent));
    const counters = () => page.$$eval(['#stat-notarized', '#stat-pending'].join(','), (cards) => cards.map((c) => c.textContent));
    const PENDING = '🟡 OTS Avviato (Pending)';
    const ANCHORED = '🟢 Ancorato in Bitcoin';
    await expect.poll(states).toEqual([PENDING, PENDING]);
    const nextRound = async (expected) => {
      markRequests(ctx);
      await page.clock.fastForward(ANCHORING_CHECK_INTERVAL_MS);
      await expect.poll(states).toEqual(expected);
      await pageRequestsSettled(page, ctx.service.url);
      return (await requestsTo(ctx, 'GET', '/api/v1/files')).length;
    };
    await ctx.dev.anchor(first);
    expect(await nextRound([PENDING, ANCHORED])).toBe(1);
    expect(await counters()).toEqual(['1', '1']);
    await ctx.dev.anchor(second);
    expect(await nextRound([ANCHORED, ANCHORED])).toBe(1);
    expect(await counters()).toEqual(['2', '0']);
    // Nothing waits any more: the list is not asked again.
    expect(await nextRound([ANCHORED, ANCHORED])).toBe(0);
  });
});
