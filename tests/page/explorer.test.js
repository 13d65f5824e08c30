// The explorer screen in Chromium on real File System Access handles: the
// origin-private file system stands in for the folder the user picks. Where a test puts a
// stand-in of the desktop host on the page, the host lists the folders instead.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { hostFromStart, openPage, registerAccount } from './harness.js';
import {
  notices, queueNames as queueNamesOf, queueSizes as queueSizesOf, waitForQueueLength, watchNotices,
} from './batch-fixtures.js';

let ctx;
let page;

/**
 * Runs in the page before its scripts. The directory picker answers the folder
 * the test prepared; `faults` can wrap the real handles to hold listings and
 * folder openings until the test releases them, break a listing part-way or make
 * files unreadable. `window.__qv` shows what the wrapped handles were asked:
 * `held` the folders waiting, `opened` the folders opened, `reads` the files whose reading has ended.
 */
function explorerFixture(token) {
  localStorage.setItem('qv_auth_token', token);
  const faults = {
    picker: 'grant', wrap: false, heldListings: [], heldOpenings: [],
    unreadable: [], unopenable: [], brokenListing: [], unlistable: [],
  };
  const gates = new Map();
  const hold = (name) => new Promise((resolve) => {
    gates.set(name, resolve);
    window.__qv.held.push(name);
  });
  window.__qv = {
    faults, root: null, alerts: [], picks: 0, listings: 0, held: [], reads: [], opened: [],
    release(name) {
      gates.get(name)();
      gates.delete(name);
      window.__qv.held = window.__qv.held.filter((held) => held !== name);
    },
  };
  // The page's own message boxes: each one's text is kept, and the box closed at once.
  new MutationObserver((changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (!node.classList?.contains('page-dialog')) continue;
        window.__qv.alerts.push(node.querySelector('.page-dialog-text').textContent);
        node.querySelector('button').click();
      }
    }
  }).observe(document, { childList: true, subtree: true });

  const take = (list, name) => {
    const at = list.indexOf(name);
    if (at >= 0) list.splice(at, 1);
    return at >= 0;
  };
  const wrapFile = (handle) => ({
    kind: 'file',
    name: handle.name,
    getFile: () => (faults.unreadable.includes(handle.name)
      ? Promise.reject(new DOMException('File illeggibile', 'NotReadableError'))
      : handle.getFile()).finally(() => window.__qv.reads.push(handle.name)),
  });
  const wrapDir = (handle) => ({
    kind: 'directory',
    name: handle.name,
    async* values() {
      window.__qv.listings += 1;
      if (take(faults.heldListings, handle.name)) await hold(handle.name);
      if (faults.unlistable.includes(handle.name)) throw new DOMException('Accesso negato', 'NotAllowedError');
      let read = 0;
      for await (const entry of handle.values()) {
        if (faults.brokenListing.includes(handle.name) && read === 1) {
          throw new DOMException('Lettura interrotta', 'NotReadableError');
        }
        read += 1;
        yield entry.kind === 'directory' ? wrapDir(entry) : wrapFile(entry);
      }
    },
    async getDirectoryHandle(name) {
      if (faults.unopenable.includes(name)) throw new DOMException('Accesso negato', 'NotAllowedError');
      if (take(faults.heldOpenings, name)) await hold(name);
      const opened = await handle.getDirectoryHandle(name);
      window.__qv.opened.push(name);
      return wrapDir(opened);
    },
  });

  window.showDirectoryPicker = async () => {
    window.__qv.picks += 1;
    if (faults.picker === 'abort') throw new DOMException('The user aborted a request.', 'AbortError');
    if (faults.picker === 'deny') throw new DOMException('Permesso negato', 'SecurityError');
    return faults.wrap ? wrapDir(window.__qv.root) : window.__qv.root;
  };
}

/** Builds a folder tree in the origin-private file system: text values are files, objects folders. */
async function buildTree(rootName, tree) {
  await page.evaluate(async ({ rootName, tree }) => {
    const storage = await navigator.storage.getDirectory();
    for await (const name of storage.keys()) await storage.removeEntry(name, { recursive: true });
    const fill = async (dir, node) => {
      for (const [name, value] of Object.entries(node)) {
        if (typeof value === 'string') {
          const writable = await (await dir.getFileHandle(name, { create: true })).createWritable();
          await writable.write(value);
          await writable.close();
        } else {
          await fill(await dir.getDirectoryHandle(name, { create: true }), value);
        }
      }
    };
    const root = await storage.getDirectoryHandle(rootName, { create: true });
    await fill(root, tree);
    window.__qv.root = root;
  }, { rootName, tree });
}

const setFaults = (faults) => page.evaluate((f) => Object.assign(window.__qv.faults, f), faults);
const waitUntilHeld = (name) => page.waitForFunction((n) => window.__qv.held.includes(n), name);
const release = (name) => page.evaluate((n) => window.__qv.release(n), name);
/** Waits until the page has read the file `name` (the explorer reads each listed file's size). */
const waitUntilRead = (name) => page.waitForFunction((n) => window.__qv.reads.includes(n), name);

/** The table as [name, ticked] pairs (ticked is null for folders), or its single message. */
function tableState() {
  return page.evaluate(() => [...document.querySelectorAll('#explorer-table-body tr')].map((tr) => {
    const name = tr.querySelector('.file-name-cell');
    if (!name) return tr.textContent.trim();
    const box = tr.querySelector('input[type=checkbox]');
    return [name.textContent, box ? box.checked : null];
  }));
}

/** Waits until the table shows exactly `expected` (see tableState). */
async function waitForTable(expected) {
  try {
    await page.waitForFunction((want) => {
      const rows = [...document.querySelectorAll('#explorer-table-body tr')].map((tr) => {
        const name = tr.querySelector('.file-name-cell');
        if (!name) return tr.textContent.trim();
        const box = tr.querySelector('input[type=checkbox]');
        return [name.textContent, box ? box.checked : null];
      });
      return JSON.stringify(rows) === JSON.stringify(want);
    }, expected, { timeout: 5000 });
  } catch {
    expect(await tableState()).toEqual(expected);
  }
}

const row = (name) => page.locator('#explorer-table-body tr').filter({
  has: page.locator('.file-name-cell').getByText(name, { exact: true }),
});
const addButtonText = () => page.locator('#explorer-add-selected-btn').textContent();
const pathBar = () => page.locator('#explorer-path-bar').inputValue();
const queueNames = () => queueNamesOf(page);
const queueSizes = () => queueSizesOf(page);
const alerts = () => page.evaluate(() => window.__qv.alerts);

async function waitForConsole(prefix, count) {
  await expect.poll(() => ctx.consoleMessages.filter((m) => m.text.startsWith(prefix)).length).toBeGreaterThanOrEqual(count);
}

async function openRoot() {
  await page.click('#explorer-open-root-btn');
}

beforeAll(async () => {
  ctx = await openPage({ goto: false });
  page = ctx.page;
  const token = await registerAccount(ctx.service.url, { email: 'esplora@example.it' });
  await page.addInitScript(explorerFixture, token);
});

afterAll(async () => {
  await ctx?.close();
});

beforeEach(async () => {
  await page.goto(ctx.pageUrl, { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => window.app && document.getElementById('login-modal').style.display === 'none');
  await page.click('.nav-item[data-tab="explorer"]');
  ctx.consoleMessages.length = 0;
});

describe('listing a folder', () => {
  it('shows folders first, then files, each in the locale collation order, with sizes and dates', async () => {
    await buildTree('Pratica', {
      'Contratti': {}, 'bozze': {}, 'citazione.pdf': 'x'.repeat(1536), 'Atto.pdf': '',
    });
    await openRoot();
    await waitForTable([['bozze', null], ['Contratti', null], ['Atto.pdf', false], ['citazione.pdf', false]]);
    expect(await pathBar()).toBe('📁 /Pratica');
    expect(await page.locator('#explorer-up-btn').isDisabled()).toBe(true);

    const cells = await page.$$eval('#explorer-table-body tr', (trs) => trs.map((tr) => [...tr.children]
      .slice(2, 5).map((td) => td.textContent.trim())));
    const today = new Intl.DateTimeFormat('it-IT', {
      timeZone: 'Europe/Rome', day: '2-digit', month: '2-digit', year: 'numeric',
    }).format(new Date());
    expect(cells[0]).toEqual(['📁 Cartella', '--', '--']);
    expect(cells[1]).toEqual(['📁 Cartella', '--', '--']);
    expect(cells[2].slice(0, 2)).toEqual(['📄 Documento', '0 B']);
    expect(cells[3].slice(0, 2)).toEqual(['📄 Documento', '1.5 KB']);
    for (const date of [cells[2][2], cells[3][2]]) {
      expect(date).toMatch(new RegExp(`^${today.replaceAll('/', '\\/')} \\d{2}:\\d{2}:\\d{2}$`));
    }
  });

  it('moves down by row click and by "Entra ➔", up by the up button, and shows an empty folder', async () => {
    await buildTree('Studio', { 'Clienti': { 'Rossi': {}, 'mandato.pdf': 'm' }, 'nota.txt': 'n' });
    await openRoot();
    await waitForTable([['Clienti', null], ['nota.txt', false]]);

    await row('Clienti').click();
    await waitForTable([['Rossi', null], ['mandato.pdf', false]]);
    expect(await pathBar()).toBe('📁 /Studio/Clienti');
    expect(await page.locator('#explorer-up-btn').isDisabled()).toBe(false);

    await row('Rossi').getByRole('button', { name: 'Entra ➔' }).click();
    await waitForTable(['Cartella vuota.']);
    expect(await pathBar()).toBe('📁 /Studio/Clienti/Rossi');

    await page.click('#explorer-select-all-btn');
    await waitForTable(['Cartella vuota.']);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (0)');

    await page.click('#explorer-up-btn');
    await waitForTable([['Rossi', null], ['mandato.pdf', false]]);
    await page.click('#explorer-up-btn');
    await waitForTable([['Clienti', null], ['nota.txt', false]]);
    expect(await pathBar()).toBe('📁 /Studio');
    expect(await page.locator('#explorer-up-btn').isDisabled()).toBe(true);
  });
});

describe('selection', () => {
  const tree = {
    'A': { 'a1.pdf': 'a1', 'a2.pdf': 'a2' },
    'B': { 'b1.pdf': 'b1', 'b2.pdf': 'b2', 'b3.pdf': 'b3' },
  };

  it('"Seleziona Tutti" ticks every file of the folder, and empties the selection when pressed again', async () => {
    await buildTree('Radice', tree);
    await openRoot();
    await row('B').click();
    await waitForTable([['b1.pdf', false], ['b2.pdf', false], ['b3.pdf', false]]);
    await page.click('#explorer-select-all-btn');
    await waitForTable([['b1.pdf', true], ['b2.pdf', true], ['b3.pdf', true]]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (3)');
    expect(await page.locator('#explorer-add-selected-btn').isDisabled()).toBe(false);
    await page.click('#explorer-select-all-btn');
    await waitForTable([['b1.pdf', false], ['b2.pdf', false], ['b3.pdf', false]]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (0)');
    expect(await page.locator('#explorer-add-selected-btn').isDisabled()).toBe(true);
  });

  it('keeps ticks across folders; "Seleziona Tutti" compares the whole selection; sending keeps tick order', async () => {
    await buildTree('Radice', tree);
    await openRoot();
    await row('A').click();
    await waitForTable([['a1.pdf', false], ['a2.pdf', false]]);
    await row('a2.pdf').click(); // a row click ticks a file
    await waitForTable([['a1.pdf', false], ['a2.pdf', true]]);
    await row('a1.pdf').locator('input[type=checkbox]').check();
    await waitForTable([['a1.pdf', true], ['a2.pdf', true]]);

    await page.click('#explorer-up-btn');
    await row('B').click();
    await waitForTable([['b1.pdf', false], ['b2.pdf', false], ['b3.pdf', false]]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (2)');

    await page.click('#explorer-select-all-btn');
    await waitForTable([['b1.pdf', true], ['b2.pdf', true], ['b3.pdf', true]]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (5)');
    await page.click('#explorer-select-all-btn'); // 5 ticked, 3 files here: adds again, changes nothing
    await waitForTable([['b1.pdf', true], ['b2.pdf', true], ['b3.pdf', true]]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (5)');

    await page.click('#explorer-add-selected-btn');
    await waitForQueueLength(page, 5);
    expect(await queueNames()).toEqual(['a2.pdf', 'a1.pdf', 'b1.pdf', 'b2.pdf', 'b3.pdf']);
    expect(await page.locator('#panel-notarize').getAttribute('class')).toContain('active');

    await page.click('.nav-item[data-tab="explorer"]');
    await waitForTable([['b1.pdf', false], ['b2.pdf', false], ['b3.pdf', false]]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (0)');
    expect(await page.locator('#explorer-add-selected-btn').isDisabled()).toBe(true);
  });

  it('a file of the same name elsewhere shows as ticked, and unticking it removes the earlier one', async () => {
    await buildTree('Radice', { 'A': { 'verbale.pdf': 'corto' }, 'B': { 'verbale.pdf': 'molto più lungo' } });
    await openRoot();
    await row('A').click();
    await row('verbale.pdf').locator('input[type=checkbox]').check();
    await waitForTable([['verbale.pdf', true]]);
    await page.click('#explorer-up-btn');
    await row('B').click();
    await page.waitForFunction(() => document.getElementById('explorer-path-bar').value.endsWith('/B'));
    await waitForTable([['verbale.pdf', true]]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (1)');

    await row('verbale.pdf').locator('input[type=checkbox]').uncheck();
    await waitForTable([['verbale.pdf', false]]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (0)');

    // Ticked here, the file of this folder is the one sent.
    await row('verbale.pdf').locator('input[type=checkbox]').check();
    await waitForTable([['verbale.pdf', true]]);
    await page.click('#explorer-add-selected-btn');
    await waitForQueueLength(page, 1);
    expect(await queueSizes()).toEqual([`${new TextEncoder().encode('molto più lungo').length} B`]);
  });

  it('"Notarizza" sends that one file, shows the notarize screen and leaves the selection alone', async () => {
    await buildTree('Radice', { 'uno.pdf': '1', 'due.pdf': '22' });
    await openRoot();
    await row('uno.pdf').locator('input[type=checkbox]').check();
    await waitForTable([['due.pdf', false], ['uno.pdf', true]]);
    await row('due.pdf').getByRole('button', { name: 'Notarizza' }).click();
    await waitForQueueLength(page, 1);
    expect(await queueNames()).toEqual(['due.pdf']);
    expect(await page.locator('#panel-notarize').getAttribute('class')).toContain('active');
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (1)');
  });
});

// The program's own proofs and tokens prove the folder's documents and are none: a selection sent
// leaves them out, as a folder walk does; one is still taken on its own.
describe('evidence files', () => {
  const tree = {
    'atto.pdf': 'atto', 'atto.pdf.ots': 'prova', 'atto.pdf.tsr': 'marca', 'atto.pdf.tsr.ots': 'prova della marca', 'Perizia.PDF.OTS': 'p',
  };

  it.each([
    ['several', ['atto.pdf.ots', 'atto.pdf.tsr', 'atto.pdf.tsr.ots', 'Perizia.PDF.OTS'], ['atto.pdf'],
      '4 file di prova (.ots, .tsr) esclusi dalla selezione'],
    ['one', ['atto.pdf.tsr'], [], '1 file di prova (.ots, .tsr) escluso dalla selezione'],
  ])('sends a selection less %s of them, says how many it left out, and unticks them', async (_, evidence, sent, notice) => {
    await buildTree('Pratica', tree);
    await watchNotices(page);
    await openRoot();
    await waitForTable(Object.keys(tree).sort(new Intl.Collator().compare).map((name) => [name, false]));
    for (const name of [...sent, ...evidence]) await row(name).locator('input[type=checkbox]').check();
    await page.click('#explorer-add-selected-btn');
    await expect.poll(() => notices(page)).toEqual([{ className: 'toast info', text: notice }]);
    if (sent.length > 0) await waitForQueueLength(page, sent.length);
    expect(await queueNames()).toEqual(sent);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (0)');
  });

  it('takes one on its own with its row\'s "Notarizza", without a notice', async () => {
    await buildTree('Pratica', tree);
    await watchNotices(page);
    await openRoot();
    await row('atto.pdf.ots').getByRole('button', { name: 'Notarizza' }).click();
    await waitForQueueLength(page, 1);
    expect(await queueNames()).toEqual(['atto.pdf.ots']);
    expect(await notices(page)).toEqual([]);
  });
});

describe('names from disk', () => {
  it('shows runs of spaces, leading and trailing ones, exactly as they are', async () => {
    const names = ['  Cartella   con  spazi ', 'due  spazi.pdf', ' tre   spazi  .pdf'];
    await buildTree('Radice', { [names[0]]: {}, [names[1]]: 'a', [names[2]]: 'b' });
    await openRoot();
    await waitForTable([[names[0], null], [names[2], false], [names[1], false]]);
    // innerText is the text as drawn: collapsed spaces would be missing from it.
    const drawn = await page.$$eval('#explorer-table-body .file-name-cell > strong', (labels) => labels.map((l) => l.innerText));
    expect(drawn).toEqual([names[0], names[2], names[1]]);
  });

  it('shows hostile names literally and each row acts on its own entry', async () => {
    const apostrophe = "l'atto \"finale\".pdf";
    const markup = '<img src=x onerror=window.__pwned=1>.pdf';
    const folder = "cartella'); window.__pwned=2; ('";
    await buildTree('Radice', { [folder]: { 'dentro.txt': 'd' }, [apostrophe]: 'a', [markup]: 'm' });
    await openRoot();
    await waitForTable([[folder, null], [markup, false], [apostrophe, false]]);
    expect(await page.locator('#explorer-table-body img').count()).toBe(0);

    await row(apostrophe).locator('input[type=checkbox]').check();
    await waitForTable([[folder, null], [markup, false], [apostrophe, true]]);
    await row(markup).getByRole('button', { name: 'Notarizza' }).click();
    await waitForQueueLength(page, 1);
    expect(await queueNames()).toEqual([markup]);

    await page.click('.nav-item[data-tab="explorer"]');
    await row(folder).getByRole('button', { name: 'Entra ➔' }).click();
    await waitForTable([['dentro.txt', false]]);
    expect(await pathBar()).toBe(`📁 /Radice/${folder}`);
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
  });
});

describe('failures', () => {
  it('unreadable files show "--", can be ticked, and are left out of the batch', async () => {
    await buildTree('Radice', { 'rotto.pdf': 'r', 'buono.pdf': 'b' });
    await setFaults({ wrap: true, unreadable: ['rotto.pdf'] });
    await openRoot();
    await waitForTable([['buono.pdf', false], ['rotto.pdf', false]]);
    const broken = await row('rotto.pdf').locator('td').allTextContents();
    expect(broken.slice(3, 5)).toEqual(['--', '--']);

    await row('rotto.pdf').getByRole('button', { name: 'Notarizza' }).click();
    await page.waitForFunction(() => window.__qv.alerts.length === 1);
    expect(await alerts()).toEqual(['Errore lettura file: File illeggibile']);
    expect(await queueNames()).toEqual([]);

    // Only the unreadable file ticked: nothing is sent and the tick stays.
    await row('rotto.pdf').locator('input[type=checkbox]').check();
    await waitForTable([['buono.pdf', false], ['rotto.pdf', true]]);
    await page.click('#explorer-add-selected-btn');
    await waitForConsole('Errore lettura file selezionato:', 1);
    await waitForTable([['buono.pdf', false], ['rotto.pdf', true]]);
    expect(await queueNames()).toEqual([]);
    expect(await page.locator('#panel-explorer').getAttribute('class')).toContain('active');

    await row('buono.pdf').locator('input[type=checkbox]').check();
    await waitForTable([['buono.pdf', true], ['rotto.pdf', true]]);
    await page.click('#explorer-add-selected-btn');
    await waitForQueueLength(page, 1);
    expect(await queueNames()).toEqual(['buono.pdf']);
    const logged = ctx.consoleMessages.filter((m) => m.text.startsWith('Errore lettura file selezionato:'));
    expect(logged.map((m) => m.type)).toEqual(['error', 'error']);
  });

  it.each([
    ['at once', { unlistable: ['Radice'] }, 'Errore apertura cartella: Accesso negato'],
    ['part-way', { brokenListing: ['Radice'] }, 'Errore apertura cartella: Lettura interrotta'],
  ])('a folder whose listing fails %s says so instead of showing it empty or partial', async (_when, faults, message) => {
    await buildTree('Radice', { 'uno.pdf': '1', 'due.pdf': '2', 'tre.pdf': '3' });
    await setFaults({ wrap: true, ...faults });
    await openRoot();
    await waitForTable([message]);
    expect(await pathBar()).toBe('📁 /Radice');
    expect(ctx.consoleMessages.some((m) => m.type === 'error'
      && m.text.startsWith('Errore lettura contenuti cartella:'))).toBe(true);
    await page.click('#explorer-select-all-btn');
    await waitForTable([message]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (0)');
    expect(await alerts()).toEqual([]);
  });

  it('a folder that cannot be opened leaves the folder shown', async () => {
    await buildTree('Radice', { 'Chiusa': {}, 'x.pdf': 'x' });
    await setFaults({ wrap: true, unopenable: ['Chiusa'] });
    await openRoot();
    await row('Chiusa').click();
    await page.waitForFunction(() => window.__qv.alerts.length === 1);
    expect(await alerts()).toEqual(['Errore apertura cartella: Accesso negato']);
    expect(await pathBar()).toBe('📁 /Radice');
    await waitForTable([['Chiusa', null], ['x.pdf', false]]);
  });

  const pickerCases = [
    { picker: 'abort', alerts: [] },
    { picker: 'deny', alerts: ['Impossibile accedere alla cartella: Permesso negato'] },
    { picker: 'missing', alerts: ["Il browser o l'ambiente corrente non supporta l'API File System Access."] },
  ];
  it.each(pickerCases)('picker "$picker" after a folder was open changes nothing', async (c) => {
    await buildTree('Radice', { 'A': { 'a.pdf': 'a' } });
    await openRoot();
    await row('A').click();
    await row('a.pdf').locator('input[type=checkbox]').check();
    await waitForTable([['a.pdf', true]]);

    if (c.picker === 'missing') await page.evaluate(() => { window.showDirectoryPicker = undefined; });
    else await setFaults({ picker: c.picker });
    await openRoot();
    if (c.picker === 'missing') await page.waitForFunction(() => window.__qv.alerts.length > 0);
    else await page.waitForFunction(() => window.__qv.picks === 2);
    expect(await alerts()).toEqual(c.alerts);
    expect(await pathBar()).toBe('📁 /Radice/A');
    await waitForTable([['a.pdf', true]]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (1)');
  });

  it('without a directory picker the first press leaves the hint in place', async () => {
    await page.evaluate(() => { window.showDirectoryPicker = undefined; });
    const hint = await page.locator('#explorer-table-body').textContent();
    await openRoot();
    await page.waitForFunction(() => window.__qv.alerts.length === 1);
    expect(await page.locator('#explorer-table-body').textContent()).toBe(hint);
    expect(await pathBar()).toBe('Nessuna cartella aperta');
    await page.click('#explorer-select-all-btn');
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (0)');
  });
});

describe('overlapping requests', () => {
  it('a slow listing of a folder left behind does not replace the folder shown now', async () => {
    await buildTree('Radice', { 'Lenta': { 'lento.pdf': 'l' }, 'r.pdf': 'r' });
    await setFaults({ wrap: true });
    await openRoot();
    await waitForTable([['Lenta', null], ['r.pdf', false]]);

    await setFaults({ heldListings: ['Lenta'] });
    await row('Lenta').click();
    await page.waitForFunction(() => document.getElementById('explorer-path-bar').value.endsWith('/Lenta'));
    await waitUntilHeld('Lenta');
    await page.click('#explorer-up-btn');
    await waitForTable([['Lenta', null], ['r.pdf', false]]);
    await release('Lenta');
    await waitUntilRead('lento.pdf'); // the listing of Lenta has ended
    await waitForTable([['Lenta', null], ['r.pdf', false]]);
    expect(await pathBar()).toBe('📁 /Radice');

    // "Seleziona Tutti" acts on the folder shown, not on the one listed last.
    await page.click('#explorer-select-all-btn');
    await waitForTable([['Lenta', null], ['r.pdf', true]]);
  });

  it('a slow folder opening overtaken by another move is dropped', async () => {
    await buildTree('Radice', { 'Lenta': { 'lento.pdf': 'l' }, 'Veloce': { 'veloce.pdf': 'v' } });
    await setFaults({ wrap: true, heldOpenings: ['Lenta'] });
    await openRoot();
    await waitForTable([['Lenta', null], ['Veloce', null]]);
    await row('Lenta').click();
    await waitUntilHeld('Lenta');
    await row('Veloce').click();
    await waitForTable([['veloce.pdf', false]]);
    await release('Lenta');
    await page.waitForFunction(() => window.__qv.opened.includes('Lenta'));
    // Had the page taken the late opening of Lenta, it would have begun listing it at once.
    expect(await page.evaluate(() => window.__qv.listings)).toBe(2);
    expect(await pathBar()).toBe('📁 /Radice/Veloce');
    await waitForTable([['veloce.pdf', false]]);
    await page.click('#explorer-up-btn');
    await waitForTable([['Lenta', null], ['Veloce', null]]);
    expect(await page.locator('#explorer-up-btn').isDisabled()).toBe(true);
  });

  it('rows of the folder left behind do nothing while the new folder is being listed', async () => {
    await buildTree('Radice', { 'Lenta': { 'lento.pdf': 'l' }, 'Veloce': {}, 'r.pdf': 'r' });
    await setFaults({ wrap: true });
    await openRoot();
    await waitForTable([['Lenta', null], ['Veloce', null], ['r.pdf', false]]);
    await setFaults({ heldListings: ['Lenta'] });
    await row('Lenta').click();
    await page.waitForFunction(() => document.getElementById('explorer-path-bar').value.endsWith('/Lenta'));
    await waitUntilHeld('Lenta');
    await row('Veloce').click();
    await row('r.pdf').getByRole('button', { name: 'Notarizza' }).click();
    await release('Lenta');
    await waitForTable([['lento.pdf', false]]);
    expect(await pathBar()).toBe('📁 /Radice/Lenta');
    expect(await alerts()).toEqual([]);
    expect(await queueNames()).toEqual([]);
  });

  it('ticks and "Seleziona Tutti" redraw the rows without reading the folder again', async () => {
    await buildTree('Radice', { 'p.pdf': 'p', 'q.pdf': 'q' });
    await setFaults({ wrap: true });
    await openRoot();
    await waitForTable([['p.pdf', false], ['q.pdf', false]]);
    await setFaults({ heldListings: ['Radice'] }); // a listing now would leave the ticks unshown
    await row('p.pdf').locator('input[type=checkbox]').check();
    await row('q.pdf').locator('input[type=checkbox]').check();
    await row('p.pdf').locator('input[type=checkbox]').uncheck();
    await waitForTable([['p.pdf', false], ['q.pdf', true]]);
    await page.click('#explorer-select-all-btn');
    await waitForTable([['p.pdf', true], ['q.pdf', true]]);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (2)');
    expect(await page.evaluate(() => window.__qv.listings)).toBe(1);
  });
});

describe('long folders', () => {
  const drawnNames = () => page.$$eval('#explorer-table-body .file-name-cell', (cells) => cells.map((c) => c.textContent));
  const scrollPanelToEnd = () => page.evaluate(() => {
    const panel = document.getElementById('panel-explorer');
    panel.scrollTop = panel.scrollHeight;
  });
  const nameOf = (i) => `doc-${String(i).padStart(5, '0')}.pdf`;
  /** The name in the row at the middle of the visible part of the panel, as the user sees it. */
  const nameInView = () => page.evaluate(() => {
    const panel = document.getElementById('panel-explorer').getBoundingClientRect();
    const body = document.getElementById('explorer-table-body').getBoundingClientRect();
    const top = Math.max(panel.top, body.top);
    const hit = document.elementFromPoint(body.left + 80, (top + Math.min(panel.bottom, body.bottom)) / 2);
    const name = hit && hit.closest('tr') && hit.closest('tr').querySelector('.file-name-cell');
    return name ? name.textContent : null;
  });

  it('draws the rows in view; ticks, "Seleziona Tutti" and sending cover the whole folder', async () => {
    const count = 250;
    await buildTree('Grande', Object.fromEntries(Array.from({ length: count }, (_, i) => [nameOf(i), `contenuto ${i}`])));
    await openRoot();
    await page.waitForFunction(() => document.querySelector('#explorer-table-body .file-name-cell'));
    const first = await drawnNames();
    expect(first.length).toBeLessThan(200);
    expect(first.slice(0, 3)).toEqual([nameOf(0), nameOf(1), nameOf(2)]);

    await page.click('#explorer-select-all-btn');
    expect(await addButtonText()).toBe(`Aggiungi a Notarizzazione Batch (${count})`);
    await scrollPanelToEnd();
    await expect.poll(async () => (await drawnNames()).at(-1)).toBe(nameOf(count - 1));
    expect(await row(nameOf(count - 1)).locator('input[type=checkbox]').isChecked()).toBe(true);
    await row(nameOf(count - 2)).locator('input[type=checkbox]').uncheck();
    expect(await addButtonText()).toBe(`Aggiungi a Notarizzazione Batch (${count - 1})`);

    await page.click('#explorer-add-selected-btn');
    await waitForQueueLength(page, count - 1);
    const expected = Array.from({ length: count }, (_, i) => nameOf(i)).filter((_, i) => i !== count - 2);
    // Read where the user reads it: the queue on the notarize screen.
    await page.click('.nav-item[data-tab="notarize"]');
    expect(await queueNames()).toEqual(expected);

    // Shown again, the panel has rows where the user looks, though it did not scroll.
    await page.click('.nav-item[data-tab="explorer"]');
    await expect.poll(nameInView).toMatch(/^doc-\d{5}\.pdf$/);
  });

  it('a row whose button has the focus stays drawn when scrolled out of view: the panel stays where it was scrolled', async () => {
    const count = 250;
    await buildTree('Grande', Object.fromEntries(Array.from({ length: count }, (_, i) => [nameOf(i), `contenuto ${i}`])));
    await openRoot();
    await page.waitForFunction(() => document.querySelector('#explorer-table-body .file-name-cell'));
    await row(nameOf(1)).getByRole('button', { name: 'Notarizza' }).focus();
    await scrollPanelToEnd();
    await expect.poll(async () => (await drawnNames()).at(-1)).toBe(nameOf(count - 1));
    const panel = () => page.evaluate(() => {
      const el = document.getElementById('panel-explorer');
      return { atEnd: el.scrollTop + el.clientHeight >= el.scrollHeight - 2, scrollTop: el.scrollTop };
    });
    // A few frames for the redraws the scroll causes; the panel must not jump back.
    await page.evaluate(async () => {
      for (let frame = 0; frame < 5; frame += 1) await new Promise(requestAnimationFrame);
    });
    expect((await panel()).atEnd).toBe(true);
    expect(await nameInView()).toMatch(/^doc-002[34]\d\.pdf$/);
    const focused = () => page.evaluate(() => {
      const active = document.activeElement;
      return [active.textContent, active.closest('tr')?.querySelector('.file-name-cell')?.textContent ?? null];
    });
    expect(await focused()).toEqual(['Notarizza', nameOf(1)]);

    // Scrolled back, the row is where it belongs, still focused, and acts on its own file.
    await page.evaluate(() => { document.getElementById('panel-explorer').scrollTop = 0; });
    await expect.poll(async () => (await drawnNames()).slice(0, 3)).toEqual([nameOf(0), nameOf(1), nameOf(2)]);
    expect(await focused()).toEqual(['Notarizza', nameOf(1)]);
    await page.keyboard.press('Enter');
    await waitForQueueLength(page, 1);
    expect(await queueNames()).toEqual([nameOf(1)]);
  });
});

describe('listing through the desktop host', () => {
  // The page asks at start whether it runs in the host: each test's page loads inside it.
  beforeAll(async () => { await hostFromStart(ctx.page, true); });
  afterAll(async () => { await hostFromStart(ctx.page, false); });
  const MODIFIED = Date.UTC(2025, 4, 6, 7, 8, 9);

  /**
   * Puts a stand-in of the host's bridge on the page: its folder dialog answers the folder `root`
   * (handle and host path alike), and it answers listings from `listings` (handle -> entries),
   * each entry's handle its path; any other handle is refused.
   */
  async function standInHost(root, listings) {
    await page.evaluate(({ hostRoot, table }) => {
      window.__qv.hostCalls = [];
      window.qvHost = {
        invoke: async (command, args) => {
          window.__qv.hostCalls.push([command, args]);
          if (command === 'choose_folder') return { handle: hostRoot, name: hostRoot.split('/').pop() };
          if (command === 'list_folder' && table[args.folder]) {
            return table[args.folder].map((entry) => ({ ...entry, handle: `${args.folder}/${entry.name}` }));
          }
          if (command === 'fingerprint_start') return { batch: 1 };
          if (command === 'fingerprint_results') return { results: [], done: true };
          throw { code: 'not-chosen', message: `Cartella non scelta in questa finestra: ${args.folder}` };
        },
      };
    }, { hostRoot: root, table: listings });
  }
  const hostCalls = () => page.evaluate(() => window.__qv.hostCalls);
  const file = (name, size) => ({ name, kind: 'file', size, modified: MODIFIED });
  const folder = (name) => ({ name, kind: 'directory', size: null, modified: null });

  it('shows what the host lists, and sends the files by the host\'s handles', async () => {
    await standInHost('/studio/Radice', {
      '/studio/Radice': [file('uno.pdf', 2048), folder('A'), file('illeggibile.pdf', null)],
      '/studio/Radice/A': [file('a1.pdf', 2)],
    });
    await openRoot();
    await waitForTable([['A', null], ['illeggibile.pdf', false], ['uno.pdf', false]]);
    expect(await pathBar()).toBe('📁 /Radice');
    const cells = await row('uno.pdf').locator('td').allTextContents();
    expect(cells.slice(3, 5)).toEqual(['2 KB', '06/05/2025 09:08:09']);
    expect((await row('illeggibile.pdf').locator('td').allTextContents()).slice(3, 5)).toEqual(['--', '--']);

    await row('A').click();
    await waitForTable([['a1.pdf', false]]);
    await row('a1.pdf').locator('input[type=checkbox]').check();
    await page.click('#explorer-add-selected-btn');
    await waitForQueueLength(page, 1);
    expect(await queueNames()).toEqual(['a1.pdf']);
    expect(await queueSizes()).toEqual(['2 B']);
    const calls = await hostCalls();
    expect(calls.filter(([command]) => command !== 'fingerprint_results')).toEqual([
      ['choose_folder', {}],
      ['list_folder', { folder: '/studio/Radice' }],
      ['list_folder', { folder: '/studio/Radice/A' }],
      ['fingerprint_start', { documents: ['/studio/Radice/A/a1.pdf'] }],
    ]);
  });

  it('says so when the host cannot list the folder, and reads nothing through the page', async () => {
    await standInHost('/studio/Radice', {});
    await openRoot();
    await waitForTable(['Errore apertura cartella: Cartella non scelta in questa finestra: /studio/Radice']);
    expect((await hostCalls()).map(([command]) => command)).toEqual(['choose_folder', 'list_folder']);
  });

  it('keeps ticks over a listing of 10,000 files while drawing only the rows in view', async () => {
    const count = 10000;
    await standInHost('/studio/Radice', {
      '/studio/Radice': Array.from({ length: count }, (_, i) => file(`f${String(i).padStart(5, '0')}.pdf`, i)),
    });
    await openRoot();
    await page.waitForFunction(() => document.querySelector('#explorer-table-body .file-name-cell'));
    expect((await page.$$('#explorer-table-body .file-name-cell')).length).toBeLessThan(200);
    await page.click('#explorer-select-all-btn');
    expect(await addButtonText()).toBe(`Aggiungi a Notarizzazione Batch (${count})`);
    const scrollToEnd = () => page.evaluate(() => {
      const panel = document.getElementById('panel-explorer');
      panel.scrollTop = panel.scrollHeight;
    });
    await scrollToEnd();
    await row('f09999.pdf').locator('input[type=checkbox]').uncheck();
    expect(await addButtonText()).toBe(`Aggiungi a Notarizzazione Batch (${count - 1})`);
    await page.click('#explorer-select-all-btn'); // not all ticked: ticks the rest
    await scrollToEnd(); // the click brought the button, at the top, into view
    expect(await row('f09999.pdf').locator('input[type=checkbox]').isChecked()).toBe(true);
    await page.click('#explorer-select-all-btn');
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (0)');
  });
});

describe('logout', () => {
  it('clears the folder, its handles and the ticks, and a late listing does not bring them back', async () => {
    await buildTree('Riservata', { 'Sotto': { 'lento.pdf': 'l' }, 'a.pdf': 'a' });
    await setFaults({ wrap: true });
    await openRoot();
    await waitForTable([['Sotto', null], ['a.pdf', false]]);
    await row('a.pdf').locator('input[type=checkbox]').check();
    await waitForTable([['Sotto', null], ['a.pdf', true]]);
    const startText = 'Clicca su "📂 Sfoglia Cartella PC" in alto per aprire e navigare liberamente in una qualsiasi cartella del tuo computer all\'interno dell\'applicazione.';

    await setFaults({ heldListings: ['Sotto'] });
    await row('Sotto').click();
    await page.waitForFunction(() => document.getElementById('explorer-path-bar').value.endsWith('/Sotto'));
    await waitUntilHeld('Sotto');
    await page.dispatchEvent('#logout-btn', 'click');
    await release('Sotto');
    await waitUntilRead('lento.pdf'); // the listing of Sotto has ended
    await waitForTable([startText]);
    expect(await pathBar()).toBe('Nessuna cartella aperta');
    expect(await page.locator('#explorer-up-btn').isDisabled()).toBe(true);
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (0)');
    // Nothing of the folder is left to tick or send (the login dialog covers the screen: the
    // clicks go to the buttons themselves).
    await page.dispatchEvent('#explorer-select-all-btn', 'click');
    await page.dispatchEvent('#explorer-add-selected-btn', 'click');
    expect(await addButtonText()).toBe('Aggiungi a Notarizzazione Batch (0)');
    await waitForTable([startText]);
    expect(await queueNames()).toEqual([]);
  });
});
