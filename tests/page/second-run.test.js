// The notarize run on a practice's second day, in Chromium against the stand-in: documents
// notarized already (in the page's register, at the service) are not paid for again, the same
// document twice in one queue is sent once, the cost is put to the user before anything is sent
// and a short balance sends nothing until the user decides; and, with a stand-in of the desktop
// host's commands, a document's files are written as one set once its journal entry is on disk.
import {
  afterAll, beforeAll, beforeEach, describe, expect, it,
} from 'vitest';

import { buyCredits, pageRequestsSettled, registerAccount } from '../stand-in-controls.js';
import { hostFromStart, openPage } from './harness.js';
import {
  catchDownloads, creditsOf, forgetRegister, markRequests, notarizeDocument, pickFiles, queueRows, recordsOf, requestsTo,
  runQuestion, sha256Hex, signInFresh, startRun, waitForBadges, waitForRunEnd, withRegister,
} from './batch-fixtures.js';

const READY = '🟡 In coda';
const PROCESSING = '⚙️ Invio Hash...';
const ACCEPTED = '🟡 OTS Avviato (In attesa Ancoraggio)';
const IN_REGISTER = '✅ Già notarizzato (prova nel registro delle prove)';
const CREDITS_OUT = 'Crediti esauriti: acquista un pacchetto per continuare a notarizzare.';

const doc = (name, content = `contenuto di ${name}`) => ({ name, content });
const startButton = (page) => page.$eval('#start-batch-btn', (b) => ({ text: b.textContent, disabled: b.disabled }));
// The queue is drawn at the next frame after a change: the button's count follows it there.
const startButtonSays = (page, text) => page.waitForFunction((expected) => document.getElementById('start-batch-btn').textContent === expected, text);
const submissions = () => requestsTo(ctx, 'POST', '/api/v1/notarize-hash');
const savedDownloads = () => ctx.page.evaluate(() => window.__saved.slice().sort());
/** The badge of a document notarized on the record's date, as the page writes dates. */
const knownBadge = async (uploadedAt) => `✅ Già notarizzato il ${await ctx.page.evaluate(
  `import('/src/workspace/shared/format.js').then(({ formatDateTime }) => formatDateTime(${JSON.stringify(uploadedAt)}))`,
)}`;

let ctx;
beforeAll(async () => { ctx = await openPage(); });
afterAll(async () => { await ctx?.close(); });
beforeEach(async () => {
  await ctx.dev.clearFaults();
  await forgetRegister(ctx.page);
  ctx.token = await signInFresh(ctx);
  await catchDownloads(ctx.page);
  markRequests(ctx);
});

/** Notarizes the documents through the page, as on a first day, and empties the queue after. */
async function notarizeThroughPage(documents) {
  const { page } = ctx;
  await pickFiles(page, documents);
  await waitForBadges(page, documents.map(() => READY));
  await startRun(page);
  await waitForBadges(page, documents.map(() => ACCEPTED));
  await waitForRunEnd(page);
  await page.click('#clear-batch-btn');
}

/** A proof of the document from another account's record, kept in the page's register only. */
async function keepProofOfAnotherAccount({ name, content }) {
  const other = await registerAccount(ctx.service.url, { email: `altro-${Date.now()}-${Math.random()}@example.it` });
  const id = await notarizeDocument(ctx.service.url, other, name, content);
  const answer = await fetch(`${ctx.service.url}/api/v1/file/${id}/ots`, { headers: { Authorization: `Bearer ${other}` } });
  const proof = [...new Uint8Array(await answer.arrayBuffer())];
  await withRegister(ctx.page, (register, kept) => register.keep({ proof: Uint8Array.from(kept.proof), fileName: kept.name }), { proof, name });
}

describe('documents notarized already', () => {
  const known = doc('atto di ieri.pdf');
  const fresh = doc('atto di oggi.pdf');

  // How the document came to be known, and the badge its row shows on the second day.
  it.each([
    ['notarized through the page (register and service)', async () => notarizeThroughPage([known]), true],
    ['at the service only', async () => notarizeDocument(ctx.service.url, ctx.token, known.name, known.content), true],
    ['in the register only', async () => keepProofOfAnotherAccount(known), false],
  ])('%s: not sent, not paid, its row says since when', async (_how, makeKnown, recorded) => {
    const { page } = ctx;
    await makeKnown();
    const records = await recordsOf(ctx.service.url, ctx.token);
    const balance = await creditsOf(ctx.service.url, ctx.token);
    await page.evaluate(() => { window.__saved = []; });
    markRequests(ctx);

    await pickFiles(page, [known, fresh]);
    await waitForBadges(page, [READY, READY]);
    expect(await startRun(page)).toEqual({
      text: `1 documenti da notarizzare, 1 crediti (saldo ${balance})`,
      note: '1 documenti già notarizzati non saranno pagati di nuovo.',
      buttons: ['Annulla', 'Avvia'],
    });
    await waitForBadges(page, [recorded ? await knownBadge(records[0].uploaded_at) : IN_REGISTER, ACCEPTED]);
    await waitForRunEnd(page);
    // One listing of the records for the run's look-up, not one request a document; the archive's
    // own listings, once the run's records are in, come after the submission.
    const [submitted] = await submissions();
    const listings = await requestsTo(ctx, 'GET', '/api/v1/files');
    expect(listings.filter((listing) => listing.at <= submitted.at)).toHaveLength(1);
    expect(await submissions()).toHaveLength(1);
    expect((await recordsOf(ctx.service.url, ctx.token)).map((r) => r.filename)).toEqual([...records.map((r) => r.filename), fresh.name]);
    expect(await creditsOf(ctx.service.url, ctx.token)).toBe(balance - 1);
    // Outside the host the known document's proof cannot be put beside it: nothing is downloaded for it.
    expect(await savedDownloads()).toEqual([`${fresh.name}.ots`]);
  });

  it('a queue of known documents only asks nothing and sends nothing; a new record of one is sent when asked for', async () => {
    const { page } = ctx;
    await notarizeDocument(ctx.service.url, ctx.token, known.name, known.content);
    const [record] = await recordsOf(ctx.service.url, ctx.token);
    markRequests(ctx);
    await pickFiles(page, [known]);
    await waitForBadges(page, [READY]);
    await page.click('#start-batch-btn');
    await waitForBadges(page, [await knownBadge(record.uploaded_at)]);
    await waitForRunEnd(page);
    expect(await page.$eval('#run-confirm-dialog', (dialog) => dialog.open)).toBe(false);
    await pageRequestsSettled(page, ctx.service.url);
    expect(await submissions()).toEqual([]);
    expect(await requestsTo(ctx, 'GET', '/api/v1/user/credits')).toEqual([]);

    // The same document again: the button already counts it as paid for...
    await pickFiles(page, [known]);
    await waitForBadges(page, [await knownBadge(record.uploaded_at), READY]);
    expect(await startButton(page)).toEqual({ text: 'Avvia Notarizzazione Batch (1 file pronti, 0 da pagare)', disabled: false });
    // ...until the user asks for a new record of documents notarized already.
    await page.check('#renew-known-input');
    await startButtonSays(page, 'Avvia Notarizzazione Batch (1 file pronti)');
    expect(await startButton(page)).toEqual({ text: 'Avvia Notarizzazione Batch (1 file pronti)', disabled: false });
    expect((await startRun(page)).text).toBe('1 documenti da notarizzare, 1 crediti (saldo 2)');
    await waitForBadges(page, [await knownBadge(record.uploaded_at), ACCEPTED]);
    await page.uncheck('#renew-known-input');
    expect((await recordsOf(ctx.service.url, ctx.token)).map((r) => r.hash)).toEqual([sha256Hex(known.content), sha256Hex(known.content)]);
  });
});

describe('the same document twice in one queue', () => {
  it('is sent once: one record, one credit, its proof for every name it came under', async () => {
    const { page } = ctx;
    const text = 'Atto firmato, copia unica.';
    await pickFiles(page, [doc('atto.pdf', text), doc('copia di atto.pdf', text), doc('altro.pdf')]);
    await pickFiles(page, [doc('atto.pdf', text)]);
    await waitForBadges(page, [READY, READY, READY, READY]);
    expect(await startButton(page)).toEqual({ text: 'Avvia Notarizzazione Batch (4 file pronti, 2 da pagare)', disabled: false });
    expect((await startRun(page)).text).toBe('2 documenti da notarizzare, 2 crediti (saldo 3)');
    await waitForBadges(page, [ACCEPTED, ACCEPTED, ACCEPTED, ACCEPTED]);
    await waitForRunEnd(page);
    expect(await submissions()).toHaveLength(2);
    expect((await recordsOf(ctx.service.url, ctx.token)).map((r) => r.filename).sort()).toEqual(['altro.pdf', 'atto.pdf']);
    expect(await creditsOf(ctx.service.url, ctx.token)).toBe(1);
    // The two "atto.pdf" would land in the same downloads: one is enough.
    expect(await savedDownloads()).toEqual(['altro.pdf.ots', 'atto.pdf.ots', 'copia di atto.pdf.ots']);
  });
});

describe('the cost before anything is sent', () => {
  it('30 documents with 3 credits: nothing sent before the user decides; "Invia solo 3" sends 3; bought credits send the rest and the refused, none added again', async () => {
    const { page } = ctx;
    const documents = Array.from({ length: 30 }, (_, i) => doc(`fascicolo-${String(i + 1).padStart(2, '0')}.pdf`));
    await pickFiles(page, documents);
    await waitForBadges(page, documents.map(() => READY));
    await page.click('#start-batch-btn');
    expect(await runQuestion(page)).toEqual({
      text: '30 documenti da notarizzare, 30 crediti (saldo 3)',
      note: 'Saldo insufficiente: mancano 27 crediti. Acquista crediti, oppure invia solo i documenti che il saldo copre.',
      buttons: ['Annulla', '💳 Acquista Crediti', 'Invia solo 3'],
    });
    expect(await page.evaluate(() => document.activeElement.id)).toBe('run-confirm-buy');
    await pageRequestsSettled(page, ctx.service.url);
    expect(await submissions()).toEqual([]);

    // Buying opens the purchase dialog, and still nothing is sent.
    await page.click('#run-confirm-buy');
    await page.waitForFunction(() => document.getElementById('buy-credits-modal').style.display === 'flex');
    expect(await page.$eval('#run-confirm-dialog', (dialog) => dialog.open)).toBe(false);
    await waitForRunEnd(page);
    await pageRequestsSettled(page, ctx.service.url);
    expect(await submissions()).toEqual([]);
    await page.click('#close-buy-modal-btn');

    // Only as many as the balance pays; the service refuses one of them all the same.
    await ctx.dev.failWith('POST /api/v1/notarize-hash', 402, CREDITS_OUT, 1);
    await startRun(page, '#run-confirm-some');
    await waitForRunEnd(page);
    const afterFirst = (await queueRows(page)).map((cells) => cells[3]);
    expect(afterFirst.filter((badge) => badge === ACCEPTED)).toHaveLength(2);
    expect(afterFirst.filter((badge) => badge === `🔴 Errore: ${CREDITS_OUT}`)).toHaveLength(1);
    expect(afterFirst.filter((badge) => badge === READY)).toHaveLength(27);
    expect(await submissions()).toHaveLength(3);
    expect(await page.locator('#batch-queue-body button[data-action="retry"]').count()).toBe(1);
    expect(await startButton(page)).toEqual({ text: 'Avvia Notarizzazione Batch (28 file pronti)', disabled: false });

    // Credits bought: the next run takes the refused row and the unsent ones, as they are in the queue.
    await buyCredits(ctx.service.url, ctx.token, 28);
    const balance = await creditsOf(ctx.service.url, ctx.token);
    expect((await startRun(page)).text).toBe(`28 documenti da notarizzare, 28 crediti (saldo ${balance})`);
    await waitForBadges(page, documents.map(() => ACCEPTED));
    await waitForRunEnd(page);
    const records = await recordsOf(ctx.service.url, ctx.token);
    expect(records.map((r) => r.filename).sort()).toEqual(documents.map((d) => d.name));
    expect(await creditsOf(ctx.service.url, ctx.token)).toBe(balance - 28);
    expect(await page.textContent('#queue-count-badge')).toBe('30 File');
  });

  it.each([
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['Annulla', (page) => page.click('#run-confirm-cancel')],
  ])('%s closes the question, whose focus was inside it, and sends nothing', async (_name, dismiss) => {
    const { page } = ctx;
    await pickFiles(page, [doc('bozza.pdf')]);
    await waitForBadges(page, [READY]);
    await page.click('#start-batch-btn');
    await runQuestion(page);
    expect(await page.evaluate(() => document.activeElement.id)).toBe('run-confirm-all');
    await dismiss(page);
    await waitForRunEnd(page);
    expect(await page.$eval('#run-confirm-dialog', (dialog) => dialog.open)).toBe(false);
    await waitForBadges(page, [READY]);
    expect(await startButton(page)).toEqual({ text: 'Avvia Notarizzazione Batch (1 file pronti)', disabled: false });
    await pageRequestsSettled(page, ctx.service.url);
    expect(await submissions()).toEqual([]);
  });

  it('"Riprova" on a refused row sends that row alone', async () => {
    const { page } = ctx;
    await ctx.dev.fault('POST /api/v1/notarize-hash', '500-message', 1);
    await pickFiles(page, [doc('primo.pdf'), doc('secondo.pdf')]);
    await waitForBadges(page, [READY, READY]);
    await startRun(page);
    await waitForRunEnd(page);
    const refused = page.locator('#batch-queue-body tr', { has: page.locator('button[data-action="retry"]') });
    const name = (await refused.locator('.file-name-cell').textContent()).trim();
    await refused.getByText('Riprova').click();
    expect((await runQuestion(page)).text).toBe('1 documenti da notarizzare, 1 crediti (saldo 2)');
    await page.click('#run-confirm-all');
    await waitForBadges(page, [ACCEPTED, ACCEPTED]);
    expect((await submissions()).length).toBe(3);
    expect((await recordsOf(ctx.service.url, ctx.token)).map((r) => r.filename).at(-1)).toBe(name);
  });
});

describe('inside the host (a stand-in of its commands)', () => {
  // The page asks at start whether it runs in the host: each test's page loads inside it.
  beforeAll(async () => { await hostFromStart(ctx.page, true); });
  afterAll(async () => { await hostFromStart(ctx.page, false); });
  const PROOF_HEADER = /^004f70656e54696d657374616d7073000050726f6f6600bf89e2e884e89294/;

  /**
   * Puts a stand-in of the desktop host's commands in the page: the folder button hands over
   * `documents` ({handle, name, content}) by their handles, the host's fingerprints are theirs,
   * and the evidence commands answer as `setup` says: `beside` (handle → evidence_beside result),
   * `save` (handle → save_evidence_beside answer, or a failure {code, message}), `holdJournal` (journal_accepted waits for window.__host.releaseJournal()).
   * Every call is kept in window.__host.calls.
   */
  async function standInHost(documents, setup = {}) {
    const listed = documents.map((d) => ({ ...d, hash: sha256Hex(d.content), size: Buffer.byteLength(d.content) }));
    await ctx.page.evaluate(({ docs, beside = {}, save = {}, holdJournal = false }) => {
      const byHandle = Object.fromEntries(docs.map((d) => [d.handle, d]));
      const host = { calls: [], batch: [], releaseJournal: null };
      window.__host = host;
      const answer = (command, args) => {
        switch (command) {
          case 'choose_folder': return { handle: 'cartella', name: 'Pratica' };
          case 'fingerprint_walk': host.batch = docs.map((d) => d.handle); return { batch: 1, documents: docs.length, evidenceLeftOut: 0 };
          case 'fingerprint_results': return {
            documents: host.batch.map((h) => ({
              handle: h, name: byHandle[h].name, size: byHandle[h].size, modified: 1700000000000, folder: '',
            })),
            results: host.batch.map((h) => ({ hash: byHandle[h].hash, path: `/Pratica/${byHandle[h].name}`, size: byHandle[h].size })),
            done: true,
          };
          case 'evidence_beside': return { results: args.documents.map((d) => beside[d.document] ?? { ots: 'missing' }) };
          case 'journal_accepted': return (holdJournal ? new Promise((resolve) => { host.releaseJournal = resolve; }) : Promise.resolve())
            .then(() => ({ entries: args.entries.map((entry) => `voce-${entry.document}`) }));
          case 'save_evidence_beside': {
            const planned = save[args.document];
            if (planned?.code) throw planned;
            return planned ?? {
              number: 0,
              files: args.files.map((f) => ({ kind: f.kind, fileName: `${byHandle[args.document].name}${f.kind}`, outcome: 'written' })),
              movedAside: [],
            };
          }
          case 'journal_close': return null;
          case 'save_download': return { fileName: args.fileName };
          default: throw { code: 'unknown-command', message: `Command ${command} not found` };
        }
      };
      window.qvHost = {
        invoke: async (command, args) => {
          host.calls.push([command, JSON.parse(JSON.stringify(args ?? null))]);
          return answer(command, args);
        },
      };
    }, { docs: listed, ...setup });
    await ctx.page.click('#select-folder-btn');
    await waitForBadges(ctx.page, documents.map(() => READY));
    return listed;
  }

  const hostCalls = (...commands) => ctx.page.evaluate((names) => window.__host.calls
    .filter(([command]) => names.includes(command)), commands);
  const notes = () => ctx.page.$$eval('#batch-queue-body .queue-note', (cells) => cells.map((cell) => cell.textContent));

  it('counts a document accepted only once its journal entry is on disk, then writes its set in one call that marks the entry done', async () => {
    const { page } = ctx;
    const [atto] = await standInHost([{ handle: 'h-atto', name: 'atto.pdf', content: 'Atto notarile.' }], { holdJournal: true });
    await startRun(page);
    await page.waitForFunction(() => window.__host.releaseJournal !== null);
    // The service has the document; the page has not counted it yet.
    expect(await recordsOf(ctx.service.url, ctx.token)).toHaveLength(1);
    await page.waitForTimeout(300);
    await waitForBadges(page, [PROCESSING]);
    await page.evaluate(() => window.__host.releaseJournal());
    await waitForBadges(page, [ACCEPTED]);
    await waitForRunEnd(page);

    const [record] = await recordsOf(ctx.service.url, ctx.token);
    const calls = await hostCalls('journal_accepted', 'save_evidence_beside', 'journal_close', 'save_download');
    expect(calls).toEqual([
      ['journal_accepted', {
        run: expect.any(Number),
        entries: [{
          document: 'h-atto', fingerprint: atto.hash, recordId: record.id, kinds: ['.ots'],
        }],
      }],
      ['save_evidence_beside', {
        document: 'h-atto', fingerprint: atto.hash, files: [{ kind: '.ots', bytes: expect.stringMatching(PROOF_HEADER) }], journal: 'voce-h-atto',
      }],
    ]);
    expect(await notes()).toEqual(['Prova salvata accanto al documento: atto.pdf.ots']);
  });

  it.each([
    ['a proof of an earlier version beside it: numbered',
      { number: 1, files: [{ kind: '.ots', fileName: 'atto.pdf (1).ots', outcome: 'written' }], movedAside: [], numberedBecause: 'other-version' },
      "accanto c'è la prova di una versione precedente: salvata come atto.pdf (1).ots", []],
    ['a valid proof beside it already',
      { number: 0, files: [{ kind: '.ots', fileName: 'atto.pdf.ots', outcome: 'kept' }], movedAside: [] },
      'Prova già accanto al documento: atto.pdf.ots', []],
    ['a file that is not a proof under its name: moved aside',
      { number: 0, files: [{ kind: '.ots', fileName: 'atto.pdf.ots', outcome: 'written' }], movedAside: ['atto.pdf.ots.non-valida'] },
      'Prova salvata accanto al documento: atto.pdf.ots (file non valido spostato in atto.pdf.ots.non-valida)', []],
    ['the document gone: into the downloads, the entry closed',
      { code: 'document-lost', message: 'Il documento non si trova più dove era stato scelto.' },
      "Prova salvata nella cartella dei download: atto.pdf.ots (Il documento non si trova più dove era stato scelto.)",
      [['save_download', { fileName: 'atto.pdf.ots', content: expect.any(String) }],
        ['journal_close', { entries: ['voce-h-atto'], reason: 'downloads' }]]],
  ])('%s', async (_case, saved, note, after) => {
    const { page } = ctx;
    await standInHost([{ handle: 'h-atto', name: 'atto.pdf', content: 'Atto notarile, seconda versione.' }], { save: { 'h-atto': saved } });
    await startRun(page);
    await waitForBadges(page, [ACCEPTED]);
    await waitForRunEnd(page);
    await expect.poll(notes).toEqual([note]);
    expect(await hostCalls('save_download', 'journal_close')).toEqual(after);
  });

  it('the same document under two names: sent once, its set beside each, each with its own entry', async () => {
    const { page } = ctx;
    const text = 'Contratto, stesso contenuto.';
    const [first] = await standInHost([
      { handle: 'h-uno', name: 'contratto.pdf', content: text },
      { handle: 'h-due', name: 'contratto copia.pdf', content: text },
    ]);
    expect((await startRun(page)).text).toBe('1 documenti da notarizzare, 1 crediti (saldo 3)');
    await waitForBadges(page, [ACCEPTED, ACCEPTED]);
    await waitForRunEnd(page);
    expect(await submissions()).toHaveLength(1);
    const entries = (await hostCalls('journal_accepted')).flatMap(([, args]) => args.entries.map((entry) => entry.document));
    expect(entries.sort()).toEqual(['h-due', 'h-uno']);
    const sets = (await hostCalls('save_evidence_beside')).map(([, args]) => [args.document, args.fingerprint, args.journal]);
    expect(sets.sort()).toEqual([['h-due', first.hash, 'voce-h-due'], ['h-uno', first.hash, 'voce-h-uno']]);
  });

  it('known documents: one look beside all of them, a proof written only where none of theirs is, from the register or the service, free', async () => {
    const { page } = ctx;
    const documents = [
      { handle: 'h-valida', name: 'con prova.pdf', content: 'Atto con la sua prova accanto.' },
      { handle: 'h-servizio', name: 'senza prova.pdf', content: 'Atto la cui prova manca.' },
      { handle: 'h-registro', name: 'versione nuova.pdf', content: 'Atto nel solo registro.' },
    ];
    await notarizeDocument(ctx.service.url, ctx.token, documents[0].name, documents[0].content);
    const serviceId = await notarizeDocument(ctx.service.url, ctx.token, documents[1].name, documents[1].content);
    await keepProofOfAnotherAccount(documents[2]);
    const serviceProof = Buffer.from(await (await fetch(`${ctx.service.url}/api/v1/file/${serviceId}/ots`,
      { headers: { Authorization: `Bearer ${ctx.token}` } })).arrayBuffer()).toString('hex');
    const balance = await creditsOf(ctx.service.url, ctx.token);
    const listed = await standInHost(documents, {
      beside: {
        'h-valida': { ots: 'valid', fileName: 'con prova.pdf.ots' },
        'h-registro': { ots: 'other-version' },
      },
      save: {
        'h-registro': {
          number: 1, files: [{ kind: '.ots', fileName: 'versione nuova.pdf (1).ots', outcome: 'written' }], movedAside: [], numberedBecause: 'other-version',
        },
      },
    });
    markRequests(ctx);
    await page.click('#start-batch-btn');
    await waitForRunEnd(page);
    await expect.poll(notes).toEqual([
      'Prova già accanto al documento: con prova.pdf.ots',
      'Prova salvata accanto al documento: senza prova.pdf.ots',
      "accanto c'è la prova di una versione precedente: salvata come versione nuova.pdf (1).ots",
    ]);
    expect(await hostCalls('evidence_beside')).toEqual([['evidence_beside', {
      documents: listed.map((d) => ({ document: d.handle, fingerprint: d.hash })),
    }]]);
    const sets = await hostCalls('save_evidence_beside', 'journal_accepted');
    expect(sets.map(([command, args]) => [command, args.document, args.journal])).toEqual([
      ['save_evidence_beside', 'h-servizio', undefined],
      ['save_evidence_beside', 'h-registro', undefined],
    ]);
    expect(sets[0][1].files).toEqual([{ kind: '.ots', bytes: serviceProof }]);
    expect(sets[1][1].files).toEqual([{ kind: '.ots', bytes: expect.stringMatching(PROOF_HEADER) }]);
    await pageRequestsSettled(page, ctx.service.url);
    expect(await submissions()).toEqual([]);
    expect(await requestsTo(ctx, 'GET', '/api/v1/file/')).toHaveLength(1);
    expect(await creditsOf(ctx.service.url, ctx.token)).toBe(balance);
  });
});
