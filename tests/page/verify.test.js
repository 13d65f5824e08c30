// The verify screen in Chromium against the stand-in: the card's found, not-found and error
// outcomes, drops of several files, and that a verification touches nothing else.
import {
  afterAll, beforeAll, beforeEach, describe, expect, it,
} from 'vitest';

import { openPage, registerAccount } from './harness.js';
import {
  dropFiles, makeUnreadable, requestsTo, sha256Hex, signInWith, uploadDocument,
} from './batch-fixtures.js';

const REGISTERED = 'perizia giurata, pagina unica';
const ANCHORED = 'atto notarile ancorato';
const UNKNOWN = 'documento mai registrato';

let ctx;
let token;

const card = (page) => page.$eval('#verify-result-card', (c) => ({ shown: c.style.display, text: c.textContent }));

async function verifyByPicker(page, name, content) {
  await page.setInputFiles('#verify-file-input', [{ name, mimeType: 'application/octet-stream', buffer: Buffer.from(content) }]);
}

async function waitForOutcome(page) {
  await page.waitForFunction(() => {
    const text = document.getElementById('verify-result-card').textContent;
    return text !== '' && !text.startsWith('Calcolo hash SHA-256 locale e verifica in corso...');
  });
  return card(page);
}

beforeAll(async () => {
  ctx = await openPage();
  token = await registerAccount(ctx.service.url, 'verifica@example.it');
  await uploadDocument(ctx.service.url, token, 'perizia.pdf', REGISTERED);
  await ctx.dev.anchor(await uploadDocument(ctx.service.url, token, 'atto.pdf', ANCHORED));
});
afterAll(async () => { await ctx?.close(); });
beforeEach(async () => {
  await ctx.dev.clearFaults();
  await signInWith(ctx, token);
  await ctx.page.click('.nav-item[data-tab="verify"]');
});

describe('verification outcomes', () => {
  it('keeps the card hidden until the first verification', async () => {
    expect(await card(ctx.page)).toEqual({ shown: 'none', text: '' });
  });

  it.each([
    ['a registered copy under another name', 'copia-perizia.pdf', REGISTERED, [
      '✅ Documento Autentico e Notarizzato!', 'Nome File: copia-perizia.pdf', `SHA-256: ${sha256Hex(REGISTERED)}`,
      'Data Notarizzazione: ', 'Stato Ancoraggio: 🟡 In corso di ancoraggio']],
    ['an anchored document', 'atto.pdf', ANCHORED, ['✅ Documento Autentico e Notarizzato!', 'Stato Ancoraggio: 🟢 Ancorato in Bitcoin Blockchain']],
    ['an unknown document', 'nuovo.pdf', UNKNOWN, ['⚠️ Nessun Riscontro Trovato',
      "L'hash SHA-256 calculated per nuovo.pdf non risulta registrato nei registri Quorvane.", sha256Hex(UNKNOWN)]],
  ])('shows %s', async (_, name, content, parts) => {
    const { page } = ctx;
    await verifyByPicker(page, name, content);
    const outcome = await waitForOutcome(page);
    expect(outcome.shown).toBe('block');
    for (const part of parts) expect(outcome.text).toContain(part);
  });

  it.each([
    ['the service message', '500-message', 'Errore durante la verifica: Errore simulato dal servizio di sviluppo.'],
    ['the client text when the service gives none', '500', 'Errore durante la verifica: Errore verifica hash'],
    ['the network failure', 'close', 'Errore durante la verifica: Failed to fetch'],
  ])('reports a failed lookup with %s', async (_, mode, text) => {
    const { page } = ctx;
    // Without a count: the browser retries a request whose reused connection was dropped.
    await ctx.dev.fault('POST /api/v1/verify-hash', mode);
    await verifyByPicker(page, 'perizia.pdf', REGISTERED);
    expect((await waitForOutcome(page)).text).toBe(text);
    expect(await page.$eval('#verify-result-card > div', (d) => d.style.color)).toBe('var(--status-error)');
  });

  it('reports a file that cannot be read', async () => {
    const { page } = ctx;
    await makeUnreadable(page, 'sparito');
    await dropFiles(page, '#verify-dropzone', [{ name: 'sparito.pdf', content: 'x' }]);
    expect((await waitForOutcome(page)).text).toBe('Errore durante la verifica: Impossibile leggere il file.');
  });

  it('shows "--" for a registration without a date', async () => {
    const { page } = ctx;
    await page.evaluate(() => { app.api.verifyHash = async () => ({ found: true, anchored: false }); });
    await verifyByPicker(page, 'senza-data.pdf', 'qualunque');
    expect((await waitForOutcome(page)).text).toContain('Data Notarizzazione: --');
  });
});

describe('input', () => {
  it('verifies only the first file of a drop and clears the drag highlight', async () => {
    const { page } = ctx;
    await dropFiles(page, '#verify-dropzone', [{ name: 'primo.pdf', content: UNKNOWN }, { name: 'perizia.pdf', content: REGISTERED }]);
    const outcome = await waitForOutcome(page);
    expect(outcome.text).toContain('⚠️ Nessun Riscontro Trovato');
    expect(outcome.text).toContain('primo.pdf');
    expect((await requestsTo(ctx, 'POST', '/api/v1/verify-hash')).length).toBeGreaterThan(0);
    expect(await page.$eval('#verify-dropzone', (z) => z.classList.contains('drag-over'))).toBe(false);
  });

  it('opens the picker once from the zone and from its button', async () => {
    const { page } = ctx;
    const opened = await page.evaluate(() => {
      let count = 0;
      document.getElementById('verify-file-input').click = () => { count += 1; };
      document.querySelector('#verify-dropzone button').click();
      document.querySelector('#verify-dropzone .dropzone-title').click();
      return count;
    });
    expect(opened).toBe(2);
  });

  it('refreshes neither the credits nor the archive', async () => {
    const { page } = ctx;
    const before = (await requestsTo(ctx, 'GET', '/api/v1/')).length;
    await verifyByPicker(page, 'perizia.pdf', REGISTERED);
    await waitForOutcome(page);
    expect((await requestsTo(ctx, 'GET', '/api/v1/')).length).toBe(before);
  });
});
