// Intake of a large folder through the notarize screen's folder picker, in Debian's Chromium
// (the page hashes) or with --app in the real program's window (the host hashes what the test
// program's dialog answer chose). Prints figures measured in one run:
//   intake/sha256sum: time from the picker's choice until every item is ready, divided by the
//                     time sha256sum takes over the same files (goal in Chromium <= 2; in the
//                     window <= 1, and the same against `openssl dgst`); in the window from the
//                     click on the button, as the test program's dialog answers at once;
//   longest task:     the longest main-thread task seen during the intake (goal <= 200 ms; in
//                     the window <= 50 ms);
//   bridge calls:     with --app, the page's calls to the host from the choice until every item is
//                     ready, by command;
// and with --app also a 512 MiB file (goal <= 0.5 x sha256sum) and a 5 GiB file (completes), each
// picked in the dialog, with the host process's memory growth (goal <= 64 MiB).
// Usage: node tests/bench/intake.mjs [file count, default 5000]
//        xvfb-run -a node tests/bench/intake.mjs --app [file count]  (needs build/quorvane_desktop_test)
import { execFile } from 'node:child_process';
import { randomBytes, randomInt } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { openPage } from '../page/harness.js';

const run = promisify(execFile);
const IN_APP = process.argv.includes('--app');
const FILE_COUNT = Number(process.argv.slice(2).find((arg) => !arg.startsWith('--')) || 5000);
const FILES_PER_FOLDER = 250;
// The chosen folder "pratiche" and its "cartella-…" folders.
const FOLDER_COUNT = 1 + Math.ceil(FILE_COUNT / FILES_PER_FOLDER);

async function makeFolder() {
  const root = await mkdtemp(path.join(tmpdir(), 'qv-intake-'));
  const files = [];
  for (let i = 0; i < FILE_COUNT; i += 1) {
    const folder = path.join(root, 'pratiche', `cartella-${Math.floor(i / FILES_PER_FOLDER)}`);
    if (i % FILES_PER_FOLDER === 0) await mkdir(folder, { recursive: true });
    const file = path.join(folder, `documento-${i}.bin`);
    await writeFile(file, randomBytes(randomInt(1024, 64 * 1024 + 1)));
    files.push(file);
  }
  return { root, files };
}

async function secondsOf(files, program, args) {
  const started = process.hrtime.bigint();
  await run(program, [...args, ...files], { maxBuffer: 64 * 1024 * 1024 });
  return Number(process.hrtime.bigint() - started) / 1e9;
}

async function referenceSeconds(files, program = 'sha256sum', args = []) {
  await secondsOf(files, program, args); // the page reads from the page cache too
  const times = [await secondsOf(files, program, args), await secondsOf(files, program, args), await secondsOf(files, program, args)].sort((a, b) => a - b);
  return times[1];
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs in the page before its own scripts: long tasks are kept from the start.
function observeLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
}

// Runs in the page: every draw of the queue writes the start button's text, so a change of the
// button follows each draw; the intake ends at the first draw showing every item ready.
function watchQueueDraws() {
  window.__queueDraws = new MutationObserver(() => {
    const q = app.batchQueue;
    if (window.__intake.end === null && q.length === window.__intake.expected && q.every((item) => item.status === 'ready')) {
      window.__intake.end = performance.now();
    }
  });
  window.__queueDraws.observe(document.getElementById('start-batch-btn'), { childList: true });
}

async function measureIntake(page, folder, count) {
  await page.waitForFunction(() => window.app && app.folderInput);
  await page.evaluate((expected) => {
    window.__intake = { start: null, end: null, expected };
    app.folderInput.addEventListener('change', () => { window.__intake.start = performance.now(); }, { capture: true });
  }, count);
  await page.evaluate(watchQueueDraws);
  await page.setInputFiles('#folder-input', folder);
  await page.waitForFunction(() => window.__intake.end !== null, null, { timeout: 600000, polling: 250 });
  return page.evaluate(() => {
    const { start, end } = window.__intake;
    // The folder picker's own listing of the files runs before the page receives them.
    const picker = window.__longTasks.filter((t) => t.start < start && t.start + t.duration >= start);
    const during = window.__longTasks.filter((t) => t.start >= start && t.start <= end);
    return {
      seconds: (end - start) / 1000,
      longest: Math.max(0, ...during.map((t) => t.duration)),
      picker: Math.max(0, ...picker.map((t) => t.duration)),
      longTasks: during.length,
      worst: during.sort((a, b) => b.duration - a.duration).slice(0, 3)
        .map((t) => `${t.duration.toFixed(0)} ms at +${((t.start - start) / 1000).toFixed(2)} s`),
      rows: document.querySelectorAll('#batch-queue-body tr').length,
      badge: document.getElementById('queue-count-badge').textContent,
    };
  });
}

async function inChromium() {
  const { root, files } = await makeFolder();
  const ctx = await openPage({ initScript: observeLongTasks });
  try {
    const reference = await referenceSeconds(files);
    const intake = await measureIntake(ctx.page, path.join(root, 'pratiche'), files.length);
    console.log(`files: ${files.length} (1-64 KiB), rows shown: ${intake.rows}, badge: "${intake.badge}"`);
    console.log(`sha256sum: ${reference.toFixed(3)} s`);
    console.log(`intake until all ready: ${intake.seconds.toFixed(3)} s`);
    console.log(`ratio intake/sha256sum: ${(intake.seconds / reference).toFixed(2)} (goal <= 2)`);
    console.log(`longest main-thread task during the intake: ${intake.longest.toFixed(0)} ms over ${intake.longTasks} long tasks (goal <= 200 ms)`);
    console.log(`longest tasks after the choice: ${intake.worst.join(', ') || 'none'}`);
    console.log(`the browser's own task delivering the chosen folder (before the page sees it): ${intake.picker.toFixed(0)} ms`);
  } finally {
    await ctx.close();
    await rm(root, { recursive: true, force: true });
  }
}

const residentMiB = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

/** Samples the host process's resident memory while `work` runs: its growth over the start, in MiB. */
async function hostGrowth(pid, work) {
  const before = residentMiB(pid);
  let peak = before;
  const timer = setInterval(() => { peak = Math.max(peak, residentMiB(pid)); }, 20);
  try {
    await work();
    return { growth: peak - before };
  } finally {
    clearInterval(timer);
  }
}

/** Picks through the notarize screen's button in the real window, as measureIntake does in Chromium. */
async function measureAppIntake(app, button, count) {
  const { page } = app;
  await page.evaluate(observeLongTasks);
  await page.evaluate(({ expected, buttonSelector }) => {
    window.__intake = { start: null, end: null, expected };
    // The test program's dialog answers at once: the click is the choice. Inside the window the
    // folder button goes to the host, and no input's change event follows.
    document.querySelector(buttonSelector).addEventListener('click', () => { window.__intake.start = performance.now(); }, { capture: true, once: true });
    // The page's calls to the host, heard as the bridge's own events carry them, until every item is ready.
    const intake = window.__intake;
    intake.calls = {};
    document.addEventListener('qv-host-call', (event) => {
      const [, command] = JSON.parse(event.detail);
      if (intake.end === null) intake.calls[command] = (intake.calls[command] ?? 0) + 1;
    });
  }, { expected: count, buttonSelector: button });
  await page.evaluate(watchQueueDraws);
  const { growth } = await hostGrowth(app.proc.pid, async () => {
    await page.click(button);
    await page.waitForFunction(() => window.__intake.end !== null, null, { timeout: 1800000, polling: 100 });
  });
  const figures = await page.evaluate(() => {
    const { start, end } = window.__intake;
    const during = window.__longTasks.filter((t) => t.start >= start && t.start <= end);
    return {
      seconds: (end - start) / 1000,
      longest: Math.max(0, ...during.map((t) => t.duration)),
      longTasks: during.length,
      byHost: app.batchQueue.filter((item) => item.path).length,
      calls: window.__intake.calls,
      hashes: app.batchQueue.map((item) => item.hash),
    };
  });
  await page.evaluate(() => {
    window.__queueDraws.disconnect();
    app.clearBatchQueue();
  });
  return { ...figures, growth };
}

async function logIn(page, serviceUrl) {
  const email = `bench-${Date.now()}@example.it`;
  await fetch(`${serviceUrl}/api/v1/register`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: 'segreta-bench-123', nome: 'Bench' }),
  });
  await page.waitForFunction(() => window.app !== undefined);
  // A later window signs in with the token the first one kept.
  if (await page.evaluate(async () => { await window.app.api.ready; return Boolean(window.app.api.token); })) return;
  await page.fill('#login-email', email);
  await page.fill('#login-password', 'segreta-bench-123');
  await page.click('#login-form button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
}

async function inApp() {
  const { launchApp, startAppService } = await import('../e2e/harness.js');
  const service = await startAppService();
  const { root, files } = await makeFolder();
  const large = path.join(root, 'grande.bin');
  const huge = path.join(root, 'enorme.bin');
  await run('sh', ['-c', `head -c ${512 * 1024 * 1024} /dev/urandom > '${large}'`]);
  await run('sh', ['-c', `head -c ${5 * 1024 ** 3} /dev/urandom > '${huge}'`]);
  // Written back to disk before anything is timed: the kernel's write-back of 5 GiB would compete
  // with whatever runs meanwhile.
  await run('sync');
  const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`load average at start: ${load()}`);
  let app = null;
  try {
    app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: path.join(root, 'pratiche'), QV_TEST_PICK_FILES: large } });
    await logIn(app.page, service.url);
    // The queue is drawn a few times a second while it fills, and its first draw with every item
    // ready ends the intake: one intake is a few ticks of that clock. Each round times the folder
    // and its references back to back; the median round's ratios count.
    const intakeRounds = [];
    for (let round = 0; round < 5; round += 1) {
      const sha = await referenceSeconds(files);
      const ssl = await referenceSeconds(files, 'openssl', ['dgst', '-sha256', '-r']);
      const intake = await measureAppIntake(app, '#select-folder-btn', files.length);
      intakeRounds.push({ sha, ssl, intake });
      console.log(`${files.length} files round ${round + 1}: sha256sum ${sha.toFixed(3)} s, openssl dgst ${ssl.toFixed(3)} s, intake until all ready ${intake.seconds.toFixed(3)} s, ${intake.byHost} fingerprinted by the host`);
    }
    const [{ intake }] = intakeRounds;
    const calls = Object.values(intake.calls).reduce((sum, n) => sum + n, 0);
    console.log(`files: ${files.length} (1-64 KiB) in ${FOLDER_COUNT} folders`);
    console.log(`bridge calls from the choice until every item is ready: ${calls} (${Object.entries(intake.calls).map(([command, n]) => `${command} ${n}`).join(', ')})`);
    console.log(`ratio intake/sha256sum: ${median(intakeRounds.map(({ sha, intake: one }) => one.seconds / sha)).toFixed(2)} (goal <= 1.0), median of the rounds`);
    console.log(`ratio intake/openssl dgst: ${median(intakeRounds.map(({ ssl, intake: one }) => one.seconds / ssl)).toFixed(2)}, median of the rounds`);
    console.log(`longest main-thread task: ${Math.max(...intakeRounds.map(({ intake: one }) => one.longest)).toFixed(0)} ms (goal <= 50 ms); host memory growth ${Math.max(...intakeRounds.map(({ intake: one }) => one.growth)).toFixed(1)} MiB (goal <= 64)`);

    // Seconds long, one file: the machine's load moves each figure by a third from one second to
    // the next. Each round times all three back to back; the median round's ratios count.
    const expected = (await run('sha256sum', [large])).stdout.slice(0, 64);
    const rounds = [];
    for (let round = 0; round < 3; round += 1) {
      const shaLarge = await secondsOf([large], 'sha256sum', []);
      const sslLarge = await secondsOf([large], 'openssl', ['dgst', '-sha256', '-r']);
      const one = await measureAppIntake(app, '#select-files-btn', 1);
      rounds.push({ shaLarge, sslLarge, one });
      console.log(`512 MiB round ${round + 1}: sha256sum ${shaLarge.toFixed(2)} s, openssl dgst ${sslLarge.toFixed(2)} s, intake ${one.seconds.toFixed(2)} s by ${one.byHost ? 'the host' : 'the page'}, same fingerprint ${one.hashes[0] === expected}`);
    }
    const bySha = median(rounds.map(({ shaLarge, one }) => one.seconds / shaLarge));
    const bySsl = median(rounds.map(({ sslLarge, one }) => one.seconds / sslLarge));
    console.log(`ratio 512 MiB intake/sha256sum: ${bySha.toFixed(2)} (goal <= 0.5), median of the rounds`);
    console.log(`ratio 512 MiB intake/openssl dgst: ${bySsl.toFixed(2)}, median of the rounds`);
    console.log(`longest main-thread task: ${Math.max(...rounds.map(({ one }) => one.longest)).toFixed(0)} ms (goal <= 50 ms); host memory growth ${Math.max(...rounds.map(({ one }) => one.growth)).toFixed(1)} MiB (goal <= 64)`);
    await app.close();

    app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FILES: huge } });
    await logIn(app.page, service.url);
    const big = await measureAppIntake(app, '#select-files-btn', 1);
    const sslHuge = await referenceSeconds([huge], 'openssl', ['dgst', '-sha256', '-r']);
    const expectedHuge = (await run('openssl', ['dgst', '-sha256', '-r', huge])).stdout.slice(0, 64);
    console.log(`5 GiB: completed in ${big.seconds.toFixed(1)} s by ${big.byHost ? 'the host' : 'the page'} (openssl dgst ${sslHuge.toFixed(1)} s), same fingerprint ${big.hashes[0] === expectedHuge}, longest main-thread task ${big.longest.toFixed(0)} ms, host memory growth ${big.growth.toFixed(1)} MiB`);
    console.log(`load average at end: ${load()}`);
  } finally {
    await app?.close();
    await service.close();
    await rm(root, { recursive: true, force: true });
  }
}

if (IN_APP) await inApp();
else await inChromium();
