// Outside text on the notarize, archive and verify screens: file names, record ids and service
// messages made to look like mark-up, code or addresses are shown exactly as given, nothing
// of them runs, and every row's buttons act on their own row.
import {
  afterAll, beforeAll, describe, expect, it,
} from 'vitest';

import { openPage } from './harness.js';
import { dropFiles, notices, signInFresh, waitForBadges, watchNotices } from './batch-fixtures.js';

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
const hashOf = (i) => i.toString(16).padStart(2, '0').repeat(32);

let ctx;
const dialogs = [];

beforeAll(async () => {
  ctx = await openPage();
  await signInFresh(ctx);
  await watchNotices(ctx.page);
  await ctx.page.evaluate(() => { window.__pwned = []; });
  ctx.page.on('dialog', (d) => { dialogs.push([d.type(), d.message()]); d.accept(); });
});
afterAll(async () => { await ctx?.close(); });

describe('hostile outside text', () => {
  it('has a table of at least 40 cases', () => {
    expect(new Set(HOSTILE).size).toBeGreaterThanOrEqual(40);
  });

  it('shows queue names, badges, titles and notices literally, and each Rimuovi removes its own row', { timeout: 240000 }, async () => {
    const { page } = ctx;
    await dropFiles(page, '#dropzone', HOSTILE.map((name, i) => ({ name, content: `documento ${i}` })));
    await waitForBadges(page, HOSTILE.map(() => '🟡 In coda'));
    // The names as the platform hands them to the page are the texts to show.
    const names = await page.evaluate(() => app.batchQueue.map((item) => item.file.name));
    expect(names).toEqual(HOSTILE);
    expect(await page.$$eval('#batch-queue-body .file-name-cell', (cells) => cells.map((c) => c.textContent))).toEqual(HOSTILE);

    // Odd items are refused with the hostile text as the service's message; even ones accepted.
    await page.evaluate((messages) => {
      app.api.notarizeHash = async (hash, filename) => {
        const index = app.batchQueue.findIndex((item) => item.filename === filename && item.status === 'processing');
        if (index % 2 === 1) throw new Error(messages[index]);
        return { file_id: messages[index] };
      };
      app.fs.saveCoLocatedOts = async (file) => ({ fileName: `${file.name}.ots`, beside: false });
    }, HOSTILE);
    await page.click('#start-batch-btn');
    const badges = HOSTILE.map((text, i) => (i % 2 === 1 ? `🔴 Errore: ${text}` : ACCEPTED));
    await waitForBadges(page, badges);
    const titles = await page.$$eval('#batch-queue-body .status-badge.error', (b) => b.map((x) => x.getAttribute('title')));
    expect(titles).toEqual(HOSTILE.filter((_, i) => i % 2 === 1));
    const saved = HOSTILE.filter((_, i) => i % 2 === 0).map((n) => `Prova ${n}.ots salvata automaticamente nella cartella dei download!`);
    expect((await notices(page)).map((n) => n.text)).toEqual(saved);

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

  it('shows archive rows literally and binds each row\'s buttons to its own record', { timeout: 240000 }, async () => {
    const { page } = ctx;
    const records = HOSTILE.map((text, i) => ({
      id: `${i}${text}`, filename: text, hash: hashOf(i), uploaded_at: '2026-01-02T03:04:05', status: i % 3 ? 'pending' : 'anchored',
    }));
    await page.evaluate((list) => {
      app.api.getUserFiles = async () => list;
      window.__calls = [];
      app.fs.saveBlobToUserLocation = async (name) => { window.__calls.push(['save', name]); };
      app.api.downloadOtsBlob = async (id) => { window.__calls.push(['ots', id]); return new Blob(['prova']); };
      app.api.downloadCertificateBlob = async (id) => { window.__calls.push(['cert', id]); throw new Error(id); };
      app.api.deleteFile = async (id) => { window.__calls.push(['delete', id]); throw new Error(id); };
    }, records);
    await page.click('.nav-item[data-tab="archive"]');
    await page.waitForFunction((n) => document.querySelectorAll('#archive-table-body .file-name-cell').length === n, HOSTILE.length);
    expect(await page.$$eval('#archive-table-body .file-name-cell', (c) => c.map((x) => x.textContent))).toEqual(HOSTILE);

    // Each row's three buttons are pressed in a scattered order of rows.
    const before = (await notices(page)).length;
    const order = HOSTILE.map((_, i) => (i * 17) % HOSTILE.length);
    const calls = await page.evaluate(async (rows) => {
      const settle = async (count) => {
        while (window.__calls.length < count) await new Promise((resolve) => { setTimeout(resolve, 5); });
      };
      const perRow = [];
      for (const index of rows) {
        const buttons = document.querySelectorAll('#archive-table-body tr')[index].querySelectorAll('button');
        for (const button of buttons) button.click();
        await settle(4);
        perRow.push(window.__calls.splice(0));
      }
      return perRow;
    }, order);
    order.forEach((index, k) => {
      const { id } = records[index];
      expect(calls[k]).toEqual([['ots', id], ['cert', id], ['delete', id], ['save', `${HOSTILE[index]}.ots`]]);
    });
    const shown = (await notices(page)).slice(before).map((n) => n.text);
    for (const index of order) {
      expect(shown).toContain(`Prova ${HOSTILE[index]}.ots scaricata ed inserita con successo!`);
      expect(shown).toContain(records[index].id);
    }
    const boxes = dialogs.splice(0);
    const note = 'Nota: L\'impronta crittografica sulla blockchain rimarrà valida e verificabile tramite lo strumento Drag & Verify.';
    expect(boxes.filter(([type]) => type === 'confirm').map(([, m]) => m))
      .toEqual(order.map((i) => `Sei sicuro di voler rimuovere "${HOSTILE[i]}" dal tuo archivio visibile?\n\n${note}`));
    expect(boxes.filter(([type]) => type === 'alert').map(([, m]) => m))
      .toEqual(order.map((i) => `Errore eliminazione record: ${records[i].id}`));
  });

  it('shows file names and failure texts literally on the verify card', async () => {
    const { page } = ctx;
    await page.click('.nav-item[data-tab="verify"]');
    const shown = await page.evaluate(async (texts) => {
      const out = [];
      for (const [i, text] of texts.entries()) {
        app.api.verifyHash = async () => {
          if (i % 3 === 2) throw new Error(text);
          return { found: i % 3 === 0, anchored: false, uploaded_at: '2026-01-02T03:04:05' };
        };
        await app.verifyFile(new File([`verifica ${i}`], text));
        const card = document.getElementById('verify-result-card');
        const bold = card.querySelectorAll('strong');
        const label = 'Nome File: ';
        out.push({ text: card.textContent, name: i % 3 === 0 ? bold[0].parentNode.textContent.slice(label.length) : (bold[0] ? bold[0].textContent : null) });
      }
      return out;
    }, HOSTILE);
    shown.forEach(({ text, name }, i) => {
      if (i % 3 === 0) expect([text.includes(`Nome File: ${HOSTILE[i]}`), name]).toEqual([true, HOSTILE[i]]);
      if (i % 3 === 1) expect(name).toBe(HOSTILE[i]);
      if (i % 3 === 2) expect(text).toBe(`Errore durante la verifica: ${HOSTILE[i]}`);
    });
  });

  it('ran none of it', async () => {
    const { page } = ctx;
    expect(await page.evaluate(() => window.__pwned)).toEqual([]);
    expect(dialogs).toEqual([]);
    expect(ctx.pageErrors.map(String)).toEqual([]);
    const planted = await page.$$eval('main img, main iframe, main script, main style, main base, main meta, main details, main input[autofocus], main h1', (n) => n.length);
    expect(planted).toBe(0);
  });
});
