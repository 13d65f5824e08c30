// Screens that must stay fast as the work grows, in the real window (the test program, whose
// folder dialog answers QV_TEST_PICK_FOLDER), attached over DevTools. Not a test: prints times
// and ratios against references measured in the same run.
//   archive: 10,000 records seeded into the stand-in; each search keystroke typed, from the
//            input event until the next frame is drawn (goal <= 50 ms), against drawing every
//            matching row as the screen did before (the reference);
//   explorer: a folder of 10,000 files, from the click on "📂 Sfoglia Cartella PC" until the
//            rows are laid out, listed by the host (goal <= 1 s), against `find -printf` (stat of
//            every file, natively).
// Usage: QTWEBENGINE_DISABLE_SANDBOX=1 scripts/keyring-session.sh xvfb-run -a -s '-screen 0 1400x1000x24' \
//          node tests/bench/screens.mjs [record and file count, default 10000]
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { openDatabase } from '../../dev-service/db.js';
import { startDevService } from '../../dev-service/server.js';
import { APP_SERVICE_PORT, launchApp } from '../e2e/harness.js';

const run = promisify(execFile);
const COUNT = Number(process.argv[2] || 10000);
const EMAIL = 'bench-schermi@example.it';
const PASSWORD = 'segreta-bench-123';
const QUERY = 'atto 01';

async function registerAccount(serviceUrl) {
  const res = await fetch(`${serviceUrl}/api/v1/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: EMAIL, password: PASSWORD, nome: 'Bench' }),
  });
  if (!res.ok) throw new Error(`register answered ${res.status}`);
}

/** COUNT records of the account written straight into the stand-in's database. */
function seedRecords(dbFile) {
  const db = openDatabase(dbFile);
  const { id } = db.prepare('SELECT id FROM users WHERE email = ?').get(EMAIL);
  const insert = db.prepare(`INSERT INTO files
    (user_id, filename, hash, method, client_code, uploaded_at, status, stamp_ops, calendar_uri)
    VALUES (?, ?, ?, 'OTS', '', ?, ?, ?, 'http://127.0.0.1/calendar')`);
  db.transaction(() => {
    for (let i = 0; i < COUNT; i += 1) {
      const hash = i.toString(16).padStart(64, 'a');
      const day = String(1 + (i % 28)).padStart(2, '0');
      insert.run(id, `Atto ${String(i).padStart(5, '0')}.pdf`, hash, `2026-01-${day} 10:20:30`,
        i % 5 === 0 ? 'anchored' : 'pending', Buffer.alloc(0));
    }
  })();
  db.close();
}

async function makeFolder(root) {
  const folder = path.join(root, 'Pratiche');
  await mkdir(folder);
  for (let i = 0; i < COUNT; i += 1) {
    await writeFile(path.join(folder, `documento-${String(i).padStart(5, '0')}.pdf`), `documento ${i}`);
  }
  return folder;
}

async function nativeStatMs(folder) {
  const once = async () => {
    const started = process.hrtime.bigint();
    await run('find', [folder, '-maxdepth', '1', '-printf', '%f %y %s %T@\n'], { maxBuffer: 64 * 1024 * 1024 });
    return Number(process.hrtime.bigint() - started) / 1e6;
  };
  await once();
  const times = [await once(), await once(), await once()].sort((a, b) => a - b);
  return times[1];
}

async function logIn(page) {
  await page.waitForFunction(() => window.app !== undefined);
  const restored = await page.evaluate(async () => {
    await window.app.api.ready;
    return Boolean(window.app.api.token);
  });
  if (!restored) {
    await page.fill('#login-email', EMAIL);
    await page.fill('#login-password', PASSWORD);
    await page.click('#login-form button[type="submit"]');
  }
  await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
}

// Long main-thread tasks, kept in the page from the moment this runs.
async function observeLongTasks(page) {
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: 'longtask' });
  });
}

const longestTaskSince = (page, since) => page.evaluate((from) => Math.max(0, ...window.__longTasks
  .filter((t) => t.start >= from).map((t) => t.duration)), since);

/** Types the query key by key; each key's time runs from its input event to the next drawn frame. */
async function typeQuery(page) {
  await page.evaluate(() => {
    window.__keys = [];
    const search = document.getElementById('archive-search');
    search.addEventListener('input', () => {
      const started = performance.now();
      // The frame after the event: its style, layout and paint included.
      requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - started), 0));
    }, { capture: true });
  });
  await page.focus('#archive-search');
  // The frame the focus itself causes is the click's, not the first key's.
  await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
  for (let typed = 1; typed <= QUERY.length; typed += 1) {
    await page.keyboard.type(QUERY[typed - 1]);
    await page.waitForFunction((n) => window.__keys.length === n, typed);
  }
  return page.evaluate(() => window.__keys);
}

/** The reference: every matching row built and laid out at each keystroke, as before. */
async function drawEveryRow(page) {
  return page.evaluate((query) => {
    const times = [];
    const body = document.getElementById('archive-table-body');
    for (let length = 1; length <= query.length; length += 1) {
      const started = performance.now();
      const typed = query.slice(0, length);
      const shown = app.archiveFiles.filter((r) => String(r.filename).toLowerCase().includes(typed)
        || String(r.hash).toLowerCase().includes(typed));
      body.replaceChildren(...shown.map((record) => app.buildArchiveRow(record)));
      void body.offsetHeight;
      times.push(performance.now() - started);
    }
    app.renderArchiveTable();
    return times;
  }, QUERY);
}

async function measureArchive(page) {
  await page.click('.nav-item[data-tab="archive"]');
  await page.waitForFunction((n) => app.archiveFiles.length === n
    && document.querySelector('#archive-table-body .file-name-cell'), COUNT, { timeout: 120000 });
  const since = await page.evaluate(() => performance.now());
  const keys = await typeQuery(page);
  const longest = await longestTaskSince(page, since);
  await page.fill('#archive-search', '');
  const reference = await drawEveryRow(page);
  return { keys, longest, reference };
}

async function measureExplorer(page) {
  await page.click('.nav-item[data-tab="explorer"]');
  await page.evaluate(() => {
    window.__listing = { start: null, end: null };
    document.getElementById('explorer-open-root-btn').addEventListener('click', () => {
      window.__listing.start = performance.now();
    }, { capture: true });
    // The first change of the table once a listing is kept is its draw.
    const body = document.getElementById('explorer-table-body');
    const drawn = new MutationObserver(() => {
      if (!app.currentExplorerEntries) return;
      void body.offsetHeight;
      window.__listing.end = performance.now();
      drawn.disconnect();
    });
    drawn.observe(body, { childList: true });
  });
  await page.click('#explorer-open-root-btn');
  await page.waitForFunction(() => window.__listing.end !== null, null, { timeout: 120000 });
  const host = await page.evaluate(() => ({
    ms: window.__listing.end - window.__listing.start,
    entries: app.currentExplorerEntries.length,
    rows: document.querySelectorAll('#explorer-table-body .file-name-cell').length,
  }));
  host.longest = await longestTaskSince(page, await page.evaluate(() => window.__listing.start));
  return { host };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => values.map((v) => v.toFixed(1)).join(', ');

const root = await mkdtemp(path.join(os.tmpdir(), 'qv-bench-screens-'));
const service = await startDevService({ port: APP_SERVICE_PORT, db: path.join(root, 'service.db') });
let app;
try {
  await registerAccount(service.url);
  seedRecords(path.join(root, 'service.db'));
  const folder = await makeFolder(root);
  const nativeMs = await nativeStatMs(folder);
  app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: folder } });
  await logIn(app.page);
  await observeLongTasks(app.page);

  const archive = await measureArchive(app.page);
  console.log(`load average: ${os.loadavg().map((l) => l.toFixed(2)).join(' ')} (${os.cpus().length} cores)`);
  console.log(`archive: ${COUNT} records, query typed "${QUERY}"`);
  console.log(`  keystroke until the next frame, ms: ${list(archive.keys)} (max ${Math.max(...archive.keys).toFixed(1)}, goal <= 50)`);
  console.log(`  longest main-thread task while typing: ${archive.longest.toFixed(0)} ms`);
  console.log(`  reference, every matching row drawn, ms: ${list(archive.reference)}`);
  console.log(`  ratio median keystroke / median reference: ${(median(archive.keys) / median(archive.reference)).toFixed(3)}`);

  const explorer = await measureExplorer(app.page);
  console.log(`explorer: folder of ${COUNT} files`);
  console.log(`  listed by the host until laid out: ${explorer.host.ms.toFixed(0)} ms for ${explorer.host.entries} entries, ${explorer.host.rows} rows drawn (goal <= 1000 ms)`);
  console.log(`  longest main-thread task during it: ${explorer.host.longest.toFixed(0)} ms`);
  console.log(`  reference, find -printf (native stat of every file): ${nativeMs.toFixed(1)} ms`);
  console.log(`  ratio host / native: ${(explorer.host.ms / nativeMs).toFixed(1)}`);
} finally {
  await app?.close();
  await service.close();
  await rm(root, { recursive: true, force: true });
}
