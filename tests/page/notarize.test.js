// The notarize screen in Chromium against the stand-in: intake by picker and drop, the
// processing run with its proof step, its failure paths, and the run guard.
import {
  afterAll, beforeAll, beforeEach, describe, expect, it,
} from 'vitest';

import { buyCredits, pageRequestsSettled } from '../stand-in-controls.js';
import { openPage } from './harness.js';
import {
  answerPageDialog, catchDownloads, creditsOf, dropFiles, forgetRegister, holdReads, makeUnreadable, markRequests, notices, pickFiles,
  queueRows, readProof, recordsOf, requestsTo, sha256Hex, signInFresh, startRun, waitForBadges, waitForRunEnd, watchNotices,
} from './batch-fixtures.js';

const READY = '🟡 In coda';
const ACCEPTED = '🟡 OTS Avviato (In attesa Ancoraggio)';
const START_IDLE = 'Avvia Notarizzazione Batch';
const MAINTENANCE = 'Servizio OP_RETURN in manutenzione sul nodo Bitcoin. Seleziona OpenTimestamps (OTS).';
const NO_PROOF_LOG = 'Prova non salvata:';
const EMPTY_QUEUE = 'Nessun file presente in coda. Trascina i tuoi documenti nel box sopra.';

const doc = (name, content = `contenuto di ${name}`) => ({ name, content });
const startButton = (page) => page.$eval('#start-batch-btn', (b) => ({ text: b.textContent, disabled: b.disabled }));
const countBadge = (page) => page.textContent('#queue-count-badge');
/** The queue's badges, accepted first: the order in which a run's submissions are answered is the service's. */
const badgesInOrder = async (page) => (await queueRows(page)).map((cells) => cells[3])
  .sort((a, b) => Number(b === ACCEPTED) - Number(a === ACCEPTED) || a.localeCompare(b));
/** Counts the page's submissions from now on: started, and the most under way at once. */
const countSubmissions = (page) => page.evaluate(() => {
  const notarize = app.api.notarizeHash.bind(app.api);
  const counts = { started: 0, underWay: 0, mostAtOnce: 0 };
  window.__submissions = counts;
  app.api.notarizeHash = async (...args) => {
    counts.started += 1;
    counts.underWay += 1;
    counts.mostAtOnce = Math.max(counts.mostAtOnce, counts.underWay);
    try {
      return await notarize(...args);
    } finally {
      counts.underWay -= 1;
    }
  };
});
/** Names of the documents the service registered for this test's account, in order. */
const submittedNames = async () => (await recordsOf(ctx.service.url, ctx.token)).map((r) => r.filename);

let ctx;
beforeAll(async () => { ctx = await openPage(); });
afterAll(async () => { await ctx?.close(); });
beforeEach(async () => {
  await ctx.dev.clearFaults();
  ctx.consoleMessages.length = 0;
  await forgetRegister(ctx.page);
  ctx.token = await signInFresh(ctx);
  await watchNotices(ctx.page);
  markRequests(ctx);
});

describe('a document from pick to proof, register and verification', () => {
  it('sends only the fingerprint with the client code, saves a proof that commits to the document, lists and verifies it', async () => {
    const { page } = ctx;
    const contract = doc('contratto.v2.pdf', 'Contratto di locazione, versione firmata.');
    await page.fill('#client-code-input', '  PRATICA-2026/17 ');
    await pickFiles(page, [contract]);
    await waitForBadges(page, [READY]);
    const [[name, size, hash]] = await queueRows(page);
    const digest = sha256Hex(contract.content);
    expect([name.trim(), size, hash]).toEqual(['contratto.v2.pdf', '41 B', `${digest.slice(0, 16)}...${digest.slice(56)}`]);

    const download = page.waitForEvent('download');
    expect(await startRun(page)).toEqual({ text: '1 documenti da notarizzare, 1 crediti (saldo 3)', note: '', buttons: ['Annulla', 'Avvia'] });
    const saved = await download;
    expect(saved.suggestedFilename()).toBe('contratto.v2.pdf.ots');
    await waitForBadges(page, [ACCEPTED]);

    const proof = await readProof(await saved.path());
    expect(proof.fileDigest).toBe(digest);
    // The calendar never sees the fingerprint: the proof first appends the document's own nonce.
    expect(proof.firstOp).toEqual({ name: 'append', arg: expect.stringMatching(/^[0-9a-f]{32}$/) });
    expect(proof.attestations.map((a) => a.uri)).toEqual([`${ctx.service.url}/calendar/a`]);

    await page.waitForFunction(() => document.getElementById('stat-credits').textContent === '2');
    expect(await notices(page)).toEqual([
      { className: 'toast info', text: 'Prova contratto.v2.pdf.ots salvata automaticamente nella cartella dei download!' },
    ]);
    // Nothing of the document left the page: no upload, one JSON submission of its fingerprint.
    expect(await requestsTo(ctx, 'POST', '/api/v1/upload')).toEqual([]);
    const submissions = await requestsTo(ctx, 'POST', '/api/v1/notarize-hash');
    expect(submissions.map((r) => r.json_keys)).toEqual([['hash', 'filename', 'method', 'client_code', 'notarize']]);
    expect(await recordsOf(ctx.service.url, ctx.token)).toEqual([expect.objectContaining({
      filename: 'contratto.v2.pdf', hash: digest, method: 'OTS', client_code: 'PRATICA-2026/17',
    })]);
    await page.fill('#client-code-input', '');

    await page.click('.nav-item[data-tab="archive"]');
    await page.waitForFunction(() => document.querySelector('#archive-table-body .file-name-cell'));
    expect(await page.textContent('#archive-table-body .file-name-cell')).toBe('contratto.v2.pdf');
    expect(await page.textContent('#stat-pending')).toBe('1');

    await page.click('.nav-item[data-tab="verify"]');
    await page.setInputFiles('#verify-file-input', [{ name: 'copia.pdf', mimeType: 'application/pdf', buffer: Buffer.from(contract.content) }]);
    await page.waitForFunction(() => document.getElementById('verify-result-card').textContent.includes('Documento Autentico'));
    const card = await page.textContent('#verify-result-card');
    expect(card).toContain('Nome File: copia.pdf');
    expect(card).toContain(`SHA-256: ${digest}`);
    expect(card).toContain('Stato Ancoraggio: 🟡 In corso di ancoraggio');
    await page.click('.nav-item[data-tab="notarize"]');
  });
});

describe('intake', () => {
  it('takes dropped files in drop order, and an empty file with the digest of no bytes', async () => {
    const { page } = ctx;
    await dropFiles(page, '#dropzone', [doc('primo.txt'), doc('vuoto.txt', ''), doc('terzo.txt')]);
    await waitForBadges(page, [READY, READY, READY]);
    const rows = await queueRows(page);
    expect(rows.map((r) => [r[0].trim(), r[1]])).toEqual([['primo.txt', '22 B'], ['vuoto.txt', '0 B'], ['terzo.txt', '22 B']]);
    const empty = sha256Hex('');
    expect(rows[1][2]).toBe(`${empty.slice(0, 16)}...${empty.slice(56)}`);
    expect(await page.$eval('#dropzone', (z) => z.classList.contains('drag-over'))).toBe(false);
    expect(await countBadge(page)).toBe('3 File');
    expect(await startButton(page)).toEqual({ text: 'Avvia Notarizzazione Batch (3 file pronti)', disabled: false });
  });

  it('takes a whole folder with its subfolders through the folder picker', async () => {
    const { page } = ctx;
    const { mkdtemp, mkdir, writeFile, rm } = await import('node:fs/promises');
    const { tmpdir } = await import('node:os');
    const path = await import('node:path');
    const root = await mkdtemp(path.join(tmpdir(), 'qv-folder-'));
    await mkdir(path.join(root, 'pratica', 'allegati'), { recursive: true });
    await writeFile(path.join(root, 'pratica', 'atto.pdf'), 'atto');
    await writeFile(path.join(root, 'pratica', 'allegati', 'perizia.pdf'), 'perizia');
    await page.setInputFiles('#folder-input', path.join(root, 'pratica'));
    await waitForBadges(page, [READY, READY]);
    // Each row names the folder below the chosen one that its document came from.
    const names = (await queueRows(page)).map((r) => r[0].trim()).sort();
    expect(names).toEqual(['atto.pdf', 'perizia.pdfallegati/']);
    await rm(root, { recursive: true, force: true });
  });

  // A drop the browser itself makes from paths, as from a file manager: the folder arrives as
  // one entry that must be walked.
  it('takes a dropped folder file by file, subfolders included, in its place among the dropped files', async () => {
    const { page } = ctx;
    const { mkdtemp, mkdir, writeFile, rm } = await import('node:fs/promises');
    const { tmpdir } = await import('node:os');
    const path = await import('node:path');
    const root = await mkdtemp(path.join(tmpdir(), 'qv-drop-'));
    const files = { 'prima.txt': 'prima', 'Pratica/atto.pdf': 'atto', 'Pratica/Allegati/perizia.pdf': 'perizia', 'ultima.txt': 'ultima' };
    await mkdir(path.join(root, 'Pratica', 'Allegati', 'Vuota'), { recursive: true });
    for (const [name, content] of Object.entries(files)) await writeFile(path.join(root, name), content);
    const box = await page.locator('#dropzone').boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const data = { items: [], files: ['prima.txt', 'Pratica', 'ultima.txt'].map((n) => path.join(root, n)), dragOperationsMask: 1 };
    const cdp = await page.context().newCDPSession(page);
    for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...at, data });
    await waitForBadges(page, [READY, READY, READY, READY]);
    const rows = await queueRows(page);
    const byName = Object.fromEntries(Object.entries(files).map(([name, content]) => [path.basename(name), sha256Hex(content)]));
    const names = rows.map((r) => r[0].trim());
    // The folder's files take its place; their order inside it is the system's.
    expect([names[0], names[3], ...names.slice(1, 3).sort()]).toEqual(['prima.txt', 'ultima.txt', 'atto.pdf', 'perizia.pdf']);
    for (const [name, , hash] of rows) {
      const digest = byName[name.trim()];
      expect(hash, name).toBe(`${digest.slice(0, 16)}...${digest.slice(56)}`);
    }
    await cdp.detach();
    await rm(root, { recursive: true, force: true });
  });

  it('draws the visible stretch of a long queue, in order, and follows the scroll', async () => {
    const { page } = ctx;
    const names = Array.from({ length: 600 }, (_, i) => `atto-${String(i).padStart(3, '0')}.pdf`);
    await dropFiles(page, '#dropzone', names.map((n) => doc(n)));
    await page.waitForFunction(() => document.getElementById('start-batch-btn').textContent
      === 'Avvia Notarizzazione Batch (600 file pronti)');
    expect(await countBadge(page)).toBe('600 File');
    const shownNames = () => page.$$eval('#batch-queue-body .file-name-cell', (c) => c.map((x) => x.textContent));
    const top = await shownNames();
    expect(top.length).toBeLessThan(200);
    expect(top).toEqual(names.slice(0, top.length));

    await page.$eval('#panel-notarize', (panel) => { panel.scrollTop = panel.scrollHeight; });
    await expect.poll(async () => (await shownNames()).at(-1)).toBe('atto-599.pdf');
    const bottom = await shownNames();
    const from = names.indexOf(bottom[0]);
    expect(bottom).toEqual(names.slice(from, from + bottom.length));
    // The rows stand where a whole table would put them: the last row ends at the table's end.
    const gap = await page.$eval('#batch-queue-body', (body) => body.getBoundingClientRect().bottom
      - body.lastElementChild.getBoundingClientRect().bottom);
    expect(gap).toBe(0);

    await page.locator('#batch-queue-body tr', { hasText: 'atto-598.pdf' }).getByText('Rimuovi').click();
    await expect.poll(shownNames).not.toContain('atto-598.pdf');
    expect(await countBadge(page)).toBe('599 File');
  });

  it('keeps the keyboard focus in the queue as rows are removed: next row, else previous, else "Svuota"', async () => {
    const { page } = ctx;
    await pickFiles(page, ['uno.pdf', 'due.pdf', 'tre.pdf'].map((n) => doc(n)));
    await waitForBadges(page, [READY, READY, READY]);
    const focused = () => page.evaluate(() => {
      const active = document.activeElement;
      const row = active.closest('#batch-queue-body tr');
      return row ? `${active.textContent} ${row.querySelector('.file-name-cell').textContent}` : active.id;
    });
    await page.locator('#batch-queue-body tr', { hasText: 'due.pdf' }).getByText('Rimuovi').focus();
    const steps = [];
    for (let i = 0; i < 3; i += 1) {
      await page.keyboard.press('Enter');
      steps.push(await focused());
    }
    expect(steps).toEqual(['Rimuovi tre.pdf', 'Rimuovi uno.pdf', 'clear-batch-btn']);
    expect(await countBadge(page)).toBe('0 File');
  });

  it('marks a file that cannot be read, and never submits it', async () => {
    const { page } = ctx;
    await makeUnreadable(page, 'illeggibile');
    await dropFiles(page, '#dropzone', [doc('illeggibile.pdf'), doc('leggibile.pdf')]);
    await waitForBadges(page, ['🔴 Errore: Errore calcolo SHA-256', READY]);
    expect((await queueRows(page))[0][2]).toBe('--');
    expect(await page.getAttribute('#batch-queue-body tr .status-badge.error', 'title')).toBe('Errore calcolo SHA-256');
    await startRun(page);
    await waitForBadges(page, ['🔴 Errore: Errore calcolo SHA-256', ACCEPTED]);
    expect(await submittedNames()).toEqual(['leggibile.pdf']);
  });

  it('opens only its own picker from each button, and the file picker from the zone', async () => {
    const { page } = ctx;
    const opened = await page.evaluate(() => {
      const seen = [];
      for (const id of ['file-input', 'folder-input']) {
        const input = document.getElementById(id);
        input.click = () => seen.push(id);
      }
      document.getElementById('select-files-btn').click();
      document.getElementById('select-folder-btn').click();
      document.querySelector('#dropzone .dropzone-title').click();
      return seen;
    });
    expect(opened).toEqual(['file-input', 'folder-input', 'file-input']);
  });
});

describe('counts and labels', () => {
  it('counts every item on the badge and only ready ones on the start button', async () => {
    const { page } = ctx;
    expect(await countBadge(page)).toBe('0 File');
    expect(await startButton(page)).toEqual({ text: START_IDLE, disabled: true });
    expect((await queueRows(page))).toEqual([[EMPTY_QUEUE]]);

    await pickFiles(page, [doc('accettato.pdf')]);
    await waitForBadges(page, [READY]);
    expect(await countBadge(page)).toBe('1 File');
    expect(await startButton(page)).toEqual({ text: 'Avvia Notarizzazione Batch (1 file pronti)', disabled: false });
    await startRun(page);
    await waitForBadges(page, [ACCEPTED]);
    expect(await startButton(page)).toEqual({ text: START_IDLE, disabled: true });

    await makeUnreadable(page, 'rotto');
    await dropFiles(page, '#dropzone', [doc('rotto.pdf'), doc('pronto.pdf')]);
    await waitForBadges(page, [ACCEPTED, '🔴 Errore: Errore calcolo SHA-256', READY]);
    expect(await countBadge(page)).toBe('3 File');
    expect(await startButton(page)).toEqual({ text: 'Avvia Notarizzazione Batch (1 file pronti)', disabled: false });

    await page.click('#clear-batch-btn');
    expect(await queueRows(page)).toEqual([[EMPTY_QUEUE]]);
    expect(await countBadge(page)).toBe('0 File');
  });

  it.each([
    ['OP_RETURN', '⚠️ Bitcoin OP_RETURN: Invia l\'hash direttamente in una transazione sulla blockchain Bitcoin. Nota: Il nodo Bitcoin per transazioni dirette è in manutenzione sul server. Si consiglia di usare OpenTimestamps (OTS).', 'rgba(245, 158, 11, 0.4)'],
    ['OTS', '⚡ OpenTimestamps (OTS): Ancoraggio crittografico gratuito su blockchain Bitcoin. Genera il file .ots di prova e il certificato PDF di data certa.', 'var(--border-medium)'],
  ])('shows the note of method %s', async (method, note, border) => {
    const { page } = ctx;
    await page.selectOption('#notarize-method', method);
    const box = await page.$eval('#method-info-box', (b) => ({ text: b.textContent, border: b.style.borderColor, bold: b.querySelector('strong').textContent }));
    expect(box.text).toBe(note);
    expect(box.border).toBe(border);
    expect(note).toContain(box.bold);
  });
});

describe('processing run failures', () => {
  it('asks for a login first and keeps the queue as it was', async () => {
    const { page } = ctx;
    await page.evaluate(() => localStorage.removeItem('qv_auth_token'));
    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'flex');
    await page.evaluate(() => { document.getElementById('login-modal').style.display = 'none'; });
    await pickFiles(page, [doc('bozza.pdf')]);
    await waitForBadges(page, [READY]);
    await page.click('#start-batch-btn');
    expect((await answerPageDialog(page, 'Chiudi')).text).toBe("Devi prima effettuare l'accesso con il tuo account per poter notarizzare i file.");
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'flex');
    await waitForBadges(page, [READY]);
    expect(await requestsTo(ctx, 'POST', '/api/v1/notarize-hash')).toEqual([]);
  });

  it.each([
    ['a refusal with the service message', 'POST /api/v1/notarize-hash', '500-message', '🔴 Errore: Errore simulato dal servizio di sviluppo.'],
    ['a refusal without message', 'POST /api/v1/notarize-hash', '500', '🔴 Errore: Errore HTTP 500'],
    ['an HTML page with status 200', 'POST /api/v1/notarize-hash', 'html', '🔴 Errore: Errore durante la notarizzazione'],
    ['an answer without end', 'POST /api/v1/notarize-hash', 'oversized', '🔴 Errore: Errore durante la notarizzazione'],
  ])('shows %s on the row and goes on with the next item', async (_, target, mode, badge) => {
    const { page } = ctx;
    await ctx.dev.fault(target, mode, 1);
    await dropFiles(page, '#dropzone', [doc('primo.pdf'), doc('secondo.pdf')]);
    await waitForBadges(page, [READY, READY]);
    await startRun(page);
    await waitForBadges(page, [badge, ACCEPTED]);
    const title = await page.getAttribute('#batch-queue-body .status-badge.error', 'title');
    expect(`🔴 Errore: ${title}`).toBe(badge);
    await page.waitForFunction(() => document.getElementById('stat-credits').textContent === '2');
  });

  it('goes on when the service refuses some documents, refreshes the credits, and tries the refused ones again', async () => {
    const { page } = ctx;
    await pickFiles(page, [doc('uno.pdf'), doc('due.pdf'), doc('tre.pdf')]);
    await waitForBadges(page, [READY, READY, READY]);
    // The three are under way at once: whichever two the service gets first, it refuses.
    await ctx.dev.fault('POST /api/v1/notarize-hash', '500-message', 2);
    await startRun(page);
    const refused = '🔴 Errore: Errore simulato dal servizio di sviluppo.';
    await expect.poll(() => badgesInOrder(page)).toEqual([ACCEPTED, refused, refused]);
    await page.waitForFunction(() => document.getElementById('stat-credits').textContent === '2');
    // The two refused count as ready: the next run sends them without their being added again.
    expect(await startButton(page)).toEqual({ text: 'Avvia Notarizzazione Batch (2 file pronti)', disabled: false });
    expect((await startRun(page)).text).toBe('2 documenti da notarizzare, 2 crediti (saldo 2)');
    await waitForBadges(page, [ACCEPTED, ACCEPTED, ACCEPTED]);
    expect((await submittedNames()).sort()).toEqual(['due.pdf', 'tre.pdf', 'uno.pdf']);
    expect(await creditsOf(ctx.service.url, ctx.token)).toBe(0);
  });

  it('turns the OP_RETURN refusal into the maintenance text, with no proof and no notice', async () => {
    const { page } = ctx;
    await page.selectOption('#notarize-method', 'OP_RETURN');
    await pickFiles(page, [doc('diretto.pdf')]);
    await waitForBadges(page, [READY]);
    await startRun(page);
    await waitForBadges(page, [`🔴 Errore: ${MAINTENANCE}`]);
    expect(await requestsTo(ctx, 'POST', '/calendar/')).toEqual([]);
    expect(await notices(page)).toEqual([]);
    await page.selectOption('#notarize-method', 'OTS');
  });

  it.each([
    ['op_return_disabled', MAINTENANCE],
    ['Il nodo OP_RETURN non risponde', MAINTENANCE],
    ['errore op_return temporaneo', 'errore op_return temporaneo'],
    ['Op_Return_Disabled', 'Op_Return_Disabled'],
    ['', 'Errore durante la notarizzazione'],
  ])('shows the submission failure %j as %j', async (message, shown) => {
    const { page } = ctx;
    await pickFiles(page, [doc('x.pdf')]);
    await waitForBadges(page, [READY]);
    if (message) await ctx.dev.failWith('POST /api/v1/notarize-hash', 500, message);
    // The service layer gives every failed answer a text (the service's message, else the
    // route's own), and so does the network layer: no answer reaches the page's own fallback,
    // so only an error thrown without a text can.
    else await page.evaluate(() => { app.api.notarizeHash = async () => { throw new Error(''); }; });
    await startRun(page);
    await waitForBadges(page, [`🔴 Errore: ${shown}`]);
  });

  it('keeps the item accepted, and says its proof was not saved, when no proof can be had', async () => {
    const { page } = ctx;
    for (const c of ['a', 'b', 'c', 'd']) await ctx.dev.fault(`POST /calendar/${c}/digest`, '500');
    await ctx.dev.fault('GET /api/v1/file/:id/ots', '500');
    await ctx.dev.fault('GET /download_ots/:id', '500');
    await pickFiles(page, [doc('senza-prova.pdf')]);
    await waitForBadges(page, [READY]);
    let downloads = 0;
    page.on('download', () => { downloads += 1; });
    await startRun(page);
    await waitForBadges(page, [ACCEPTED]);
    await page.waitForFunction(() => document.getElementById('stat-credits').textContent === '2');
    expect(downloads).toBe(0);
    await waitForRunEnd(page);
    expect(await notices(page)).toEqual([{
      className: 'toast error',
      text: 'La prova di senza-prova.pdf non è stata salvata (La prova .ots crittografica è in corso di consolidamento sui calendari OpenTimestamps sul VPS.): puoi scaricarla di nuovo dall\'Archivio con "Prova .ots".',
    }]);
    expect(ctx.consoleMessages.filter((m) => m.text.startsWith(NO_PROOF_LOG))).toHaveLength(1);
  });

  it('saves the service proof when no calendar answers', async () => {
    const { page } = ctx;
    for (const c of ['a', 'b', 'c', 'd']) await ctx.dev.fault(`POST /calendar/${c}/digest`, 'close');
    const file = doc('dal-servizio.pdf');
    await pickFiles(page, [file]);
    await waitForBadges(page, [READY]);
    const download = page.waitForEvent('download');
    await startRun(page);
    const saved = await download;
    expect(saved.suggestedFilename()).toBe('dal-servizio.pdf.ots');
    expect((await readProof(await saved.path())).fileDigest).toBe(sha256Hex(file.content));
    expect(await requestsTo(ctx, 'GET', '/api/v1/file/')).toHaveLength(1);
  });
});

describe('what stops a run', () => {
  // Twelve documents, eight of them sent at once (the run's window) and held at the service while
  // the user stops the run; then the service answers them. The browser puts six requests at a time
  // on the wire to one HTTP/1.1 server: the page counts its own calls.
  it.each([
    // what is clicked, documents recorded, rows left in the queue
    ['Svuota', '#clear-batch-btn', 8, 0],
    ['logout', '#logout-btn', 8, 0],
    ['Rimuovi of a document not yet sent', 'doc-10.pdf', 11, 11],
  ])('%s: what is under way ends and is recorded, nothing more is sent, the credits exact', async (_name, target, recorded, left) => {
    const { page } = ctx;
    await buyCredits(ctx.service.url, ctx.token, 10);
    const before = await creditsOf(ctx.service.url, ctx.token);
    const names = Array.from({ length: 12 }, (_, i) => `doc-${String(i + 1).padStart(2, '0')}.pdf`);
    await pickFiles(page, names.map((n) => doc(n)));
    await waitForBadges(page, names.map(() => READY));
    await catchDownloads(page);
    await countSubmissions(page);
    const submission = 'POST /api/v1/notarize-hash';
    await ctx.dev.hold(submission);
    await startRun(page);
    await page.waitForFunction(() => window.__submissions.started === 8);
    await expect.poll(async () => (await requestsTo(ctx, 'POST', '/api/v1/notarize-hash')).length).toBe(6);
    if (target.startsWith('#')) await page.click(target);
    else await page.locator('#batch-queue-body tr', { hasText: target }).getByText('Rimuovi').click();
    await ctx.dev.release(submission);
    await ctx.dev.clearFaults();
    await waitForRunEnd(page);
    await pageRequestsSettled(page, ctx.service.url);

    expect(await page.evaluate(() => window.__submissions.mostAtOnce)).toBe(8);
    const records = (await submittedNames()).sort();
    expect(records).toHaveLength(recorded);
    expect(records).not.toContain(target);
    expect(await creditsOf(ctx.service.url, ctx.token)).toBe(before - recorded);
    // The documents recorded got their proofs, those taken out while at the service too.
    await expect.poll(() => page.evaluate(() => window.__saved.slice().sort())).toEqual(records.map((n) => `${n}.ots`));
    expect((await queueRows(page)).filter((cells) => cells.length === 5)).toHaveLength(left);
    expect(await startButton(page)).toEqual({ text: START_IDLE, disabled: true });
  });

  it.each([
    ['logout', '#logout-btn'],
    ['Svuota', '#clear-batch-btn'],
  ])('%s during an intake leaves the queue empty: late fingerprints are dropped', async (_name, button) => {
    const { page } = ctx;
    await holdReads(page, 'lento');
    await dropFiles(page, '#dropzone', [doc('primo.pdf'), doc('lento-1.pdf'), doc('lento-2.pdf'), doc('ultimo.pdf')]);
    await waitForBadges(page, [READY, '⏳ Calcolo SHA-256']);
    await page.click(button);
    await page.evaluate(() => window.releaseReads());
    // Long enough for the held fingerprints and every file after them to come through.
    await page.waitForTimeout(500);
    expect(await queueRows(page)).toEqual([[EMPTY_QUEUE]]);
    expect(await countBadge(page)).toBe('0 File');
    expect(await page.$eval('#batch-progress', (p) => p.style.display)).toBe('none');
    expect(await requestsTo(ctx, 'POST', '/api/v1/notarize-hash')).toEqual([]);
  });
});

describe('run guard', () => {
  it('submits each item once when start is pressed again during a run', async () => {
    const { page } = ctx;
    await pickFiles(page, [doc('uno.pdf'), doc('due.pdf')]);
    await waitForBadges(page, [READY, READY]);
    // A second and a third start while the first item is at the service: a click on the disabled
    // button, and one on the button enabled again, as a redraw gone wrong would leave it.
    await page.evaluate(() => {
      const notarize = app.api.notarizeHash.bind(app.api);
      window.__seen = [];
      app.api.notarizeHash = async (...args) => {
        if (window.__seen.length === 0) {
          const start = document.getElementById('start-batch-btn');
          window.__seen.push(start.disabled);
          start.click();
          start.disabled = false;
          start.click();
        }
        return notarize(...args);
      };
    });
    await startRun(page);
    await page.waitForFunction(() => window.__seen.length > 0);
    const during = await page.evaluate(() => window.__seen);
    expect(during).toEqual([true]);
    await waitForBadges(page, [ACCEPTED, ACCEPTED]);
    await page.waitForFunction(() => document.getElementById('stat-credits').textContent === '1');
    expect((await submittedNames()).sort()).toEqual(['due.pdf', 'uno.pdf']);
  });

  it('keeps the method read at the start for the whole run', async () => {
    const { page } = ctx;
    await pickFiles(page, [doc('uno.pdf'), doc('due.pdf')]);
    await waitForBadges(page, [READY, READY]);
    // The user picks OP_RETURN while the first submission is on its way; the second still goes as
    // OTS (the stand-in would refuse an OP_RETURN one).
    const target = 'POST /api/v1/notarize-hash';
    await ctx.dev.hold(target);
    await startRun(page);
    // Both are under way at once; the method changes before either is answered.
    await expect.poll(async () => (await requestsTo(ctx, 'POST', '/api/v1/notarize-hash')).length).toBe(2);
    await page.selectOption('#notarize-method', 'OP_RETURN');
    expect(await ctx.dev.release(target)).toBe(2);
    await waitForBadges(page, [ACCEPTED, ACCEPTED]);
    expect((await submittedNames()).sort()).toEqual(['due.pdf', 'uno.pdf']);
    await page.selectOption('#notarize-method', 'OTS');
  });
});
