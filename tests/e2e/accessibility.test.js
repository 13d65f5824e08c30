// The real window for someone who works by keyboard, with a screen reader or with low vision:
// the day's main job done with the keyboard alone (sign in, pick a folder, run the batch, save a
// record's proof, verify a document, open and leave the purchase dialog), and axe-core's WCAG 2.1
// A and AA rules on every screen, dialog and state in both colour themes, none of them left with
// a serious or critical violation.
import { randomUUID } from 'node:crypto';
import { mkdir, mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { axeViolations, blockingViolations } from './axe.js';
import {
  authorityDatabase, buyCredits, launchApp, registerAccount, runEnded, standInControls, startAppService,
  waitFor,
} from './harness.js';

const account = { email: `tastiera-e2e-${randomUUID()}@example.it`, password: 'segreta-e2e-123' };
const THEMES = ['light', 'dark'];
// More presses than any screen has controls before the one looked for.
const MAX_PRESSES = 80;
const LONG_NAME = 'perizia_tecnica_di_parte_sul_dissesto_del_solaio_versione_definitiva_con_allegati.pdf';
const INTERRUPTED = /^La notarizzazione del .+ si è interrotta: 1 documento accettato dal servizio attende la prova$/;

let service;
let dev;
let database;
let work;
let folder;
let app;
let page;

beforeAll(async () => {
  database = await authorityDatabase('e2e-accessibilita');
  service = await startAppService({ db: database });
  dev = standInControls(service.url);
  const token = await registerAccount(service.url, account);
  await buyCredits(service.url, token, 20);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-accessibilita-'));
  folder = path.join(work, 'Pratica Bianchi');
  await mkdir(path.join(folder, 'Allegati'), { recursive: true });
  await writeFile(path.join(folder, 'ricorso.pdf'), 'ricorso in appello');
  await writeFile(path.join(folder, 'Allegati', 'ricorso.pdf'), 'ricorso allegato, altra versione');
  const document = path.join(folder, 'ricorso.pdf');
  app = await launchApp({
    testHooks: true,
    env: { QV_TEST_PICK_FOLDER: folder, QV_TEST_PICK_FILES: [document, `${document}.ots`, `${document}.tsr`].join(':') },
  });
  page = app.page;
  await page.waitForFunction(() => window.app !== undefined);
});

afterAll(async () => {
  await app?.close();
  await service?.close();
  if (work) await rm(work, { recursive: true, force: true });
  if (database) await rm(database, { force: true });
});

/** The element holding the focus, as a selector-like line for failure messages. */
const focusedElement = () => page.evaluate(() => {
  const active = document.activeElement;
  return active ? `${active.tagName.toLowerCase()}#${active.id} ${active.textContent.trim().slice(0, 40)}` : 'none';
});

/**
 * Moves the focus with Tab (Shift+Tab when the control lies before the focus) until it is on the
 * control `selector` names, as a keyboard user would; fails when the keyboard cannot reach it.
 */
async function tabTo(selector) {
  for (let presses = 0; presses < MAX_PRESSES; presses += 1) {
    const where = await page.evaluate((s) => {
      const target = document.querySelector(s);
      const active = document.activeElement;
      if (!target) return 'missing';
      if (target === active) return 'here';
      if (!active || active === document.body) return 'after';
      const all = Array.from(document.querySelectorAll('*'));
      return all.indexOf(target) > all.indexOf(active) ? 'after' : 'before';
    }, selector);
    if (where === 'here') return;
    if (where === 'missing') throw new Error(`${selector} is not on the page`);
    await page.keyboard.press(where === 'after' ? 'Tab' : 'Shift+Tab');
  }
  throw new Error(`the keyboard did not reach ${selector}; the focus is on ${await focusedElement()}`);
}

/** Reaches a control with the keyboard and presses it with Enter. */
async function press(selector) {
  await tabTo(selector);
  await page.keyboard.press('Enter');
}

const currentTheme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

/** Switches the theme with the theme button, reached by keyboard unless a dialog covers it. */
async function showTheme(theme) {
  if (await currentTheme() === theme) return;
  await page.evaluate(() => document.getElementById('theme-toggle-btn').click());
  await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme);
}

/** Runs axe-core on what the window shows in each theme; answers the blocking violations by theme. */
async function blockingInBothThemes() {
  const found = {};
  for (const theme of THEMES) {
    await showTheme(theme);
    const blocking = blockingViolations(await axeViolations(page));
    if (blocking.length > 0) {
      found[theme] = blocking.map(({ id, impact, nodes }) => `${impact} ${id}: ${nodes.map((n) => n.target).join(', ')}`);
    }
  }
  return found;
}

/** The names of the queue's rows whose "Rimuovi" lies outside the table's visible width. */
const removeButtonsOutOfView = () => page.$$eval('#batch-queue-body tr[data-id]', (rows) => {
  const table = document.querySelector('#panel-notarize .table-container').getBoundingClientRect();
  return rows.filter((row) => {
    const remove = row.querySelector('button[data-action="remove"]').getBoundingClientRect();
    return remove.width === 0 || remove.left < table.left || remove.right > table.right;
  }).map((row) => row.querySelector('.file-name-cell').title);
});

const modalShown = (id) => page.evaluate((i) => document.getElementById(i).style.display === 'flex', id);

describe('before signing in', () => {
  it.each([
    ['sign-in', '#tab-login-btn'],
    ['registration', '#tab-register-btn'],
  ])('the %s dialog has no serious or critical violation', async (_name, tab) => {
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'flex');
    await page.click(tab);
    expect(await blockingInBothThemes()).toEqual({});
  });
});

describe('the main job by keyboard alone', () => {
  it('signs in, runs a folder, saves a proof from the archive, verifies, and leaves the purchase dialog with Escape', async () => {
    await page.click('#tab-login-btn');
    await tabTo('#login-email');
    await page.keyboard.type(account.email);
    await page.keyboard.press('Tab');
    await page.keyboard.type(account.password);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
    // The focus starts on the screen shown, not nowhere.
    expect(await focusedElement()).toContain('Notarizza Batch');

    await press('.nav-item[data-tab="notarize"]');
    await page.waitForSelector('#tsa-choice-input', { state: 'visible' });
    await tabTo('#tsa-choice-input');
    await page.keyboard.press('Space');
    expect(await page.isChecked('#tsa-choice-input')).toBe(true);
    await press('#select-folder-btn');
    await page.waitForFunction(() => window.app.batchQueue.length === 2
      && window.app.batchQueue.every((item) => item.status === 'ready'), null, { timeout: 60000 });
    await press('#start-batch-btn');
    // The run's cost is asked first, its "Avvia" holding the focus.
    await page.waitForSelector('#run-confirm-dialog[open]');
    expect(await focusedElement()).toContain('run-confirm-all');
    await page.keyboard.press('Enter');
    await runEnded(page);
    await page.waitForFunction(() => window.app.batchQueue.every((item) => item.status === 'pending_anchor'));
    await page.waitForFunction(() => document.getElementById('batch-announcer').textContent
      === 'Notarizzazione terminata: 2 di 2 file elaborati');
    // Nothing is left to send: the focus the start button lost for the run goes to "Svuota".
    expect(await focusedElement()).toContain('clear-batch-btn');
    // Both documents of the same name, told apart by their folder.
    expect(await page.$$eval('#batch-queue-body .file-path', (paths) => paths.map((p) => p.textContent))).toEqual(['Allegati/']);

    await press('.nav-item[data-tab="archive"]');
    await page.waitForFunction(() => document.querySelectorAll('#archive-table-body tr[data-id]').length === 2);
    await press('#archive-table-body button[data-action="proof"]');
    await waitFor(() => page.evaluate(() => Array.from(document.querySelectorAll('.toast'))
      .some((toast) => /Prova ricorso\.pdf.*scaricata/.test(toast.textContent))), 'the proof saved from the archive');

    await press('.nav-item[data-tab="verify"]');
    await press('#verify-dropzone button');
    await page.waitForFunction(() => document.querySelectorAll('#verify-result-card .result-box').length === 3, null, { timeout: 60000 });

    await tabTo('#theme-toggle-btn');
    const before = await currentTheme();
    await page.keyboard.press('Enter');
    expect(await currentTheme()).not.toBe(before);

    await press('.nav-item[data-tab="notarize"]');
    await press('#buy-credits-btn');
    await page.waitForSelector('#packages-grid button[data-index]');
    expect(await page.evaluate(() => document.getElementById('buy-credits-modal').contains(document.activeElement))).toBe(true);
    await page.keyboard.press('Escape');
    expect(await modalShown('buy-credits-modal')).toBe(false);
    expect(await focusedElement()).toContain('buy-credits-btn');
  });
});

describe('every screen, dialog and state in both themes', () => {
  const SCREENS = [
    ['the notarize screen after a run, the pointer on a row with its folder', 'notarize', async () => {
      // A row under the pointer is drawn a shade lighter in the dark theme: its folder still reads.
      await page.locator('#batch-queue-body tr[data-id]', { has: page.locator('.file-path') }).hover();
    }],
    ['the explorer with a folder open', 'explorer', async () => {
      await page.click('#explorer-open-root-btn');
      await page.waitForFunction(() => document.querySelectorAll('#explorer-table-body tr[data-name]').length > 0);
    }],
    ['the archive with records', 'archive', () => page.waitForSelector('#archive-table-body tr[data-id]')],
    ['the verify card with a proof and a token', 'verify', () => page.waitForSelector('#verify-result-card .result-box')],
    ['the settings', 'settings', () => page.waitForSelector('#tsa-account-card', { state: 'visible' })],
  ];
  it.each(SCREENS)('%s has no serious or critical violation', async (_name, tab, ready) => {
    await page.click(`.nav-item[data-tab="${tab}"]`);
    await ready();
    expect(await blockingInBothThemes()).toEqual({});
  });

  it('the question of a run\'s cost and a running batch have none; Escape answers the question "Annulla"', async () => {
    await page.click('.nav-item[data-tab="notarize"]');
    await page.click('#clear-batch-btn');
    // Documents not notarized yet, beside the first run's: the run has something to pay for. The
    // folder walk leaves the proofs and tokens written beside the documents out.
    await writeFile(path.join(folder, 'memoria.pdf'), 'memoria difensiva');
    // A name of one long word, which the row's note of the proof written beside it repeats.
    await writeFile(path.join(folder, 'Allegati', LONG_NAME), 'perizia tecnica');
    const documents = (await readdir(folder, { recursive: true, withFileTypes: true }))
      .filter((entry) => entry.isFile() && entry.name.endsWith('.pdf'));
    await page.click('#select-folder-btn');
    await page.waitForFunction((n) => window.app.batchQueue.length === n
      && window.app.batchQueue.every((item) => item.status === 'ready'), documents.length, { timeout: 60000 });
    await page.click('#start-batch-btn');
    await page.waitForSelector('#run-confirm-dialog[open]');
    // In the middle of the window, as every other dialog.
    expect(await page.$eval('#run-confirm-dialog', (dialog) => {
      const box = dialog.getBoundingClientRect();
      return Math.max(Math.abs(box.left + box.width / 2 - innerWidth / 2), Math.abs(box.top + box.height / 2 - innerHeight / 2));
    })).toBeLessThanOrEqual(1);
    expect(await blockingInBothThemes()).toEqual({});
    await page.keyboard.press('Escape');
    await runEnded(page);
    await page.waitForFunction(() => !document.getElementById('run-confirm-dialog').open);
    expect(await focusedElement()).toContain('start-batch-btn');
    await dev.hold('POST /api/v1/notarize-hash');
    try {
      await page.click('#start-batch-btn');
      await page.waitForSelector('#run-confirm-dialog[open]');
      await page.click('#run-confirm-all');
      // The run is under way: the start button is off until it ends.
      await page.waitForSelector('#start-batch-btn:disabled');
      expect(await blockingInBothThemes()).toEqual({});
    } finally {
      await dev.clearFaults();
    }
    await runEnded(page);
    await page.waitForFunction((name) => Array.from(document.querySelectorAll('#batch-queue-body .queue-note'))
      .some((note) => note.textContent.includes(name)), LONG_NAME);
    expect(await removeButtonsOutOfView()).toEqual([]);
  });

  it('the confirmation of "Elimina" has none, and Escape answers it', async () => {
    await page.click('.nav-item[data-tab="archive"]');
    await page.click('#archive-table-body button[data-action="delete"]');
    await page.waitForSelector('.page-dialog [role="alertdialog"]');
    expect(await blockingInBothThemes()).toEqual({});
    await page.keyboard.press('Escape');
    await page.waitForSelector('.page-dialog', { state: 'detached' });
  });

  it('the credit purchase and its invoice have none', async () => {
    await page.click('.nav-item[data-tab="notarize"]');
    await page.click('#buy-credits-btn');
    await page.waitForSelector('#packages-grid button[data-index]');
    expect(await blockingInBothThemes()).toEqual({});
    await page.click('#packages-grid button[data-index="0"]');
    await page.waitForFunction(() => document.getElementById('checkout-bolt11').value !== '');
    expect(await blockingInBothThemes()).toEqual({});
    await page.keyboard.press('Escape');
  });

  it('the notice of an interrupted run has none', async () => {
    // A document of the run above as the journal keeps one the service accepted and a stop cut
    // short of its proof: the page loaded anew offers to complete it.
    const journalled = await page.evaluate(async () => {
      const item = window.app.batchQueue.find((queued) => queued.status === 'pending_anchor');
      const record = (await window.app.api.getUserFiles()).find((listed) => listed.hash === item.hash);
      return window.qvHost.invoke('journal_accepted', {
        run: Date.now(),
        entries: [{ document: item.file.handle, fingerprint: item.hash, recordId: record.id, kinds: ['.ots'] }],
      });
    });
    expect(journalled.entries).toHaveLength(1);
    await page.reload();
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none'
      && document.querySelector('#recovery-notices .recovery-notice'), null, { timeout: 30000 });
    expect(await page.textContent('#recovery-notices .recovery-notice .result-line')).toMatch(INTERRUPTED);
    expect(await blockingInBothThemes()).toEqual({});
  });

  it('the offline dialog has none', async () => {
    await dev.fault('GET /api/v1/status', '500');
    try {
      await page.reload();
      await page.waitForFunction(() => document.getElementById('api-offline-modal').style.display === 'flex', null, { timeout: 30000 });
      expect(await blockingInBothThemes()).toEqual({});
    } finally {
      await dev.clearFaults();
    }
  });
});
