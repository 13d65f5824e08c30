// Fingerprint speed and memory of the page's sha256OfFile against sha256sum on
// the same file, in Debian's Chromium or in the real program's window. Prints
// ratios; not a test.
//
//   node tests/bench/page-fingerprint.mjs [--size-mib 512] [--big-gib 5] [--dir /tmp]
//   xvfb-run -a node tests/bench/page-fingerprint.mjs --app     (needs build/quorvane_desktop)
//
// Goals: time ratio <= 1.5, renderer peak memory <= 600 MB, a 5 GiB file completes.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, readdirSync, statfsSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { values: options } = parseArgs({
  options: {
    'size-mib': { type: 'string', default: '512' },
    'big-gib': { type: 'string', default: '5' },
    dir: { type: 'string', default: '/tmp' },
    app: { type: 'boolean', default: false },
    rounds: { type: 'string', default: '3' },
  },
});
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Installed into the page under test: a file input and a timed run of sha256OfFile.
const BENCH_ENTRY = `
import { sha256OfFile } from ${JSON.stringify(join(repoRoot, 'frontend/src/services/host/fingerprint.js'))};
const input = document.createElement('input');
input.type = 'file';
input.id = 'qv-bench-file';
document.body.appendChild(input);
window.qvBenchFingerprint = async () => {
  // Longest gap between ticks of a 10 ms timer: how long the page stood still.
  let last = performance.now();
  let longestStall = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    longestStall = Math.max(longestStall, now - last);
    last = now;
  }, 10);
  const start = performance.now();
  const hash = await sha256OfFile(input.files[0]);
  const ms = performance.now() - start;
  clearInterval(timer);
  return { hash, ms, longestStall };
};
`;

async function benchBundle() {
  const result = await build({
    stdin: { contents: BENCH_ENTRY, resolveDir: repoRoot, loader: 'js' },
    bundle: true, format: 'iife', write: false, target: 'chrome102',
  });
  return result.outputFiles[0].text;
}

const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// Wall time and CPU time of sha256sum (the CPU time read from the shell's children's times,
// so a busy shared machine can be told apart from a slow hash).
function sha256sum(path) {
  const start = process.hrtime.bigint();
  const out = execFileSync('sh', ['-c', 'sha256sum -b "$1"; cat /proc/$$/stat', 'sh', path], { encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  const [line, stat] = out.split('\n');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { hash: line.slice(0, 64), ms, cpuMs: (Number(fields[13]) + Number(fields[14])) * TICK_MS };
}

// CPU time (user + system) used so far by the processes, in ms.
function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // ended
    }
  }
  return ticks * TICK_MS;
}

function freeGiB(dir) {
  const stats = statfsSync(dir);
  return (stats.bavail * stats.bsize) / 2 ** 30;
}

function processTable() {
  const table = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      table.push({ pid: Number(pid), ppid, cmdline: readFileSync(`/proc/${pid}/cmdline`, 'utf8') });
    } catch {
      // the process ended while being read
    }
  }
  return table;
}

// Processes of the browser (or program) tree: the roots and all their descendants.
function treePids(isRoot) {
  const table = processTable();
  const inTree = new Set(table.filter(isRoot).map((p) => p.pid));
  for (let grew = true; grew;) {
    grew = false;
    for (const p of table) {
      if (!inTree.has(p.pid) && inTree.has(p.ppid)) {
        inTree.add(p.pid);
        grew = true;
      }
    }
  }
  return table.filter((p) => inTree.has(p.pid));
}

// Qt WebEngine's renderers keep the command line of the zygote they were forked from.
function rendererPids(isRoot) {
  const tree = treePids(isRoot);
  const zygotes = new Set(tree.filter((p) => p.cmdline.includes('--type=zygote')).map((p) => p.pid));
  return tree.filter((p) => p.cmdline.includes('--type=renderer') || (zygotes.has(p.pid) && zygotes.has(p.ppid)))
    .map((p) => p.pid);
}
const allPids = (isRoot) => treePids(isRoot).map((p) => p.pid);

// Peak resident memory since the last reset (VmHWM), in MB; resetting writes 5 to clear_refs.
function resetPeaks(pids) {
  for (const pid of pids) spawnSync('sh', ['-c', `echo 5 > /proc/${pid}/clear_refs`]);
}
function peakMB(pids) {
  let peak = 0;
  for (const pid of pids) {
    const hwm = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    if (hwm) peak = Math.max(peak, Number(hwm[1]) / 1024);
  }
  return peak;
}

// By path over DevTools: Playwright copies files into a browser it did not start itself
// (the program's window), which fails above 50 MB.
async function giveFile(page, path) {
  const session = await page.context().newCDPSession(page);
  const { root } = await session.send('DOM.getDocument');
  const { nodeId } = await session.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#qv-bench-file' });
  await session.send('DOM.setFileInputFiles', { nodeId, files: [path] });
  await session.detach();
}

// The page's CPU time counts every process of the browser (or program): the file is read in
// the browser process and hashed in the renderer.
async function fingerprintInPage(target, path) {
  const pids = target.renderers();
  const everything = target.processes();
  resetPeaks(pids);
  await giveFile(target.page, path);
  const cpuBefore = cpuMs(everything);
  const rendererCpuBefore = cpuMs(pids);
  const result = await target.page.evaluate(() => window.qvBenchFingerprint());
  return {
    ...result,
    peakMB: peakMB(pids),
    cpuMs: cpuMs(everything) - cpuBefore,
    rendererCpuMs: cpuMs(pids) - rendererCpuBefore,
  };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function openChromium(work) {
  const profile = join(work, 'profile');
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><meta charset="utf-8"><title>bench</title><body></body>');
  });
  await new Promise((done) => { server.listen(0, '127.0.0.1', done); });
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS,
  });
  const isBrowser = (p) => p.cmdline.includes(profile) && !p.cmdline.includes('--type=');
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  return {
    name: "Debian's Chromium",
    page,
    renderers: () => rendererPids(isBrowser),
    processes: () => allPids(isBrowser),
    close: async () => { await context.close(); server.close(); },
  };
}

async function openApp() {
  const { launchApp } = await import('../e2e/harness.js');
  const app = await launchApp();
  return {
    name: 'the real program window (Qt WebEngine)',
    page: app.page,
    renderers: () => rendererPids((p) => p.pid === app.proc.pid),
    processes: () => allPids((p) => p.pid === app.proc.pid),
    close: () => app.close(),
  };
}

async function main() {
  const sizeMiB = Number(options['size-mib']);
  const bigGiB = Number(options['big-gib']);
  const rounds = Number(options.rounds);
  const work = mkdtempSync(join(options.dir, 'qv-bench-'));
  const free = freeGiB(work);
  if (free < sizeMiB / 1024 + 2) throw new Error(`only ${free.toFixed(1)} GiB free in ${options.dir}`);

  const target = options.app ? await openApp() : await openChromium(work);
  try {
    await target.page.addScriptTag({ content: await benchBundle() });
    console.log(`sha256OfFile in ${target.name}`);

    const random = join(work, 'random.bin');
    spawnSync('sh', ['-c', `head -c ${sizeMiB * 1024 * 1024} /dev/urandom > '${random}'`]);
    sha256sum(random); // warm the page cache for both sides
    const runs = [];
    for (let round = 0; round < rounds; round += 1) {
      const reference = sha256sum(random);
      const inPage = await fingerprintInPage(target, random);
      runs.push({ reference, inPage, ratio: inPage.ms / reference.ms, cpuRatio: inPage.cpuMs / reference.cpuMs });
      console.log(`  ${sizeMiB} MiB round ${round + 1}: sha256sum ${(reference.ms / 1000).toFixed(2)} s (CPU ${(reference.cpuMs / 1000).toFixed(2)} s), page ${(inPage.ms / 1000).toFixed(2)} s (CPU ${(inPage.cpuMs / 1000).toFixed(2)} s, renderer ${(inPage.rendererCpuMs / 1000).toFixed(2)} s), ratio ${(inPage.ms / reference.ms).toFixed(2)}, renderer peak ${inPage.peakMB.toFixed(0)} MB, longest stall ${inPage.longestStall.toFixed(0)} ms, same fingerprint ${inPage.hash === reference.hash}`);
    }
    console.log(`${sizeMiB} MiB random file: median ratio ${median(runs.map((r) => r.ratio)).toFixed(2)} (goal <= 1.5), median CPU-time ratio ${median(runs.map((r) => r.cpuRatio)).toFixed(2)}, renderer peak ${Math.max(...runs.map((r) => r.inPage.peakMB)).toFixed(0)} MB (goal <= 600), same fingerprint every round: ${runs.every((r) => r.inPage.hash === r.reference.hash)}`);
    rmSync(random);

    if (bigGiB > 0) {
      const sparse = join(work, 'sparse.bin');
      execFileSync('truncate', ['-s', `${bigGiB}G`, sparse]);
      const reference = sha256sum(sparse);
      const inPage = await fingerprintInPage(target, sparse);
      console.log(`${bigGiB} GiB sparse file: sha256sum ${(reference.ms / 1000).toFixed(1)} s, page ${(inPage.ms / 1000).toFixed(1)} s, ratio ${(inPage.ms / reference.ms).toFixed(2)}, renderer peak ${inPage.peakMB.toFixed(0)} MB, longest stall ${inPage.longestStall.toFixed(0)} ms, completed with the same fingerprint: ${inPage.hash === reference.hash}`);
    }
  } finally {
    await target.close();
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
