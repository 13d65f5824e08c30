// The archive screen in Chromium against the stand-in: loading and counting the register,
// the search, proofs, certificates and removal, and what each failure leaves on screen.
import {
  afterAll, beforeAll, beforeEach, describe, expect, it,
} from 'vitest';
import { readFile } from 'node:fs/promises';

import { pageRequestsSettled } from '../stand-in-controls.js';
import { openPage, registerAccount } from './harness.js';
import {
  answerPageDialog, markRequests, notarizeDocument, notices, readProof, recordsOf, requestsTo, sha256Hex, signInWith, watchNotices,
} from './batch-fixtures.js';

const DOCS = [
  { name: 'Relazione.PDF', content: 'relazione tecnica' },
  { name: 'contratto.pdf', content: 'contratto firmato' },
  { name: "l'atto <b>\"finale\"</b>.docx", content: 'atto finale' },
];
const NOT_FOUND = 'Nessuna notarizzazione trovata in archivio.';

let ctx;
let ids; // record id by document name
let token;

const archiveNames = (page) => page.$$eval('#archive-table-body tr', (rows) => rows.map((r) => (r.cells.length === 5 ? r.querySelector('.file-name-cell').textContent : r.textContent)));
const rowOf = (page, name) => page.locator('#archive-table-body tr').filter({ has: page.locator('.file-name-cell', { hasText: name }) });

/**
 * Clicks a button of a row whose record is missing from the loaded list, as a row left on screen
 * after its record left the list would be: the first row is made to name the record `id`.
 */
function clickStaleRow(page, id, action) {
  return page.evaluate(([recordId, name]) => {
    const row = document.querySelector('#archive-table-body tr[data-id]');
    row.dataset.id = String(recordId);
    row.querySelector(`button[data-action="${name}"]`).click();
  }, [id, action]);
}

async function openArchive() {
  markRequests(ctx);
  await ctx.page.click('.nav-item[data-tab="archive"]');
  await ctx.page.waitForFunction(() => document.querySelector('#archive-table-body .file-name-cell'));
  // Rows drawn from the load at sign-in may come first: the tab's own load has reached the
  // service too before a test counts what it asks next.
  await expect.poll(async () => (await requestsTo(ctx, 'GET', '/api/v1/files')).length).toBeGreaterThan(0);
}

beforeAll(async () => {
  ctx = await openPage();
});
afterAll(async () => { await ctx?.close(); });
beforeEach(async () => {
  await ctx.dev.clearFaults();
  token = await registerAccount(ctx.service.url, { email: `archivio-${Date.now()}-${Math.random()}@example.it` });
  ids = {};
  for (const d of DOCS) ids[d.name] = await notarizeDocument(ctx.service.url, token, d.name, d.content);
  await ctx.dev.anchor(ids['Relazione.PDF']);
  ctx.consoleMessages.length = 0;
  await signInWith(ctx, token);
  await watchNotices(ctx.page);
  markRequests(ctx);
});

describe('loading', () => {
  it('lists the records as the service gives them and writes both counters', async () => {
    const { page } = ctx;
    await openArchive();
    expect(await archiveNames(page)).toEqual(DOCS.map((d) => d.name).reverse());
    expect([await page.textContent('#stat-notarized'), await page.textContent('#stat-pending')]).toEqual(['1', '2']);
    const badges = await page.$$eval('#archive-table-body .status-badge', (b) => b.map((x) => [x.className, x.textContent]));
    expect(badges).toEqual([
      ['status-badge pending', '🟡 OTS Avviato (Pending)'],
      ['status-badge pending', '🟡 OTS Avviato (Pending)'],
      ['status-badge anchored', '🟢 Ancorato in Bitcoin'],
    ]);
    const digest = sha256Hex('contratto firmato');
    expect(await rowOf(page, 'contratto.pdf').locator('.hash-code').textContent()).toBe(`${digest.slice(0, 16)}...${digest.slice(56)}`);
  });

  const RECORD = { id: 99, filename: 'x.pdf', hash: 'ab'.repeat(32), uploaded_at: '2026-12-16T09:15:03', status: 'pending' };
  it.each([
    ['a null record in the list', { status: 'success', data: [RECORD, null] }],
    ['success without data', { status: 'success' }],
    ['a record without a name', { status: 'success', data: [{ ...RECORD, filename: undefined }] }],
  ])('takes an answer with %s as a failed load: the table stays usable and the search throws nothing', async (_name, answer) => {
    const { page } = ctx;
    await openArchive();
    await ctx.dev.answerWith('GET /api/v1/files', answer);
    ctx.consoleMessages.length = 0;
    await page.click('#refresh-archive-btn');
    await expect.poll(() => ctx.consoleMessages.filter((m) => m.text.startsWith('Errore caricamento archivio:')).length).toBe(1);
    expect(ctx.consoleMessages.find((m) => m.text.startsWith('Errore caricamento archivio:')).text).toContain('Errore caricamento lista file');
    const errorsBefore = ctx.pageErrors.length;
    await page.fill('#archive-search', 'contr');
    expect(await archiveNames(page)).toEqual(['contratto.pdf']);
    await page.fill('#archive-search', '');
    expect(await archiveNames(page)).toHaveLength(3);
    expect(ctx.pageErrors.length).toBe(errorsBefore);
    expect([await page.textContent('#stat-notarized'), await page.textContent('#stat-pending')]).toEqual(['1', '2']);
  });

  it('keeps the loading text and the counters when the first load fails', async () => {
    const { page } = ctx;
    await ctx.dev.fault('GET /api/v1/files', '500-message');
    ctx.consoleMessages.length = 0;
    await signInWith(ctx, token);
    await page.click('.nav-item[data-tab="archive"]');
    await expect.poll(() => ctx.consoleMessages.filter((m) => m.text.startsWith('Errore caricamento archivio:')).length).toBeGreaterThan(0);
    expect(await archiveNames(page)).toEqual(['Caricamento archivio in corso...']);
    expect([await page.textContent('#stat-notarized'), await page.textContent('#stat-pending')]).toEqual(['0', '0']);
  });

  it.each([
    ['RELAZIONE', ['Relazione.PDF']],
    ['   contratto.PDF  ', ['contratto.pdf']],
    ['<b>"finale"', ["l'atto <b>\"finale\"</b>.docx"]],
    ['nessun documento', [NOT_FOUND]],
    ['', ["l'atto <b>\"finale\"</b>.docx", 'contratto.pdf', 'Relazione.PDF']],
  ])('filters the loaded list by the query %j', async (query, shown) => {
    const { page } = ctx;
    await openArchive();
    markRequests(ctx);
    await page.fill('#archive-search', query);
    expect(await archiveNames(page)).toEqual(shown);
    expect(await requestsTo(ctx, 'GET', '/api/v1/files')).toEqual([]);
  });

  it('finds a record by 8 characters from the middle of its fingerprint', async () => {
    const { page } = ctx;
    await openArchive();
    await page.fill('#archive-search', sha256Hex('contratto firmato').slice(30, 38).toUpperCase());
    expect(await archiveNames(page)).toEqual(['contratto.pdf']);
  });
});

describe('proofs and certificates', () => {
  it.each([
    ['an anchored record: its Bitcoin attestation', 'Relazione.PDF', 'relazione tecnica', 'BitcoinBlockHeaderAttestation'],
    ['a pending record: its calendar attestation', 'contratto.pdf', 'contratto firmato', 'PendingAttestation'],
  ])('saves the record\'s own proof from the service for %s, and stamps nothing', async (_name, name, content, kind) => {
    const { page } = ctx;
    await openArchive();
    const download = page.waitForEvent('download');
    await rowOf(page, name).getByText('🛡️ Prova .ots').click();
    const saved = await download;
    expect(saved.suggestedFilename()).toBe(`${name}.ots`);
    const proof = await readProof(await saved.path());
    expect(proof.fileDigest).toBe(sha256Hex(content));
    expect(proof.attestations.map((a) => a.kind)).toEqual([kind]);
    expect((await requestsTo(ctx, 'GET', `/api/v1/file/${ids[name]}/ots`))).toHaveLength(1);
    expect(await requestsTo(ctx, 'POST', '/calendar/')).toEqual([]);
    await expect.poll(() => notices(page)).toEqual([{ className: 'toast info', text: `Prova ${name}.ots scaricata ed inserita con successo!` }]);
  });

  it('stamps the fingerprint afresh only when the service has no proof, and says it carries today\'s date', async () => {
    const { page } = ctx;
    await ctx.dev.fault('GET /api/v1/file/:id/ots', '500');
    await ctx.dev.fault('GET /download_ots/:id', '500');
    await openArchive();
    const download = page.waitForEvent('download');
    await rowOf(page, 'contratto.pdf').getByText('🛡️ Prova .ots').click();
    const saved = await download;
    expect(saved.suggestedFilename()).toBe('contratto.pdf.ots');
    const proof = await readProof(await saved.path());
    expect(proof.fileDigest).toBe(sha256Hex('contratto firmato'));
    expect(proof.firstOp).toEqual({ name: 'prepend', arg: '00' });
    expect(await requestsTo(ctx, 'POST', '/calendar/a/digest')).toHaveLength(1);
    await expect.poll(() => notices(page)).toEqual([{
      className: 'toast warning',
      text: 'Il servizio non ha fornito la prova di questo documento: la prova contratto.pdf.ots, salvata nella cartella '
        + 'dei download, è stata generata ora dai calendari OpenTimestamps e attesta la data di oggi, non quella della notarizzazione.',
    }]);
  });

  it('shows the service text as a warning when no proof can be had', async () => {
    const { page } = ctx;
    for (const c of ['a', 'b', 'c', 'd']) await ctx.dev.fault(`POST /calendar/${c}/digest`, '500');
    await ctx.dev.fault('GET /api/v1/file/:id/ots', '500');
    await ctx.dev.fault('GET /download_ots/:id', '500');
    await openArchive();
    await rowOf(page, 'contratto.pdf').getByText('🛡️ Prova .ots').click();
    await expect.poll(() => notices(page)).toEqual([{ className: 'toast warning',
      text: 'La prova .ots crittografica è in corso di consolidamento sui calendari OpenTimestamps sul VPS.' }]);
  });

  it('names the proof of a record missing from the loaded list by its id, from the service', async () => {
    const { page } = ctx;
    await openArchive();
    const id = ids['contratto.pdf'];
    // The list is loaded again without the record, which the service still holds.
    const others = (await recordsOf(ctx.service.url, token)).filter((record) => record.id !== id);
    await ctx.dev.answerWith('GET /api/v1/files', { status: 'success', data: others });
    await page.click('#refresh-archive-btn');
    await page.waitForFunction(() => !document.getElementById('archive-table-body').textContent.includes('contratto.pdf'));
    await ctx.dev.clearFaults();
    const calendarsBefore = (await requestsTo(ctx, 'POST', '/calendar/')).length;
    const download = page.waitForEvent('download');
    await clickStaleRow(page, id, 'proof');
    expect((await download).suggestedFilename()).toBe(`prova_${id}.ots`);
    expect((await requestsTo(ctx, 'POST', '/calendar/')).length).toBe(calendarsBefore);
  });

  it('warns that the certificate of a pending record is not yet available', async () => {
    const { page } = ctx;
    await openArchive();
    await rowOf(page, 'contratto.pdf').getByText('📜 Certificato PDF').click();
    await expect.poll(() => notices(page)).toEqual([{ className: 'toast warning',
      text: 'Certificato non ancora disponibile (in attesa di ancoraggio blocco Bitcoin)' }]);
  });

  it('saves the certificate of an anchored record under its whole name', async () => {
    const { page } = ctx;
    await openArchive();
    const download = page.waitForEvent('download');
    await rowOf(page, 'Relazione.PDF').getByText('📜 Certificato PDF').click();
    const saved = await download;
    expect(saved.suggestedFilename()).toBe('Relazione.PDF_Certificato.pdf');
    expect((await readFile(await saved.path())).subarray(0, 5).toString()).toBe('%PDF-');
    await expect.poll(() => notices(page)).toEqual([{ className: 'toast info', text: 'Certificato Relazione.PDF_Certificato.pdf scaricato con successo!' }]);
  });
});

describe('verification report', () => {
  // Outside the host the report goes to the browser's print dialog: what it would print is
  // taken as the report's rows and commands instead.
  const catchPrints = (page) => page.evaluate(() => {
    window.printed = [];
    window.print = () => {
      const report = document.querySelector('.print-report');
      const rows = Object.fromEntries(Array.from(report.querySelectorAll('dt'), (dt) => [dt.textContent, dt.nextElementSibling.textContent]));
      window.printed.push({
        rows,
        commands: report.querySelector('pre').textContent.split('\n'),
        pages: Array.from(report.querySelectorAll('.report-page-number'), (number) => number.textContent),
      });
    };
  });
  const printed = (page) => page.evaluate(() => window.printed);

  it('prints the report of an anchored record from its fingerprint and its proof, naming the files as the user holds them', async () => {
    const { page } = ctx;
    await openArchive();
    await catchPrints(page);
    await rowOf(page, 'Relazione.PDF').getByText('📄 Rapporto di verifica').click();
    await expect.poll(() => printed(page)).toHaveLength(1);
    const [{ rows, commands, pages }] = await printed(page);
    expect(rows).toMatchObject({
      Nome: 'Relazione.PDF',
      Dimensione: 'sconosciuta (il documento non è stato letto in questa verifica)',
      'Impronta SHA-256': sha256Hex('relazione tecnica'),
    });
    expect(rows.Registrazione).toMatch(/^documento n\. \d+ del servizio di notarizzazione, registrato il \d\d\/\d\d\/\d{4} /);
    expect(rows['Blocco Bitcoin']).toMatch(/^n\. \d+$/);
    expect(commands).toEqual(["DOC='Relazione.PDF'", "OTS='Relazione.PDF.ots'", 'sha256sum -- "$DOC"', 'ots verify -f "$DOC" "$OTS"']);
    expect(pages).toEqual(['Pagina 1 di 1']);
  });

  it('prints none from a fresh stamp of today, which is not the record\'s proof', async () => {
    const { page } = ctx;
    await ctx.dev.fault('GET /api/v1/file/:id/ots', '500');
    await ctx.dev.fault('GET /download_ots/:id', '500');
    await openArchive();
    await catchPrints(page);
    await rowOf(page, 'contratto.pdf').getByText('📄 Rapporto di verifica').click();
    await expect.poll(() => notices(page)).toEqual([{
      className: 'toast warning',
      text: 'Rapporto di verifica di contratto.pdf non preparato: il servizio non ha fornito la prova del documento.',
    }]);
    expect(await printed(page)).toEqual([]);
  });
});

describe('removal', () => {
  const CONFIRM_TAIL = '\n\nNota: L\'impronta crittografica sulla blockchain rimarrà valida e verificabile tramite lo strumento Drag & Verify.';

  it('sends nothing when the confirmation is declined', async () => {
    const { page } = ctx;
    await openArchive();
    await rowOf(page, 'contratto.pdf').getByText('🗑️ Elimina').click();
    await answerPageDialog(page, 'Annulla');
    expect(await requestsTo(ctx, 'DELETE', '/api/v1/file/')).toEqual([]);
    expect(await archiveNames(page)).toHaveLength(3);
  });

  it('removes the confirmed record, reloads the list and the counters', async () => {
    const { page } = ctx;
    await openArchive();
    await rowOf(page, "l'atto").getByText('🗑️ Elimina').click();
    expect(await answerPageDialog(page, 'Elimina')).toEqual({
      title: "Rimuovere dall'archivio?",
      text: `Sei sicuro di voler rimuovere "l'atto <b>"finale"</b>.docx" dal tuo archivio visibile?${CONFIRM_TAIL}`,
    });
    await expect.poll(() => archiveNames(page)).toEqual(['contratto.pdf', 'Relazione.PDF']);
    expect((await requestsTo(ctx, 'DELETE', '/api/v1/file/')).map((r) => r.path)).toEqual([`/api/v1/file/${ids["l'atto <b>\"finale\"</b>.docx"]}`]);
    expect(await page.textContent('#stat-pending')).toBe('1');
  });

  it('shows the refusal in a message box and does not reload', async () => {
    const { page } = ctx;
    await openArchive();
    await ctx.dev.fault('DELETE /api/v1/file/:id', '500-message');
    await pageRequestsSettled(page, ctx.service.url); // a load still on its way is counted now
    const loads = (await requestsTo(ctx, 'GET', '/api/v1/files')).length;
    await rowOf(page, 'contratto.pdf').getByText('🗑️ Elimina').click();
    await answerPageDialog(page, 'Elimina');
    expect((await answerPageDialog(page, 'Chiudi')).text).toBe('Errore eliminazione record: Errore simulato dal servizio di sviluppo.');
    expect((await requestsTo(ctx, 'GET', '/api/v1/files')).length).toBe(loads);
    expect(await archiveNames(page)).toHaveLength(3);
  });

  it('names "questo documento" for a record missing from the loaded list', async () => {
    const { page } = ctx;
    await openArchive();
    await clickStaleRow(page, 424242, 'delete');
    expect((await answerPageDialog(page, 'Annulla')).text).toBe(`Sei sicuro di voler rimuovere "questo documento" dal tuo archivio visibile?${CONFIRM_TAIL}`);
  });
});

describe('a long register', () => {
  const COUNT = 10000;
  const nameOf = (i) => `Atto ${String(i).padStart(5, '0')}.pdf`;
  const drawnNames = (page) => page.$$eval('#archive-table-body .file-name-cell', (cells) => cells.map((c) => c.textContent));
  const scrollPanel = (page, to) => page.evaluate((where) => {
    const panel = document.getElementById('panel-archive');
    panel.scrollTop = where === 'end' ? panel.scrollHeight : panel.scrollHeight * where;
  }, to);
  const range = (from, to) => Array.from({ length: to - from }, (_, k) => nameOf(from + k));

  // One account holds the 10,000 records, one in seven anchored, for every test of this block;
  // record 0 is the newest, so the service lists it first. idOf(i) is the id the service gave it.
  let longToken;
  let longIds;
  const idOf = (i) => longIds[COUNT - 1 - i];
  beforeAll(async () => {
    const email = `registro-lungo-${Date.now()}@example.it`;
    longToken = await registerAccount(ctx.service.url, { email });
    const oldestFirst = Array.from({ length: COUNT }, (_, k) => COUNT - 1 - k).map((i) => ({
      filename: nameOf(i),
      hash: `${'ab'.repeat(28)}${String(i).padStart(8, '0')}`,
      status: i % 7 === 0 ? 'anchored' : 'pending',
    }));
    longIds = await ctx.dev.addRecords(email, oldestFirst);
  });

  async function openLongArchive() {
    await signInWith(ctx, longToken);
    await openArchive();
  }

  it('draws the rows in view of 10,000 records, and counts all of them', async () => {
    const { page } = ctx;
    await openLongArchive();
    const names = await drawnNames(page);
    expect(names.length).toBeGreaterThan(10);
    expect(names.length).toBeLessThan(200);
    expect(names).toEqual(range(0, names.length));
    expect([await page.textContent('#stat-notarized'), await page.textContent('#stat-pending')]).toEqual(['1429', '8571']);
    // The rows left out still take their room: the panel scrolls through the whole register.
    const { scrollHeight, rowHeight } = await page.evaluate(() => ({
      scrollHeight: document.getElementById('panel-archive').scrollHeight,
      // Rows differ (an anchored badge may take two lines): the lowest is the room each one takes at least.
      rowHeight: Math.min(...[...document.querySelectorAll('#archive-table-body .file-name-cell')]
        .map((cell) => cell.closest('tr').offsetHeight)),
    }));
    expect(scrollHeight).toBeGreaterThan(rowHeight * COUNT * 0.9);
  });

  it('draws the rows in view at once, and the margins around them a few rows a frame', async () => {
    const { page } = ctx;
    await openLongArchive();
    const drawnNow = () => page.evaluate(() => {
      const panel = document.getElementById('panel-archive');
      const rows = [...document.querySelectorAll('#archive-table-body .file-name-cell')].map((cell) => cell.closest('tr'));
      const view = panel.getBoundingClientRect();
      return {
        count: rows.length,
        coversView: rows[0].getBoundingClientRect().top <= view.top && rows.at(-1).getBoundingClientRect().bottom >= view.bottom,
      };
    });
    const jumped = await page.evaluate(() => {
      const panel = document.getElementById('panel-archive');
      panel.scrollTop = panel.scrollHeight / 2;
      // The scroll's own event, at once rather than at the next frame: the rows of that one draw.
      panel.dispatchEvent(new Event('scroll'));
      return document.querySelectorAll('#archive-table-body .file-name-cell').length;
    });
    expect((await drawnNow()).coversView).toBe(true);
    await expect.poll(async () => (await drawnNow()).count).toBeGreaterThan(jumped + 8);
    const names = await drawnNames(page);
    const first = Number(names[0].slice(5, 10));
    expect(names).toEqual(range(first, first + names.length));
  });

  it('shows later rows as the panel scrolls, and their buttons act on their own record', async () => {
    const { page } = ctx;
    await openLongArchive();
    await scrollPanel(page, 'end');
    await expect.poll(async () => (await drawnNames(page)).at(-1)).toBe(nameOf(COUNT - 1));
    const atEnd = await drawnNames(page);
    expect(atEnd).toEqual(range(COUNT - atEnd.length, COUNT));
    await rowOf(page, nameOf(COUNT - 2)).getByText('🗑️ Elimina').click();
    expect((await answerPageDialog(page, 'Annulla')).text).toContain(`"${nameOf(COUNT - 2)}"`);

    // A focused button whose row leaves the window takes the panel back to its top: known, not
    // what this test is about.
    await page.evaluate(() => document.activeElement.blur());
    await scrollPanel(page, 0.5);
    await expect.poll(async () => (await drawnNames(page)).includes(nameOf(COUNT / 2))).toBe(true);
    const middle = await drawnNames(page);
    const first = Number(middle[0].slice(5, 10));
    expect(middle).toEqual(range(first, first + middle.length));
    await rowOf(page, nameOf(COUNT / 2)).getByText('📜 Certificato PDF').click();
    const certificatesAsked = async () => (await requestsTo(ctx, 'GET', '/api/v1/file/'))
      .map((r) => r.path).filter((p) => p.endsWith('/certificate'));
    await expect.poll(certificatesAsked).toEqual([`/api/v1/file/${idOf(COUNT / 2)}/certificate`]);
  });

  it.each([
    ['atto 04321', [nameOf(4321)]],
    [`AB${String(1234).padStart(8, '0')}`, [nameOf(1234)]],
    ['Atto 0010', range(100, 110)],
    ['nessun documento', [NOT_FOUND]],
  ])('searches the whole register for %j', async (query, shown) => {
    const { page } = ctx;
    await openLongArchive();
    await page.fill('#archive-search', query);
    expect(await archiveNames(page)).toEqual(shown);
    await page.fill('#archive-search', 'atto 0');
    const again = await drawnNames(page);
    expect(again.length).toBeLessThan(200);
    expect(again).toEqual(range(0, again.length));
  });

  // Any change to the table makes the browser lay out every drawn row again: with thousands of
  // records that held the window for a tenth of a second at each keystroke.
  it('leaves the drawn table untouched while the search keeps the same records in view', async () => {
    const { page } = ctx;
    await openLongArchive();
    await page.fill('#archive-search', 'a');
    await page.evaluate(() => {
      window.__tableChanges = [];
      new MutationObserver((changes) => window.__tableChanges.push(...changes.map((c) => c.type)))
        .observe(document.getElementById('archive-table-body'), { childList: true, subtree: true, attributes: true });
    });
    await page.fill('#archive-search', 'at');
    await page.fill('#archive-search', 'atto');
    expect(await page.evaluate(() => window.__tableChanges)).toEqual([]);
    // A search keeping other records does change it.
    await page.fill('#archive-search', 'atto 09');
    expect(await page.evaluate(() => window.__tableChanges.length)).toBeGreaterThan(0);
    expect((await drawnNames(page))[0]).toBe(nameOf(9000));
  });
});
