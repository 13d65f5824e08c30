// The host fingerprints what the user chose in the real window (the test program answers the
// system dialogs from QV_TEST_PICK_FILES / QV_TEST_PICK_FOLDER): files picked, a nested folder
// picked, a folder granted to the explorer. Fingerprints equal sha256sum's, paths not chosen are
// refused, a file changed after the choice is read as it is when its turn comes,
// "Svuota" stops the host's work, and proofs land beside their documents (what is no proof under
// the name moved aside, or in Downloads for a folder that cannot be written), two folders of one
// name never confused, and parse with the OpenTimestamps library; a document dropped on the verify
// screen with its proof gets the completed proof beside it.
import { execFile, execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import {
  appendFile, copyFile, mkdir, mkdtemp, open, readFile, readdir, rm, utimes, writeFile,
} from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  buyCredits, launchApp, logIn, notices, registerAccount, REPO_ROOT, runEnded, standInControls, startAppService, startRun,
  watchNotices,
} from './harness.js';
import { pythonReads } from '../services/ots-oracles.js';

const OpenTimestamps = createRequire(import.meta.url)('opentimestamps/index.js');
const PASSWORD = 'segreta-e2e-123';
const ACCEPTED = '🟡 OTS Avviato (In attesa Ancoraggio)';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sha256sum = (file) => execFileSync('sha256sum', ['-b', file], { encoding: 'utf8' }).slice(0, 64);

let service;
let work;
const account = { email: `impronte-e2e-${randomUUID()}@example.it`, password: PASSWORD };
// A session kept in the keyring by the suite's earlier launch is taken instead of a new log-in.
const logInOrRestore = (page) => logIn(page, account, { unlessRestored: true });

/** The queue as the page keeps it: name, badge state, hash and where the host read the file. */
const queue = (page) => page.evaluate(() => window.app.batchQueue.map((item) => ({
  name: item.filename, status: item.status, hash: item.hash, path: item.path,
})));

async function waitForIntake(page, count) {
  await page.waitForFunction((n) => window.app.batchQueue.length === n
    && window.app.batchQueue.every((item) => item.status !== 'calculating'), count, { timeout: 60000 });
  return queue(page);
}

async function writeFiles(root, files) {
  for (const [name, content] of Object.entries(files)) {
    await mkdir(path.dirname(path.join(root, name)), { recursive: true });
    await writeFile(path.join(root, name), content);
  }
}

/** Bytes the program's own process has read so far (the large file is a hole: no disk reads). */
function bytesRead(pid) {
  return Number(/rchar:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/io`, 'utf8'))[1]);
}

beforeAll(async () => {
  service = await startAppService();
  // The two proofs of two folders of one name come after the three of the tests before them.
  await buyCredits(service.url, await registerAccount(service.url, account), 2);
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-host-fingerprints-'));
});

afterAll(async () => {
  await service?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

describe('chosen files and folders fingerprinted by the host', () => {
  let app;
  let picked;
  let folder;
  let outside;

  beforeAll(async () => {
    picked = path.join(work, 'scelti');
    folder = path.join(work, 'Pratica Bianchi');
    await writeFiles(picked, { 'contratto firmato.pdf': 'contratto', 'perizia.docx': 'x'.repeat(200000) });
    await writeFiles(folder, {
      'atto.pdf': 'atto di citazione',
      'Allegati/perizia.pdf': 'perizia allegata',
      'Allegati/Foto/rilievo 1.jpg': 'y'.repeat(70000),
      'vuoto.txt': '',
    });
    execFileSync('mkfifo', [path.join(folder, 'tubo')]);
    outside = path.join(work, 'estraneo.txt');
    await writeFile(outside, 'non scelto');
    app = await launchApp({
      testHooks: true,
      env: {
        QV_TEST_PICK_FILES: [path.join(picked, 'contratto firmato.pdf'), path.join(picked, 'perizia.docx')].join(':'),
        QV_TEST_PICK_FOLDER: folder,
      },
    });
    await logInOrRestore(app.page);
  });

  afterAll(async () => { await app?.close(); });

  it('files picked in the dialog: the host reads them and the fingerprints equal sha256sum', async () => {
    const { page } = app;
    await page.click('#select-files-btn');
    const items = await waitForIntake(page, 2);
    expect(items).toEqual(['contratto firmato.pdf', 'perizia.docx'].map((name) => ({
      name, status: 'ready', hash: sha256sum(path.join(picked, name)), path: path.join(picked, name),
    })));
    await page.click('#clear-batch-btn');
  });

  // The host walks the picked folder: the browser never makes a File of each document (seconds
  // for thousands), so the page's folder input delivers nothing. The pipe is no document.
  it('a nested folder picked: walked and read by the host, nothing else taken', async () => {
    const { page } = app;
    await page.evaluate(() => {
      window.__folderInputChanges = 0;
      document.getElementById('folder-input').addEventListener('change', () => { window.__folderInputChanges += 1; });
    });
    await page.click('#select-folder-btn');
    const files = ['atto.pdf', 'Allegati/perizia.pdf', 'Allegati/Foto/rilievo 1.jpg', 'vuoto.txt'];
    const items = await waitForIntake(page, files.length);
    const byName = (a, b) => a.name.localeCompare(b.name);
    expect(items.sort(byName)).toEqual(files.map((name) => path.join(folder, name))
      .map((full) => ({ name: path.basename(full), status: 'ready', hash: sha256sum(full), path: full })).sort(byName));
    expect(await page.evaluate(() => window.__folderInputChanges)).toBe(0);
    await page.click('#clear-batch-btn');
  });

  // The page names documents by the host's handles: a path or a handle made up names nothing.
  it('fingerprint_start reads a chosen document by its handle and refuses any other word', async () => {
    const call = (handle) => app.page.evaluate(async (document) => {
      try {
        const { batch } = await window.qvHost.invoke('fingerprint_start', { documents: [document] });
        const { results } = await window.qvHost.invoke('fingerprint_results', { batch });
        return { value: results[0].hash };
      } catch (failure) {
        return { failure };
      }
    }, handle);
    const chosen = await app.page.evaluate(async () => {
      const picked = await window.qvHost.invoke('choose_folder', {});
      const entries = await window.qvHost.invoke('list_folder', { folder: picked.handle });
      return { folder: picked.handle, atto: entries.find((entry) => entry.name === 'atto.pdf').handle };
    });
    expect(await call(chosen.atto)).toEqual({ value: sha256sum(path.join(folder, 'atto.pdf')) });
    for (const word of [outside, '/etc/hostname', path.join(folder, 'atto.pdf'), path.join(folder, '..', 'estraneo.txt'),
      `${chosen.folder}/../estraneo.txt`, `${chosen.atto}x`]) {
      expect(await call(word)).toEqual({
        failure: { code: 'not-chosen', message: `Documento non scelto in questa finestra: ${word}` },
      });
    }
  });

  // The page does not fix a picked File's size and date (each costs a round trip to the browser),
  // so the host reads the chosen file as it is when its turn comes, holding still while read.
  it('a file grown after the choice, before its turn, is read by the host as it is then', async () => {
    const { page } = app;
    const changed = path.join(picked, 'contratto firmato.pdf');
    // The intake is held until the file has changed on disk: the picker's change event is kept
    // from the page, which sees it once released, the chosen files still on the input.
    await page.evaluate(() => {
      const input = document.getElementById('file-input');
      const hold = (event) => {
        if (event.target !== input) return;
        event.stopImmediatePropagation();
        document.removeEventListener('change', hold, true);
        window.__releaseIntake = () => input.dispatchEvent(new Event('change'));
      };
      document.addEventListener('change', hold, true);
    });
    await page.click('#select-files-btn');
    await page.waitForFunction(() => typeof window.__releaseIntake === 'function');
    expect(await page.evaluate(() => window.app.batchQueue.length)).toBe(0);
    await appendFile(changed, ' e postilla');
    await page.evaluate(() => window.__releaseIntake());
    const items = await waitForIntake(page, 2);
    expect(items).toEqual(['contratto firmato.pdf', 'perizia.docx'].map((name) => ({
      name, status: 'ready', hash: sha256sum(path.join(picked, name)), path: path.join(picked, name),
    })));
    await page.click('#clear-batch-btn');
  });

  it('a folder granted to the explorer: the files sent to the queue are read by the host', async () => {
    const { page } = app;
    await page.click('.nav-item[data-tab="explorer"]');
    await page.click('#explorer-open-root-btn');
    await page.locator('#explorer-table-body tr').filter({ hasText: 'atto.pdf' }).first().waitFor();
    await page.locator('#explorer-table-body tr').filter({ hasText: 'Allegati' }).first().click();
    await page.locator('#explorer-table-body tr').filter({ hasText: 'perizia.pdf' }).first().waitFor();
    await page.click('#explorer-select-all-btn');
    await page.waitForFunction(() => !document.getElementById('explorer-add-selected-btn').disabled);
    await page.click('#explorer-add-selected-btn');
    const items = await waitForIntake(page, 1);
    const full = path.join(folder, 'Allegati', 'perizia.pdf');
    expect(items).toEqual([{ name: 'perizia.pdf', status: 'ready', hash: sha256sum(full), path: full }]);
    await page.click('#clear-batch-btn');
  });
});

describe('stopping and proofs', () => {
  let app;
  let big;
  let writable;
  let readOnly;
  let mounted = false;

  beforeAll(async () => {
    big = path.join(work, 'grande', 'archivio.bin');
    writable = path.join(work, 'pratica', 'atto firmato.pdf');
    readOnly = path.join(work, 'sola-lettura', 'verbale.pdf');
    await writeFiles(work, { 'pratica/atto firmato.pdf': 'atto firmato', 'pratica/atto firmato.pdf.ots': 'prova precedente',
      'sola-lettura/verbale.pdf': 'verbale' });
    await mkdir(path.dirname(big), { recursive: true });
    const handle = await open(big, 'w');
    await handle.truncate(64 * 1024 ** 3); // a hole: nothing on disk, minutes of reading
    await handle.close();
    // Root writes through permission bits: the folder is made read-only by a read-only bind mount.
    const folder = path.dirname(readOnly);
    execFileSync('mount', ['--bind', folder, folder]);
    mounted = true;
    execFileSync('mount', ['-o', 'remount,ro,bind', folder]);
    app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FILES: [writable, readOnly, big].join(':') } });
    await logInOrRestore(app.page);
  });

  afterAll(async () => {
    await app?.close();
    if (mounted) execFileSync('umount', [path.dirname(readOnly)]);
  });

  it('"Svuota" stops the host reading a large file', async () => {
    const { page } = app;
    const pid = app.proc.pid;
    await page.click('#select-files-btn');
    await page.waitForFunction(() => window.app.batchQueue.length === 3);
    await sleep(500);
    const busyFrom = bytesRead(pid);
    await sleep(2000);
    const busy = bytesRead(pid) - busyFrom;
    await page.click('#clear-batch-btn');
    await sleep(500);
    const idleFrom = bytesRead(pid);
    await sleep(2000);
    const idle = bytesRead(pid) - idleFrom;
    expect(busy).toBeGreaterThan(50 * 1024 * 1024);
    expect(idle).toBeLessThan(4 * 1024 * 1024);
    expect(await page.evaluate(() => window.app.batchQueue.length)).toBe(0);
  });

  it('the proof lands beside its document, what is no proof under its name moved aside, or in Downloads for a folder that cannot be written', async () => {
    const { page } = app;
    // Every notice shown, by its text (a notice leaves by itself after a few seconds).
    await page.evaluate(() => {
      window.__notices = [];
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) {
            if (node.classList?.contains('toast')) window.__notices.push(node.lastElementChild.textContent);
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.click('#select-files-btn');
    await page.waitForFunction(() => window.app.batchQueue.length === 3
      && window.app.batchQueue.filter((item) => item.status === 'ready').length === 2);
    // Only the two documents go on: the large file, still being read, is taken out of the queue.
    const bigId = await page.evaluate(() => window.app.batchQueue[2].id);
    await page.evaluate((id) => window.app.removeQueueItem(id), bigId);
    await startRun(page);
    await page.waitForFunction((accepted) => Array.from(document.querySelectorAll('#batch-queue-body .status-badge'))
      .filter((b) => b.textContent === accepted).length === 2, ACCEPTED, { timeout: 60000 });
    await page.waitForFunction(() => window.__notices.length === 2, null, { timeout: 30000 });

    expect(await page.evaluate(() => window.__notices)).toEqual([
      'Prova atto firmato.pdf.ots salvata automaticamente nella cartella originale!',
      'Prova verbale.pdf.ots salvata automaticamente nella cartella dei download!',
    ]);
    expect((await readdir(path.dirname(writable))).sort())
      .toEqual(['atto firmato.pdf', 'atto firmato.pdf.ots', 'atto firmato.pdf.ots.non-valida']);
    expect(await readFile(`${writable}.ots.non-valida`, 'utf8')).toBe('prova precedente');
    expect(await readdir(path.dirname(readOnly))).toEqual(['verbale.pdf']);
    for (const [proofFile, document] of [
      [`${writable}.ots`, writable],
      [path.join(app.dirs.downloads, 'verbale.pdf.ots'), readOnly],
    ]) {
      let bytes = null;
      for (let i = 0; i < 50 && bytes === null; i += 1) {
        bytes = await readFile(proofFile).catch(() => null);
        if (bytes === null) await sleep(200);
      }
      const proof = OpenTimestamps.DetachedTimestampFile.deserialize(Uint8Array.from(bytes));
      expect(Buffer.from(proof.fileDigest()).toString('hex')).toBe(sha256sum(document));
    }
  });
});

describe('a drop from the file manager', () => {
  let app;
  let dropped;

  beforeAll(async () => {
    dropped = path.join(work, 'trascinati');
    await writeFiles(dropped, {
      'nota spese.pdf': 'nota spese',
      'lettera.txt': 'z'.repeat(90000),
      'Pratica Verdi/atto.pdf': 'atto della pratica',
      'Pratica Verdi/Allegati/perizia.pdf': 'perizia',
      'Pratica Verdi/Allegati/Foto/rilievo.jpg': 'f'.repeat(70000),
    });
    app = await launchApp({ testHooks: true });
    await logInOrRestore(app.page);
  });

  afterAll(async () => { await app?.close(); });

  /** Drags the paths from a GTK window onto the element, through XDND and XTEST as a user would. */
  async function dragOnto(page, selector, paths) {
    const point = await page.evaluate((sel) => {
      const box = document.querySelector(sel).getBoundingClientRect();
      return [Math.round(window.screenX + box.left + box.width / 2), Math.round(window.screenY + box.top + box.height / 2)];
    }, selector);
    return new Promise((resolve) => {
      execFile('/usr/bin/python3', [path.join(REPO_ROOT, 'tests/e2e/x-drag.py'), point.join(','), ...paths],
        { timeout: 30000 }, (error, stdout, stderr) => resolve({ code: error ? error.code : 0, stdout, stderr }));
    });
  }

  it('dropped files are read by the host, and their fingerprints equal sha256sum', async () => {
    const { page } = app;
    const files = ['nota spese.pdf', 'lettera.txt'].map((name) => path.join(dropped, name));
    const drag = await dragOnto(page, '#dropzone', files);
    expect(drag).toMatchObject({ code: 0, stdout: 'dropped\n' });
    const items = await waitForIntake(page, 2);
    expect(items).toEqual(files.map((full) => ({
      name: path.basename(full), status: 'ready', hash: sha256sum(full), path: full,
    })));
    await page.click('#clear-batch-btn');
  });

  it('a dropped nested folder: every file inside is read by the host, and the fingerprints equal sha256sum', async () => {
    const { page } = app;
    const folder = path.join(dropped, 'Pratica Verdi');
    const drag = await dragOnto(page, '#dropzone', [folder]);
    expect(drag).toMatchObject({ code: 0, stdout: 'dropped\n' });
    const items = await waitForIntake(page, 3);
    const inside = ['atto.pdf', 'Allegati/perizia.pdf', 'Allegati/Foto/rilievo.jpg'].map((name) => path.join(folder, name));
    expect(items.sort((a, b) => String(a.path).localeCompare(String(b.path)))).toEqual(inside.sort().map((full) => ({
      name: path.basename(full), status: 'ready', hash: sha256sum(full), path: full,
    })));
    await page.click('#clear-batch-btn');
  });

  // The host's walk left every file out: the page must not walk the drop again and count them twice.
  it('a dropped folder holding only proofs: nothing queued, and the files left out told once', async () => {
    const { page } = app;
    const folder = path.join(dropped, 'Solo prove');
    await writeFiles(folder, { 'atto.pdf.ots': 'prova', 'atto.pdf.tsr': 'marca' });
    await watchNotices(page);
    const drag = await dragOnto(page, '#dropzone', [folder]);
    expect(drag).toMatchObject({ code: 0, stdout: 'dropped\n' });
    const leftOut = { className: 'toast info', text: '2 file di prova (.ots, .tsr) esclusi dalla cartella' };
    await expect.poll(() => notices(page), { timeout: 30000 }).toEqual([leftOut]);
    // A second count would follow the first within the same drop's handling.
    await sleep(1500);
    expect(await notices(page)).toEqual([leftOut]);
    expect(await queue(page)).toEqual([]);
  });

  // Two folders of one name, each holding a document of the same name, size and date: only the
  // handle the host gave each one tells them apart, and each proof lands beside its own document.
  it('two dropped folders of the same name: each proof lands beside its own document', async () => {
    const { page } = app;
    const folders = ['studio Rossi', 'studio Bianchi'].map((parent) => path.join(work, parent, 'Pratica'));
    const when = new Date('2025-03-04T10:00:00Z');
    for (const [i, folder] of folders.entries()) {
      await writeFiles(folder, { 'atto.pdf': `atto numero ${i}` });
      await utimes(path.join(folder, 'atto.pdf'), when, when);
    }
    const drag = await dragOnto(page, '#dropzone', folders);
    expect(drag).toMatchObject({ code: 0, stdout: 'dropped\n' });
    await waitForIntake(page, 2);
    await startRun(page);
    const proofs = folders.map((folder) => path.join(folder, 'atto.pdf.ots'));
    const landed = async () => (await Promise.all(proofs.map((proof) => readFile(proof).catch(() => null))));
    let bytes = await landed();
    for (let i = 0; i < 150 && bytes.includes(null); i += 1) {
      await sleep(200);
      bytes = await landed();
    }
    expect(bytes.map((proof) => proof !== null)).toEqual([true, true]);
    for (const [i, folder] of folders.entries()) {
      const proof = OpenTimestamps.DetachedTimestampFile.deserialize(Uint8Array.from(bytes[i]));
      expect(Buffer.from(proof.fileDigest()).toString('hex')).toBe(sha256sum(path.join(folder, 'atto.pdf')));
      expect((await readdir(folder)).sort()).toEqual(['atto.pdf', 'atto.pdf.ots']);
    }
    await runEnded(page, 60000);
    await page.click('#clear-batch-btn');
  });

  // The verify screen asks the host for its document's name only: the File's name must name the
  // file the host holds. A copy of a document and its proof, dropped from a folder the host's
  // journal never saw: the completed proof replaces the pending one beside the copy, not beside
  // the original the journal knows.
  it('a document dropped on the verify screen with its proof: the completed proof lands beside it', async () => {
    const { page } = app;
    const original = path.join(work, 'studio Rossi', 'Pratica');
    const copy = path.join(work, 'copia da verificare');
    await mkdir(copy);
    for (const name of ['atto.pdf', 'atto.pdf.ots']) await copyFile(path.join(original, name), path.join(copy, name));
    const untouched = await readFile(path.join(original, 'atto.pdf.ots'));
    const block = await standInControls(service.url).anchorCalendars();
    await page.click('.nav-item[data-tab="verify"]');
    const drag = await dragOnto(page, '#verify-dropzone', ['atto.pdf', 'atto.pdf.ots'].map((name) => path.join(copy, name)));
    expect(drag).toMatchObject({ code: 0, stdout: 'dropped\n' });
    const bitcoinHeights = async () => pythonReads(await readFile(path.join(copy, 'atto.pdf.ots')))
      .attestations.filter((a) => a.kind === 'bitcoin').map((a) => a.height);
    for (let i = 0; i < 150 && (await bitcoinHeights()).length === 0; i += 1) await sleep(200);
    expect(await bitcoinHeights()).toEqual([block.block_height]);
    expect((await readdir(copy)).sort()).toEqual(['atto.pdf', 'atto.pdf.ots']);
    expect(await readFile(path.join(original, 'atto.pdf.ots'))).toEqual(untouched);
    await page.click('.nav-item[data-tab="notarize"]');
  });
});
