// Outside text on the notarize, archive and verify screens: file names and service messages made
// to look like mark-up, code or addresses travel through the stand-in's real routes (names in JSON
// bodies and back in record lists, record ids in paths, messages in error answers), are shown
// exactly as given, nothing of them runs, and every row's buttons act on their own row.
import {
  afterAll, afterEach, beforeAll, describe, expect, it,
} from 'vitest';

import {
  answerPageDialog, catchDownloads, dropFiles, notarizeDocument, notices, recordsOf, savedProofCount, signInWith, startRun,
  verifyDropped,
  waitForBadges, waitForQueueLength, waitForRunEnd, watchNotices,
} from './batch-fixtures.js';
import { now } from '../stand-in-controls.js';
import { openPage, registerAccount } from './harness.js';

const HOSTILE = [
  "<script>__pwned.push('script')</script>.pdf",
  '<img src=x onerror="__pwned.push(\'img\')">.pdf',
  '"><svg onload=__pwned.push(\'svg\')>.pdf',
  "'><iframe src=\"javascript:__pwned.push('iframe')\"></iframe>",
  "javascript:__pwned.push('js-url')",
  'JaVaScRiPt:alert(document.domain)',
  '&lt;b&gt;entità&lt;/b&gt;.txt',
  '&amp;amp; &#60;script&#62; &quot; &#x27;',
  "L'atto dell'avv. D'Angelo.pdf",
  '"virgolette" doppie.docx',
  '`backtick` ${1+1}.txt',
  '</td></tr><tr><td>riga falsa</td></tr>',
  '</tbody></table><h1>fuori tabella</h1>',
  '<style>body{display:none}</style>.css',
  "<a href=\"javascript:__pwned.push('a')\">clic</a>",
  'onmouseover="__pwned.push(\'attr\')" x=".pdf',
  "' onclick='__pwned.push(\"q\")' '.pdf",
  '\u202Efdp.exe',
  '\u200Fملف عربي.pdf',
  'שם קובץ \u200E.pdf',
  '\u200Bzero\u200Cwidth\u200D\uFEFF.pdf',
  `${'a'.repeat(300)}.pdf`,
  '<b>'.repeat(120),
  "{{constructor.constructor('__pwned.push(1)')()}}",
  '${alert(1)}',
  '<!-- commento --> visibile.pdf',
  ']]><![CDATA[x]]>',
  '%3Cscript%3E__pwned.push(1)%3C%2Fscript%3E.pdf',
  "data:text/html,<script>__pwned.push('data')</script>",
  "<math><mtext><table><mglyph><style><img src=x onerror=__pwned.push('math')>",
  '<base href="javascript:/">',
  '<meta http-equiv="refresh" content="0;url=javascript:__pwned.push(1)">',
  "<input autofocus onfocus=__pwned.push('focus')>",
  "<details open ontoggle=__pwned.push('toggle')>",
  '..\\..\\windows\\system32\\config.ini',
  '../../etc/passwd',
  'emoji 🧾✅🔴.pdf',
  '   spazi iniziali e finali   .pdf',
  'tab\tseparato.pdf',
  'nuova\nriga.pdf',
  "<x:script xmlns:x=\"http://www.w3.org/1999/xhtml\">__pwned.push('ns')</x:script>",
  "<body onload=__pwned.push('body')>",
  "&#x3C;img src=x onerror=__pwned.push('hex')&#x3E;",
  "<img src=x onerror=alert('alert')>",
  'Ω≈ç√∫˜µ≤≥÷ “curly” ‘quotes’.pdf',
  '<svg><animate onbegin=__pwned.push(\'anim\') attributeName=x dur=1s>',
];

const ACCEPTED = '🟡 OTS Avviato (In attesa Ancoraggio)';
// The stand-in takes no name with a control character or of more than 255 characters.
const REFUSED_NAME = 'Nome del file mancante o non valido (al massimo 255 caratteri, senza caratteri di controllo).';
// eslint-disable-next-line no-control-regex -- control characters are exactly what it looks for
const takenByTheService = (name) => name.length <= 255 && !/[\u0000-\u001f\u007f]/.test(name);
const STORED = HOSTILE.filter(takenByTheService);
// A service message that looks like mark-up, for the failures every row shares.
const HOSTILE_MESSAGE = '<img src=x onerror="__pwned.push(\'message\')"> & "chiuso" <b>grassetto</b>';

let ctx;
let token;
const dialogs = [];
// What any planted code reported: `__pwned.push(...)` in the page reaches this list, across reloads.
const pwned = [];

/** Two "Studio" packages paid for the account: enough credits for every record the tests make. */
async function topUp(account) {
  for (let i = 0; i < 2; i += 1) {
    const answer = await fetch(`${ctx.service.url}/api/v1/create-order`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${account}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ package_id: 4 }),
    });
    await ctx.dev.setOrderStatus((await answer.json()).data.order_id, 'paid');
  }
}

beforeAll(async () => {
  ctx = await openPage();
  await ctx.page.exposeBinding('__reportPwned', (_, what) => { pwned.push(what); });
  await ctx.page.addInitScript(() => { window.__pwned = { push: (what) => window.__reportPwned(String(what)) }; });
  token = await registerAccount(ctx.service.url, { email: `ostile-${Date.now()}@example.it` });
  await topUp(token);
  await signInWith(ctx, token);
  await watchNotices(ctx.page);
  ctx.page.on('dialog', (d) => { dialogs.push([d.type(), d.message()]); d.accept(); });
});
afterEach(() => ctx.dev.clearFaults());
// Whatever order the tests ran in, none of what they showed may have run or planted anything.
afterAll(async () => {
  try {
    const { page } = ctx;
    expect(pwned).toEqual([]);
    expect(dialogs).toEqual([]);
    expect(ctx.pageErrors.map(String)).toEqual([]);
    const planted = await page.$$eval('main img, main iframe, main script, main style, main base, main meta, main details, main input[autofocus], main h1', (n) => n.length);
    expect(planted).toBe(0);
  } finally {
    await ctx?.close();
  }
});

describe('hostile outside text', () => {
  it('shows queue names, badges and notices literally, submits the names intact, and each Rimuovi removes its own row', { timeout: 240000 }, async () => {
    const { page } = ctx;
    await dropFiles(page, '#dropzone', HOSTILE.map((name, i) => ({ name, content: `documento ${i}` })));
    await waitForBadges(page, HOSTILE.map(() => '🟡 In coda'));
    // The names as the platform hands them to the page are the texts shown.
    expect(await page.$$eval('#batch-queue-body .file-name-cell', (cells) => cells.map((c) => c.textContent))).toEqual(HOSTILE);

    // The page has no host here: its proofs go to the browser's downloads.
    await catchDownloads(page);
    await startRun(page);
    const badges = HOSTILE.map((name) => (takenByTheService(name) ? ACCEPTED : `🔴 Errore: ${REFUSED_NAME}`));
    await waitForBadges(page, badges);
    await waitForRunEnd(page, { timeout: 60000 });
    const titles = await page.$$eval('#batch-queue-body .status-badge.error', (b) => b.map((x) => x.getAttribute('title')));
    expect(titles).toEqual(HOSTILE.filter((name) => !takenByTheService(name)).map(() => REFUSED_NAME));
    const savedNotices = (await notices(page)).map((n) => n.text);
    expect(savedProofCount(savedNotices, STORED.map((n) => `${n}.ots`), 'nella cartella dei download')).toBe(STORED.length);
    expect((await recordsOf(ctx.service.url, token)).map((r) => r.filename).sort()).toEqual(STORED.slice().sort());

    // Remove rows in a scattered order; each click must take exactly its own row away.
    let remaining = HOSTILE.slice();
    for (let step = 0; remaining.length > 0; step += 1) {
      const index = (step * 7) % remaining.length;
      await page.locator('#batch-queue-body tr').nth(index).getByText('Rimuovi').click();
      remaining = remaining.filter((_, i) => i !== index);
      const shown = await page.$$eval('#batch-queue-body .file-name-cell', (cells) => cells.map((c) => c.textContent));
      expect(shown).toEqual(remaining);
    }
  });

  it('shows the service\'s refusal texts literally, as badge and title', { timeout: 240000 }, async () => {
    const { page } = ctx;
    for (const [i, text] of HOSTILE.entries()) {
      if (i % 2 === 0) continue;
      await ctx.dev.failWith('POST /api/v1/notarize-hash', 500, text, 1);
      await dropFiles(page, '#dropzone', [{ name: `rifiutato ${i}.pdf`, content: `rifiutato ${i}` }]);
      await waitForBadges(page, ['🟡 In coda']);
      await startRun(page);
      await waitForBadges(page, [`🔴 Errore: ${text}`]);
      expect(await page.$eval('#batch-queue-body .status-badge.error', (b) => b.getAttribute('title'))).toBe(text);
      await page.click('#clear-batch-btn');
      await waitForQueueLength(page, 0);
    }
  });

  it('shows archive rows literally and sends each row\'s buttons to its own record', { timeout: 240000 }, async () => {
    const { page } = ctx;
    const owner = await registerAccount(ctx.service.url, { email: `archivio-ostile-${Date.now()}@example.it` });
    await topUp(owner);
    const ids = new Map();
    for (const [i, name] of STORED.entries()) ids.set(await notarizeDocument(ctx.service.url, owner, name, `archivio ${i}`), name);
    const anchored = [...ids.keys()].filter((_, i) => i % 3 === 0);
    for (const id of anchored) await ctx.dev.anchor(id);
    await ctx.dev.failWith('DELETE /api/v1/file/:id', 500, HOSTILE_MESSAGE);
    await signInWith(ctx, owner);
    await watchNotices(page);
    await catchDownloads(page);
    // Outside the host a report goes to the print dialog: the name it would print is kept instead.
    await page.evaluate(() => {
      window.__printed = [];
      window.print = () => window.__printed.push(document.querySelector('.print-report dd').textContent);
    });
    await page.click('.nav-item[data-tab="archive"]');
    await page.waitForFunction((n) => document.querySelectorAll('#archive-table-body .file-name-cell').length === n, STORED.length);
    // The archive lists the newest record first.
    const listed = (await recordsOf(ctx.service.url, owner)).reverse();
    expect(await page.$$eval('#archive-table-body .file-name-cell', (c) => c.map((x) => x.textContent)))
      .toEqual(listed.map((r) => r.filename));

    // Each row's four buttons are pressed, row by row in a scattered order; each row's requests
    // name its own record (its proof asked for the proof and for the report), and its notices,
    // saved files and printed report its own name.
    const order = listed.map((_, i) => (i * 17) % listed.length);
    const confirmations = [];
    const refusals = [];
    for (const index of order) {
      const { id, filename } = listed[index];
      const since = now();
      const noticesBefore = (await notices(page)).length;
      await page.evaluate((row) => {
        for (const button of document.querySelectorAll('#archive-table-body tr')[row].querySelectorAll('button')) button.click();
      }, index);
      const patiently = { timeout: 20000 };
      confirmations.push((await answerPageDialog(page, 'Elimina')).text);
      refusals.push((await answerPageDialog(page, 'Chiudi')).text);
      await expect.poll(async () => (await notices(page)).length, patiently).toBe(noticesBefore + 2);
      await expect.poll(() => page.evaluate(() => window.__printed.splice(0)), patiently).toEqual([filename]);
      const asked = (await ctx.dev.requests({ since }))
        .filter((r) => r.method !== 'OPTIONS' && r.path.startsWith('/api/v1/file/')) // no CORS preflights
        .map((r) => `${r.method} ${r.path}`);
      expect(asked.sort()).toEqual([
        `DELETE /api/v1/file/${id}`, `GET /api/v1/file/${id}/certificate`, `GET /api/v1/file/${id}/ots`, `GET /api/v1/file/${id}/ots`,
      ]);
      const certificate = anchored.includes(id)
        ? `Certificato ${filename}_Certificato.pdf scaricato con successo!`
        : 'Certificato non ancora disponibile (in attesa di ancoraggio blocco Bitcoin)';
      expect((await notices(page)).slice(noticesBefore).map((n) => n.text).sort())
        .toEqual([certificate, `Prova ${filename}.ots scaricata ed inserita con successo!`].sort());
      expect((await page.evaluate(() => window.__saved.splice(0))).sort())
        .toEqual(anchored.includes(id) ? [`${filename}.ots`, `${filename}_Certificato.pdf`].sort() : [`${filename}.ots`]);
    }

    const note = 'Nota: L\'impronta crittografica sulla blockchain rimarrà valida e verificabile tramite lo strumento Drag & Verify.';
    expect(confirmations)
      .toEqual(order.map((i) => `Sei sicuro di voler rimuovere "${listed[i].filename}" dal tuo archivio visibile?\n\n${note}`));
    expect(refusals).toEqual(order.map(() => `Errore eliminazione record: ${HOSTILE_MESSAGE}`));
  });

  it('shows file names and failure texts literally on the verify card', { timeout: 240000 }, async () => {
    const { page } = ctx;
    await page.click('.nav-item[data-tab="verify"]');
    for (const [i, text] of HOSTILE.entries()) {
      const content = `verifica ${i}`;
      if (i % 3 === 0) await notarizeDocument(ctx.service.url, token, `registrato ${i}.pdf`, content);
      if (i % 3 === 2) await ctx.dev.failWith('POST /api/v1/verify-hash', 500, text, 1);
      await verifyDropped(page, text, content);
      const card = await page.evaluate(() => {
        const shownCard = document.getElementById('verify-result-card');
        const bold = shownCard.querySelectorAll('strong');
        return { text: shownCard.textContent, bold: bold[0] ? bold[0].textContent : null, line: bold[0] ? bold[0].parentNode.textContent : null };
      });
      if (i % 3 === 0) expect(card.line).toBe(`Nome File: ${text}`);
      if (i % 3 === 1) expect(card.bold).toBe(text);
      if (i % 3 === 2) expect(card.text).toBe(`Errore durante la verifica: ${text}`);
    }
  });
});
