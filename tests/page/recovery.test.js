// The runs a stop of the program cut short, offered at start inside the desktop host: a stand-in of
// the host answers the journal's and the writes' commands as the host would, the stand-in of the
// services gives the records' proofs and the calendars' stamps.
import {
  afterAll, beforeAll, beforeEach, describe, expect, it,
} from 'vitest';

import { openPage, registerAccount } from './harness.js';
import {
  markRequests, notarizeDocument, notices, requestsTo, sha256Hex, watchNotices, withRegister,
} from './batch-fixtures.js';
import { pythonReads } from '../services/ots-oracles.js';

/**
 * Runs in the page before its scripts: the host the test set up in session storage, answering the
 * session token, the journal and save_evidence_beside (per fingerprint: an answer or a refusal).
 * With `hold`, writes wait for window.__release(). Every call is kept in window.__hostCalls.
 */
function fakeHost() {
  const config = JSON.parse(sessionStorage.getItem('qv-fake-host') || 'null');
  if (!config) return;
  window.__hostCalls = [];
  let held = [];
  window.__release = () => {
    config.hold = false;
    for (const release of held) release();
    held = [];
  };
  window.qvHost = {
    async invoke(command, args) {
      window.__hostCalls.push([command, args]);
      if (command === 'credential_get') return args.key === 'qv_auth_token' ? config.token : null;
      if (command === 'credential_set' || command === 'credential_delete' || command === 'journal_close') return null;
      if (command === 'take_restart_notice') return false;
      if (command === 'journal_unfinished') {
        if (config.journal) throw config.journal;
        return { runs: config.runs };
      }
      if (command === 'save_evidence_beside') {
        if (config.hold) await new Promise((resolve) => { held.push(resolve); });
        const answer = config.beside[args.fingerprint];
        if (answer.failure) throw answer.failure;
        return answer;
      }
      throw { code: 'unexpected', message: `comando inatteso: ${command}` };
    },
  };
}

let ctx;
let token;
const RUN_ONE = Date.UTC(2026, 4, 12, 8, 30);
const RUN_TWO = Date.UTC(2026, 4, 13, 16, 5);
const DOCS = {
  atto: { name: 'atto.pdf', content: 'atto di citazione, versione depositata' },
  memoria: { name: 'memoria.pdf', content: 'memoria difensiva' },
  perizia: { name: 'perizia.pdf', content: 'perizia del consulente' },
};
const written = (fileName) => ({ number: 0, files: [{ kind: '.ots', fileName, outcome: 'written' }], movedAside: [] });
const refusal = (code) => ({ failure: { code, message: `Rifiuto: ${code}` } });
const entryOf = (id, doc, recordId) => ({
  entry: id, fingerprint: sha256Hex(doc.content), recordId, fileName: doc.name, kinds: ['.ots'],
});

async function startWithHost(config) {
  await ctx.page.goto(ctx.pageUrl, { waitUntil: 'domcontentloaded' });
  await ctx.page.evaluate((given) => sessionStorage.setItem('qv-fake-host', JSON.stringify(given)), config);
  await ctx.page.reload({ waitUntil: 'domcontentloaded' });
  await watchNotices(ctx.page);
}

const noticeBoxes = () => ctx.page.$$eval('#recovery-notices .recovery-notice', (boxes) => boxes.map((box) => ({
  lines: Array.from(box.querySelectorAll('.result-line'), (line) => line.textContent).filter(Boolean),
  buttons: Array.from(box.querySelectorAll('button'), (button) => button.textContent),
})));
const hostCalls = (command) => ctx.page.evaluate((name) => window.__hostCalls.filter(([c]) => c === name).map(([, args]) => args), command);
const runDate = (ms) => ctx.page.evaluate((at) => new Date(at).toLocaleString(), ms);

beforeAll(async () => {
  ctx = await openPage({ goto: false });
  await ctx.page.addInitScript(fakeHost);
  token = await registerAccount(ctx.service.url, { email: 'ripresa@example.it' });
});
afterAll(async () => { await ctx?.close(); });
beforeEach(() => { markRequests(ctx); });

describe('interrupted runs at start', () => {
  it('offers each run by its date and finishes one with its button: the service\'s proofs beside the documents, what changed or moved said', async () => {
    const ids = {};
    for (const [key, doc] of Object.entries(DOCS)) ids[key] = await notarizeDocument(ctx.service.url, token, doc.name, doc.content);
    await startWithHost({
      token,
      hold: true,
      runs: [
        { run: RUN_ONE, entries: [entryOf('e1', DOCS.atto, ids.atto), entryOf('e2', DOCS.memoria, ids.memoria)] },
        { run: RUN_TWO, entries: [entryOf('e3', DOCS.perizia, ids.perizia)] },
      ],
      beside: {
        [sha256Hex(DOCS.atto.content)]: written('atto.pdf.ots'),
        [sha256Hex(DOCS.memoria.content)]: refusal('changed'),
        [sha256Hex(DOCS.perizia.content)]: refusal('document-lost'),
      },
    });
    const [one, two] = [await runDate(RUN_ONE), await runDate(RUN_TWO)];
    await expect.poll(noticeBoxes).toEqual([
      { lines: [`La notarizzazione del ${one} si è interrotta: 2 documenti accettati dal servizio attendono la prova`], buttons: ['Completa ora'] },
      { lines: [`La notarizzazione del ${two} si è interrotta: 1 documento accettato dal servizio attende la prova`], buttons: ['Completa ora'] },
    ]);

    await ctx.page.locator('#recovery-notices .recovery-notice').first().getByRole('button', { name: 'Completa ora' }).click();
    await expect.poll(async () => (await noticeBoxes())[0].lines[1]).toBe('Completamento in corso: 0 di 2');
    expect(await ctx.page.locator('#recovery-notices button').first().isDisabled()).toBe(true);
    await ctx.page.evaluate(() => window.__release());
    const summary = `Notarizzazione del ${one}: 1 prova salvata accanto al documento; 1 documento modificato o spostato, senza prova.`;
    await expect.poll(async () => (await noticeBoxes())[0]).toEqual({
      lines: [summary, 'memoria.pdf: modificato dopo la notarizzazione, nessuna prova scritta.'], buttons: ['Chiudi'],
    });
    expect(await notices(ctx.page)).toEqual([{ className: 'toast warning', text: summary }]);

    // Each proof is the record's own from the service, written through its journal entry.
    const writes = await hostCalls('save_evidence_beside');
    expect(writes.map(({ files, ...rest }) => rest)).toEqual(['e1', 'e2'].map((entry, i) => ({
      entry, fingerprint: sha256Hex([DOCS.atto, DOCS.memoria][i].content),
    })));
    for (const [i, { files }] of writes.entries()) {
      expect(files.map((file) => file.kind)).toEqual(['.ots']);
      expect(pythonReads(Buffer.from(files[0].bytes, 'hex')).digest).toBe(sha256Hex([DOCS.atto, DOCS.memoria][i].content));
    }
    expect(await requestsTo(ctx, 'GET', `/api/v1/file/${ids.atto}/ots`)).toHaveLength(1);
    expect(await requestsTo(ctx, 'POST', '/calendar/')).toEqual([]);
    // The written one is kept in the register, as the batch run keeps its proofs.
    const kept = await withRegister(ctx.page, (register, hashes) => Promise.all(hashes.map((hash) => register.get(hash)
      .then((entry) => entry && { recordId: entry.recordId, fileName: entry.fileName }))), [DOCS.atto, DOCS.memoria].map((d) => sha256Hex(d.content)));
    expect(kept).toEqual([{ recordId: ids.atto, fileName: 'atto.pdf' }, undefined]);
    expect(await hostCalls('journal_close')).toEqual([]);

    // A document gone from where it was: nothing written, and its entry is not offered again.
    await ctx.page.locator('#recovery-notices .recovery-notice').nth(1).getByRole('button', { name: 'Completa ora' }).click();
    await expect.poll(async () => (await noticeBoxes())[1]?.lines[1]).toBe('perizia.pdf: non è più dove era stato notarizzato, nessuna prova scritta.');
    expect(await hostCalls('journal_close')).toEqual([{ entries: ['e3'], reason: 'given-up' }]);
    await ctx.page.locator('#recovery-notices').getByRole('button', { name: 'Chiudi' }).first().click();
    expect((await noticeBoxes()).map((box) => box.lines[0])).toEqual([
      `Notarizzazione del ${two}: nessuna prova salvata accanto ai documenti; 1 documento modificato o spostato, senza prova.`]);
  });

  it('stamps them afresh at the calendars, with one request for the run, when signed out, and says they carry today\'s date', async () => {
    const docs = [DOCS.atto, DOCS.perizia];
    await startWithHost({
      token: null,
      runs: [{ run: RUN_ONE, entries: docs.map((doc, i) => entryOf(`s${i}`, doc, 40 + i)) }],
      beside: Object.fromEntries(docs.map((doc) => [sha256Hex(doc.content), written(`${doc.name}.ots`)])),
    });
    const one = await runDate(RUN_ONE);
    // The login dialog covers the window: the click goes to the button itself.
    await ctx.page.getByRole('button', { name: 'Completa ora' }).dispatchEvent('click');
    const summary = `Notarizzazione del ${one}: 2 prove salvate accanto ai documenti `
      + '(2 generate oggi dai calendari OpenTimestamps: attestano la data di oggi).';
    await expect.poll(() => notices(ctx.page)).toEqual([{ className: 'toast info', text: summary }]);
    expect(await requestsTo(ctx, 'POST', '/calendar/')).toHaveLength(1);
    expect(await requestsTo(ctx, 'GET', '/api/v1/file/')).toEqual([]);
    const writes = await hostCalls('save_evidence_beside');
    expect(writes.map((args) => pythonReads(Buffer.from(args.files[0].bytes, 'hex')).digest)).toEqual(docs.map((doc) => sha256Hex(doc.content)));
  });

  it.each([
    ['no run is unfinished', { runs: [] }],
    ['the host keeps no journal', { journal: { code: 'unknown-command', message: 'Comando sconosciuto: journal_unfinished' } }],
  ])('shows nothing when %s', async (_, config) => {
    await startWithHost({ token: null, beside: {}, ...config });
    await expect.poll(() => hostCalls('journal_unfinished')).toHaveLength(1);
    expect(await noticeBoxes()).toEqual([]);
    expect(await notices(ctx.page)).toEqual([]);
  });
});
