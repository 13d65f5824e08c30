// "Richiedi la marca temporale" in Chromium against the stand-in, with a stand-in of the desktop
// host's commands: offered on a notarized queue row and on an archive record only while an
// authority is set and the document has no token, it asks the host for the token alone (no
// submission, no credit), and says on the row and in a notice where the token went, or why not.
import {
  afterAll, beforeAll, beforeEach, describe, expect, it,
} from 'vitest';

import { hostFromStart, openPage } from './harness.js';
import {
  creditsOf, forgetRegister, markRequests, notices, requestsTo, sha256Hex, signInFresh, startRun,
  waitForBadges, waitForRunEnd, watchNotices, withRegister,
} from './batch-fixtures.js';

const ACCEPTED = '🟡 OTS Avviato (In attesa Ancoraggio)';
const REQUEST = 'Richiedi la marca temporale';
const PROOF_HEADER = /^004f70656e54696d657374616d7073000050726f6f6600bf89e2e884e89294/;
// Bytes standing for the authority's reply: the host checked it, the page only carries it.
const REPLY = 'risposta firmata della TSA';
// The nonce of its request, as the host answers it: handed back with the token to be saved.
const NONCE = '5eed0f';
const DOCUMENT = { handle: 'h-atto', name: 'atto.pdf', content: 'Atto notarile senza marca.' };
const FINGERPRINT = sha256Hex(DOCUMENT.content);

let ctx;
beforeAll(async () => {
  ctx = await openPage();
  // Tokens are asked by the host alone: every test's page loads inside it (the page asks at start).
  await hostFromStart(ctx.page, true);
});
afterAll(async () => { await ctx?.close(); });
beforeEach(async () => {
  await ctx.dev.clearFaults();
  await forgetRegister(ctx.page);
  ctx.token = await signInFresh(ctx);
  await watchNotices(ctx.page);
});

/**
 * The host's commands in the page: the folder button hands over DOCUMENT, evidence is written
 * beside it, and `setup` says what request_timestamp (a failure {code, message}, else the reply)
 * and save_evidence_beside (a failure, else written; `refuseToken`, a failure of a set with a token
 * only) answer; with `holdSave`, the first write waits
 * for window.__host.releaseSave(). No authority is set until setAuthority(). Every call is kept in
 * window.__host.calls.
 */
async function standInHost(setup = {}) {
  await ctx.page.evaluate(({
    doc, reply, nonce, timestamp = null, save = null, refuseToken = null, holdSave = false,
  }) => {
    const host = { calls: [], authority: '', releaseSave: null };
    const held = holdSave ? new Promise((resolve) => { host.releaseSave = resolve; }) : null;
    window.__host = host;
    const size = new TextEncoder().encode(doc.content).length;
    const answer = (command, args) => {
      switch (command) {
        case 'choose_folder': return { handle: 'cartella', name: 'Pratica' };
        case 'fingerprint_walk': return { batch: 1, documents: 1, evidenceLeftOut: 0 };
        case 'fingerprint_results': return {
          documents: [{ handle: doc.handle, name: doc.name, size, modified: 1700000000000, folder: '' }],
          results: [{ hash: doc.hash, path: `/Pratica/${doc.name}`, size }],
          done: true,
        };
        case 'evidence_beside': return { results: args.documents.map(() => ({ ots: 'missing' })) };
        case 'journal_accepted': return { entries: args.entries.map((entry) => `voce-${entry.document}`) };
        case 'journal_close': return null;
        case 'tsa_settings_get': return { url: host.authority, policy: '', anchors: [] };
        case 'request_timestamp':
          if (timestamp) throw timestamp;
          return { reply: btoa(reply), nonce, time: Date.now() };
        case 'save_evidence_beside':
          if (save) throw save;
          if (refuseToken && args.files.some((f) => f.kind === '.tsr')) throw refuseToken;
          return Promise.resolve(held).then(() => ({
            number: 0, files: args.files.map((f) => ({ kind: f.kind, fileName: `${doc.name}${f.kind}`, outcome: 'written' })), movedAside: [],
          }));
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
  }, {
    doc: { ...DOCUMENT, hash: FINGERPRINT }, reply: REPLY, nonce: NONCE, ...setup,
  });
}

/** The authority set in the host's settings, as "Impostazioni" would set it, and the page told. */
async function setAuthority() {
  await ctx.page.evaluate(`window.__host.authority = 'https://tsa.example.it';
    import('/src/services/tokens/timestamp-authority.js').then(({ authoritySettings }) => authoritySettings())`);
}

const hostCalls = (...commands) => ctx.page.evaluate((names) => window.__host.calls
  .filter(([command]) => names.includes(command)), commands);
const tokenButtons = (rows) => ctx.page.$$eval(`${rows} button[data-action="token"]`, (buttons) => buttons.map((b) => b.textContent));
const tokenNotes = () => ctx.page.$$eval('#batch-queue-body .token-note', (cells) => cells.map((cell) => cell.textContent));
const hex = (text) => Buffer.from(text).toString('hex');

/** The document notarized through the folder button, without a token; the stand-in's log marked after. */
async function notarizeWithoutToken() {
  await ctx.page.click('#select-folder-btn');
  await startRun(ctx.page);
  await waitForBadges(ctx.page, [ACCEPTED]);
  await waitForRunEnd(ctx.page);
  await ctx.page.evaluate(() => { window.__host.calls.length = 0; });
  markRequests(ctx);
}

const OUTCOMES = [
  {
    name: 'the token and its proof written beside the document, in the set of its proof',
    setup: {},
    text: 'Marca temporale atto.pdf.tsr salvata nella cartella originale!',
    kind: 'info',
    written: ['save_evidence_beside'],
    offeredAfter: [],
  },
  {
    name: 'the document\'s place unknown to the host: both files among the downloads',
    setup: { save: { code: 'document-lost', message: 'Il documento non è più dove era.' } },
    text: 'Marca temporale atto.pdf.tsr salvata nella cartella dei download!',
    kind: 'info',
    written: ['save_evidence_beside', 'atto.pdf.tsr', 'atto.pdf.tsr.ots'],
    offeredAfter: [],
  },
  {
    name: 'the host refusing the token as it would write it: written nowhere, the offer still there',
    setup: { save: { code: 'token-refused', message: 'La marca temporale non è firmata da un certificato di fiducia.' } },
    text: 'Marca temporale non salvata: La marca temporale non è firmata da un certificato di fiducia.',
    kind: 'error',
    written: ['save_evidence_beside'],
    offeredAfter: [REQUEST],
  },
  {
    name: 'the authority refusing: the reason on the row and in an error notice, and the offer still there',
    setup: { timestamp: { code: 'timeout', message: "L'autorità non ha risposto entro 20 secondi." } },
    text: "Marca temporale non ottenuta: L'autorità non ha risposto entro 20 secondi.",
    kind: 'error',
    written: [],
    offeredAfter: [REQUEST],
  },
];

describe('a queue row notarized without a token', () => {
  it.each(OUTCOMES)('$name', async ({
    setup, text, kind, written, offeredAfter,
  }) => {
    const { page } = ctx;
    await standInHost(setup);
    await notarizeWithoutToken();
    const balance = await creditsOf(ctx.service.url, ctx.token);
    expect(await tokenButtons('#batch-queue-body')).toEqual([]);

    await setAuthority();
    await expect.poll(() => tokenButtons('#batch-queue-body')).toEqual([REQUEST]);
    await page.click('#batch-queue-body button[data-action="token"]');
    await expect.poll(tokenNotes).toEqual([text]);

    expect(await tokenButtons('#batch-queue-body')).toEqual(offeredAfter);
    expect((await notices(page)).filter((notice) => notice.text === text).map((notice) => notice.className))
      .toEqual([`toast ${kind}`]);
    expect(await hostCalls('request_timestamp')).toEqual([['request_timestamp', { fingerprint: FINGERPRINT }]]);
    const writes = await hostCalls('save_evidence_beside', 'save_download');
    // Each write as the host's set writer, or as the name a download was asked under.
    expect(writes.map(([command, args]) => args.fileName ?? command)).toEqual(written);
    if (written.length > 0) {
      // One set: the document's proof from the register puts the token at its number.
      expect(writes[0][1]).toEqual({
        document: DOCUMENT.handle,
        fingerprint: FINGERPRINT,
        files: [
          { kind: '.ots', bytes: expect.stringMatching(PROOF_HEADER) },
          { kind: '.tsr', bytes: hex(REPLY), nonce: NONCE },
          { kind: '.tsr.ots', bytes: expect.stringMatching(PROOF_HEADER) },
        ],
      });
    }
    const kept = await withRegister(page, (register, fingerprint) => register.tokenOf(fingerprint), FINGERPRINT);
    expect(kept === null ? null : Buffer.from(Object.values(kept)).toString()).toBe(written.length > 0 ? REPLY : null);
    expect(await requestsTo(ctx, 'POST', '/api/v1/notarize-hash')).toEqual([]);
    expect(await creditsOf(ctx.service.url, ctx.token)).toBe(balance);
  });
});

describe('a queue row during its run', () => {
  it('is offered no token while the run goes on, its own proof still to come, and one once the run ended', async () => {
    const { page } = ctx;
    await standInHost({ holdSave: true });
    await setAuthority();
    await page.click('#select-folder-btn');
    await startRun(page);
    // Accepted, the row's proof is being written: the run is not over.
    await waitForBadges(page, [ACCEPTED]);
    await expect.poll(async () => (await hostCalls('save_evidence_beside')).length).toBe(1);
    expect(await tokenButtons('#batch-queue-body')).toEqual([]);
    await page.evaluate(() => window.__host.releaseSave());
    await waitForRunEnd(page);
    await expect.poll(() => tokenButtons('#batch-queue-body')).toEqual([REQUEST]);
  });
});

describe('a run with time-stamps', () => {
  it('writes the proof without the token the host refuses as it would write it, and the row says why', async () => {
    const { page } = ctx;
    const reason = 'La marca temporale non è firmata da un certificato di fiducia.';
    await standInHost({ refuseToken: { code: 'token-refused', message: reason } });
    await setAuthority();
    await page.check('#tsa-choice-input');
    await page.click('#select-folder-btn');
    await startRun(page);
    await waitForRunEnd(page);
    await expect.poll(tokenNotes).toEqual([`Marca temporale non salvata: ${reason}`]);
    const writes = await hostCalls('save_evidence_beside', 'save_download');
    expect(writes.map(([command, args]) => [command, args.files?.map((file) => file.kind)])).toEqual([
      ['save_evidence_beside', ['.ots', '.tsr', '.tsr.ots']],
      ['save_evidence_beside', ['.ots']],
    ]);
    expect(writes[0][1].files[1]).toEqual({ kind: '.tsr', bytes: hex(REPLY), nonce: NONCE });
    await page.uncheck('#tsa-choice-input');
  });
});

describe('an archive record', () => {
  it('offers the token only while an authority is set and the register keeps none, then saves it where the journal saw the proof', async () => {
    const { page } = ctx;
    await standInHost();
    await notarizeWithoutToken();
    await page.click('.nav-item[data-tab="archive"]');
    await page.waitForFunction(() => document.querySelector('#archive-table-body .file-name-cell'));
    expect(await tokenButtons('#archive-table-body')).toEqual([]);

    await setAuthority();
    await expect.poll(() => tokenButtons('#archive-table-body')).toEqual([REQUEST]);
    await page.click('#archive-table-body button[data-action="token"]');
    const text = 'Marca temporale atto.pdf.tsr salvata nella cartella originale!';
    await expect.poll(async () => (await notices(page)).some((notice) => notice.text === text)).toBe(true);
    expect(await tokenButtons('#archive-table-body')).toEqual([]);
    // No handle: the host writes beside the document its journal last saw the proof written beside.
    const [[, args]] = await hostCalls('save_evidence_beside').then((calls) => calls.slice(-1));
    expect(args).toEqual({ fingerprint: FINGERPRINT, files: expect.any(Array) });
    expect(args.files.map((file) => file.kind)).toEqual(['.ots', '.tsr', '.tsr.ots']);

    // Loaded again, the record's document has its token in the register: nothing to offer.
    markRequests(ctx);
    await page.click('#refresh-archive-btn');
    await expect.poll(async () => (await requestsTo(ctx, 'GET', '/api/v1/files')).length).toBe(1);
    await page.waitForTimeout(300);
    expect(await tokenButtons('#archive-table-body')).toEqual([]);
  });
});
