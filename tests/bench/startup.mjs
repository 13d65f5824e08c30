// Start-up figures of the desktop program against Debian's Chromium showing the same page.
// Not a test: prints medians over warm runs and the ratios. Run under X, e.g.
//   xvfb-run -a node tests/bench/startup.mjs [--runs 10]
// Time: from process start to the page's DOMContentLoaded (read from the page's own clock).
// Memory: peak resident set of the whole process tree (its process group), sampled every 25 ms.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { WebSocket } from 'ws';
import { APP_BINARY, APP_ORIGIN, REPO_ROOT, createAppDirs, freePort, removeAppDirs } from '../e2e/harness.js';

const RUNS = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 10;
const WARM_UP_RUNS = 2;
const CHROMIUM = '/usr/bin/chromium';
const PAGE_DIR = path.join(REPO_ROOT, 'build/dist');
const SAMPLE_MS = 25;
const SETTLE_MS = 1500;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function groupRssBytes(groupId) {
  let total = 0;
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[2]) !== groupId) continue;
    total += Number(fields[21]) * 4096; // rss in pages
  }
  return total;
}

function samplePeakRss(groupId) {
  let peak = 0;
  let stopped = false;
  const done = (async () => {
    while (!stopped) {
      peak = Math.max(peak, await groupRssBytes(groupId));
      await sleep(SAMPLE_MS);
    }
    return peak;
  })();
  return { stop: async () => { stopped = true; return done; } };
}

async function pageTarget(port, urlPrefix, deadline) {
  while (Date.now() < deadline) {
    try {
      const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      const page = targets.find((t) => t.type === 'page' && t.url.startsWith(urlPrefix));
      if (page) return page.webSocketDebuggerUrl;
    } catch {
      // endpoint not up yet
    }
    await sleep(20);
  }
  throw new Error(`no page ${urlPrefix} on DevTools port ${port}`);
}

// Absolute time (ms since the epoch) of the page's DOMContentLoaded event. The first try can hit
// the blank document that precedes the page; its context goes away and the question is asked again.
async function domContentLoadedAt(webSocketUrl, deadline) {
  for (;;) {
    try {
      return await askDomContentLoadedAt(webSocketUrl);
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await sleep(20);
    }
  }
}

async function askDomContentLoadedAt(webSocketUrl) {
  const socket = new WebSocket(webSocketUrl);
  await new Promise((resolve, reject) => { socket.once('open', resolve); socket.once('error', reject); });
  const expression = `new Promise((resolve) => {
    const check = () => {
      const entry = performance.getEntriesByType('navigation')[0];
      if (entry && entry.domContentLoadedEventStart > 0) resolve(performance.timeOrigin + entry.domContentLoadedEventStart);
      else setTimeout(check, 10);
    };
    check();
  })`;
  socket.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, awaitPromise: true, returnByValue: true } }));
  const reply = await new Promise((resolve) => socket.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.id === 1) resolve(message);
  }));
  socket.close();
  if (!reply.result?.result) throw new Error(`evaluate failed: ${JSON.stringify(reply)}`);
  return reply.result.result.value;
}

async function measureOnce({ command, args, env, port, urlPrefix }) {
  const startedAt = Date.now();
  const proc = spawn(command, args, { env, stdio: 'ignore', detached: true });
  const sampler = samplePeakRss(proc.pid);
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  try {
    const target = await pageTarget(port, urlPrefix, startedAt + 60000);
    const loadedAt = await domContentLoadedAt(target, startedAt + 60000);
    await sleep(SETTLE_MS);
    return { ms: loadedAt - startedAt, rss: await sampler.stop() };
  } finally {
    await sampler.stop();
    try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* gone */ }
    await Promise.race([exited, sleep(5000)]);
    try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

async function series(name, launch) {
  const results = [];
  for (let run = 0; run < WARM_UP_RUNS + RUNS; run += 1) {
    const result = await measureOnce(await launch());
    if (run >= WARM_UP_RUNS) results.push(result);
    process.stderr.write(`${name} run ${run + 1}: ${result.ms.toFixed(0)} ms, ${(result.rss / 2 ** 20).toFixed(0)} MiB\n`);
  }
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  };
  return { ms: median(results.map((r) => r.ms)), rss: median(results.map((r) => r.rss)), peakRss: Math.max(...results.map((r) => r.rss)) };
}

function serveStatic(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer(async (request, response) => {
    const name = new URL(request.url, 'http://x').pathname;
    const file = path.join(folder, path.normalize(name === '/' ? '/index.html' : name));
    try {
      const body = await readFile(file.startsWith(folder) ? file : path.join(folder, 'index.html'));
      response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function main() {
  if (!process.env.DISPLAY) throw new Error('needs an X display: run under xvfb-run -a');
  for (const needed of [APP_BINARY, CHROMIUM, path.join(PAGE_DIR, 'index.html')]) {
    if (!existsSync(needed)) throw new Error(`${needed} is missing (build the program first)`);
  }
  const appDirs = await createAppDirs();
  const chromiumDir = await mkdtemp(path.join(os.tmpdir(), 'qv-bench-chromium-'));
  const server = await serveStatic(PAGE_DIR);
  const pageUrl = `http://127.0.0.1:${server.address().port}/index.html`;
  try {
    const app = await series('quorvane_desktop', async () => {
      const port = await freePort();
      return {
        command: APP_BINARY, args: [], port, urlPrefix: APP_ORIGIN,
        env: {
          ...process.env, HOME: appDirs.home, XDG_DATA_HOME: appDirs.data, XDG_CONFIG_HOME: appDirs.config,
          XDG_CACHE_HOME: appDirs.cache, QTWEBENGINE_DISABLE_SANDBOX: '1', QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
        },
      };
    });
    const chromium = await series('chromium', async () => {
      const port = await freePort();
      return {
        command: CHROMIUM, port, urlPrefix: pageUrl, env: { ...process.env, HOME: appDirs.home },
        args: [`--user-data-dir=${chromiumDir}`, `--remote-debugging-port=${port}`, '--no-sandbox', '--no-first-run',
          '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
          '--disable-sync', '--window-size=1200,800', `--app=${pageUrl}`],
      };
    });
    const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
    console.log(`runs: ${RUNS} warm (after ${WARM_UP_RUNS} discarded)`);
    console.log(`start to DOMContentLoaded, median: quorvane_desktop ${app.ms.toFixed(0)} ms, chromium ${chromium.ms.toFixed(0)} ms, ratio ${(app.ms / chromium.ms).toFixed(2)}`);
    console.log(`peak RSS of the process tree, median: quorvane_desktop ${mib(app.rss)}, chromium ${mib(chromium.rss)}, ratio ${(app.rss / chromium.rss).toFixed(2)}`);
    console.log(`peak RSS of the process tree, highest: quorvane_desktop ${mib(app.peakRss)}, chromium ${mib(chromium.peakRss)}`);
  } finally {
    server.close();
    await removeAppDirs(appDirs);
    await rm(chromiumDir, { recursive: true, force: true });
  }
}

await main();
