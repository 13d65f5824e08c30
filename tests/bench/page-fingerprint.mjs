// Fingerprint speed and memory of the page's sha256OfFile in Debian's Chromium,
// against sha256sum on the same file. Prints ratios; not a test.
//
//   node tests/bench/page-fingerprint.mjs [--size-mib 512] [--big-gib 5] [--dir /tmp]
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
  },
});
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const PAGE = `<!doctype html><meta charset="utf-8"><input type="file" id="f">
<script type="module">
import { sha256OfFile } from '/fingerprint.js';
window.timeFingerprint = async () => {
  const file = document.getElementById('f').files[0];
  // Longest gap between ticks of a 10 ms timer: how long the page stood still.
  let last = performance.now(); let longestStall = 0;
  const timer = setInterval(() => { const now = performance.now(); longestStall = Math.max(longestStall, now - last); last = now; }, 10);
  const start = performance.now();
  const hash = await sha256OfFile(file);
  const ms = performance.now() - start;
  clearInterval(timer);
  return { hash, ms, longestStall };
};
</script>`;

async function bundleFingerprint() {
  const result = await build({
    entryPoints: [join(repoRoot, 'frontend/src/services/fingerprint.js')],
    bundle: true, format: 'esm', write: false, target: 'chrome102',
  });
  return result.outputFiles[0].text;
}

function serve(script) {
  const server = createServer((req, res) => {
    const [type, body] = req.url === '/fingerprint.js' ? ['text/javascript', script] : ['text/html', PAGE];
    res.writeHead(200, { 'Content-Type': type });
    res.end(body);
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

function sha256sum(path) {
  const start = process.hrtime.bigint();
  const out = execFileSync('sha256sum', ['-b', path], { encoding: 'utf8' });
  return { hash: out.slice(0, 64), ms: Number(process.hrtime.bigint() - start) / 1e6 };
}

function freeGiB(dir) {
  const stats = statfsSync(dir);
  return (stats.bavail * stats.bsize) / 2 ** 30;
}

// Peak resident memory (VmHWM) of every Chromium renderer process, in MB.
function rendererPeaksMB() {
  const peaks = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmdline.includes('--type=renderer')) continue;
      const hwm = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (hwm) peaks.push(Number(hwm[1]) / 1024);
    } catch {
      // the process ended while being read
    }
  }
  return peaks;
}

async function fingerprintInPage(page, path) {
  await page.reload();
  await page.setInputFiles('#f', path);
  return page.evaluate(() => window.timeFingerprint());
}

async function main() {
  const sizeMiB = Number(options['size-mib']);
  const bigGiB = Number(options['big-gib']);
  const work = mkdtempSync(join(options.dir, 'qv-bench-'));
  const free = freeGiB(work);
  if (free < sizeMiB / 1024 + 2) throw new Error(`only ${free.toFixed(1)} GiB free in ${options.dir}`);

  const server = await serve(await bundleFingerprint());
  const profile = mkdtempSync(join(options.dir, 'qv-bench-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS,
  });
  try {
    const page = context.pages()[0] ?? await context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);

    const random = join(work, 'random.bin');
    spawnSync('sh', ['-c', `head -c ${sizeMiB * 1024 * 1024} /dev/urandom > '${random}'`]);
    sha256sum(random); // warm the page cache for both sides
    const reference = sha256sum(random);
    const inPage = await fingerprintInPage(page, random);
    const peak = Math.max(...rendererPeaksMB());
    console.log(`${sizeMiB} MiB random file`);
    console.log(`  sha256sum ${(reference.ms / 1000).toFixed(2)} s, page ${(inPage.ms / 1000).toFixed(2)} s, ratio ${(inPage.ms / reference.ms).toFixed(2)} (goal <= 1.5)`);
    console.log(`  same fingerprint: ${inPage.hash === reference.hash}`);
    console.log(`  renderer peak memory ${peak.toFixed(0)} MB (goal <= 600), longest page stall ${inPage.longestStall.toFixed(0)} ms`);
    rmSync(random);

    if (bigGiB > 0) {
      const sparse = join(work, 'sparse.bin');
      execFileSync('truncate', ['-s', `${bigGiB}G`, sparse]);
      const bigReference = sha256sum(sparse);
      const bigInPage = await fingerprintInPage(page, sparse);
      console.log(`${bigGiB} GiB sparse file`);
      console.log(`  sha256sum ${(bigReference.ms / 1000).toFixed(1)} s, page ${(bigInPage.ms / 1000).toFixed(1)} s, ratio ${(bigInPage.ms / bigReference.ms).toFixed(2)}`);
      console.log(`  completed with the same fingerprint: ${bigInPage.hash === bigReference.hash}`);
      console.log(`  renderer peak memory ${Math.max(...rendererPeaksMB()).toFixed(0)} MB, longest page stall ${bigInPage.longestStall.toFixed(0)} ms`);
    }
  } finally {
    await context.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
    rmSync(work, { recursive: true, force: true });
  }
}

await main();
