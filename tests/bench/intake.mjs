// Intake of a large folder through the notarize screen's folder picker, in Debian's Chromium.
// Prints two figures measured in one run:
//   intake/sha256sum: time from the picker's choice until every item is ready, divided by the
//                     time sha256sum takes over the same files (goal <= 2);
//   longest task:     the longest main-thread task seen during the intake (goal <= 200 ms).
// Usage: node tests/bench/intake.mjs [file count, default 5000]
import { execFile } from 'node:child_process';
import { randomBytes, randomInt } from 'node:crypto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { openPage } from '../page/harness.js';

const run = promisify(execFile);
const FILE_COUNT = Number(process.argv[2] || 5000);
const FILES_PER_FOLDER = 250;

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

async function sha256sumSeconds(files) {
  const once = async () => {
    const started = process.hrtime.bigint();
    await run('sha256sum', files, { maxBuffer: 64 * 1024 * 1024 });
    return Number(process.hrtime.bigint() - started) / 1e9;
  };
  await once(); // the page reads from the page cache too
  const times = [await once(), await once(), await once()].sort((a, b) => a - b);
  return times[1];
}

// Runs in the page before its own scripts: long tasks are kept from the start.
function observeLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
}

async function measureIntake(page, folder, count) {
  await page.waitForFunction(() => window.app && app.folderInput);
  await page.evaluate((expected) => {
    window.__intake = { start: null, end: null };
    app.folderInput.addEventListener('change', () => { window.__intake.start = performance.now(); }, { capture: true });
    const render = app.renderBatchQueue.bind(app);
    app.renderBatchQueue = () => {
      render();
      const q = app.batchQueue;
      if (window.__intake.end === null && q.length === expected && q.every((item) => item.status === 'ready')) {
        window.__intake.end = performance.now();
      }
    };
  }, count);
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

const { root, files } = await makeFolder();
const ctx = await openPage({ initScript: observeLongTasks });
try {
  const reference = await sha256sumSeconds(files);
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
