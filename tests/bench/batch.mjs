// A practice's whole batch in the real program's window: a folder of documents chosen through the
// folder dialog (the test program answers it) is notarized, and its proofs land beside the
// documents. Prints figures measured in one run, against references measured in the same run:
//   on loopback:      ms a document (goal <= 10), and the ratio to the same submissions sent
//                     straight from Node one at a time (the service's own cost); longest
//                     main-thread task (goal <= 50 ms);
//                     renderer and host memory growth; every proof read by Debian's
//                     python3-opentimestamps and checked against its document (goal: all); the
//                     page's calls to the host from the folder's choice to the run's end, by command;
//   100 ms away:      the stand-in behind a proxy that holds every request and every answer 50 ms;
//                     round trips a document = ms a document / the proxy's measured round trip
//                     (goal <= 0.3), calendar requests a chunk (goal <= 2);
//   the second day:   on loopback, the notarized folder with a few new documents, run again:
//                     credits paid (goal: the new ones), files written beside the documents
//                     notarized the day before (goal: none), the run's time against the intake
//                     of the same folder alone (goal <= 2);
//   killed at half:   on loopback, a fresh folder whose run is killed (SIGKILL of the program's
//                     process group) once half its documents are accepted, the program started
//                     again on its user folders, the interrupted run completed from its notice,
//                     then the folder run again: proofs beside the documents read by Debian's
//                     python3-opentimestamps (goal: all), credits spent (goal <= the documents +
//                     the submissions under way at the kill), numbered or moved-aside files (goal: none);
//   through the file input: documents dropped without paths, proofs in Downloads; every proof a
//                     notice calls saved is there.
//   --tokens:         at loopback and 100 ms away, the folder notarized twice in one window, without
//                     and then with "Marca temporale RFC 3161": the cost a token adds to a document
//                     (goal <= 1 round trip), the tokens saved beside the documents; the stand-in's
//                     authority is the one the build trusts.
// Usage: QTWEBENGINE_DISABLE_SANDBOX=1 scripts/keyring-session.sh xvfb-run -a node tests/bench/batch.mjs [document count, default 1000] [--tokens]
//        (needs build/quorvane_desktop_test, built for the stand-in's port QV_DEV_PORT)
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { mkdtemp, readdir, rm, stat, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { startDevService } from '../../dev-service/server.js';
import {
  APP_SERVICE_PORT, authorityDatabase, buyCredits, createAppDirs, dropFiles, launchApp, logIn, notices, registerAccount, removeAppDirs,
  savedProofCount, startAppService, startRun, watchNotices,
} from '../e2e/harness.js';
import { runQuestion } from '../page/batch-fixtures.js';

const COUNT = Number(process.argv.slice(2).find((arg) => !arg.startsWith('--')) || 1000);
const TOKENS = process.argv.includes('--tokens');
const DROPPED = Math.min(COUNT, 200);
const SECOND_DAY_NEW = 10;
const PROXY_DELAY_MS = 50;
const CHUNK_DOCUMENTS = 64;
// The page's submissions under way at once (notarize/submissions.js): what a kill may leave paid.
const IN_FLIGHT = 8;
const PASSWORD = 'segreta-bench-123';
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function makeFolder(count) {
  const root = await mkdtemp(path.join(tmpdir(), 'qv-batch-bench-'));
  for (let i = 0; i < count; i += 1) {
    await writeFile(path.join(root, `atto-${String(i).padStart(5, '0')}.pdf`), randomBytes(2048 + (i % 4096)));
  }
  return root;
}

/**
 * A proxy on the programs' service port that forwards to the stand-in, holding each request and
 * each answer `delayMs`: the service and the calendars as far away as a practice's line puts them.
 */
function startDelayProxy(port, target, delayMs) {
  const agent = new http.Agent({ keepAlive: true });
  const server = http.createServer((request, response) => {
    const body = [];
    request.on('data', (piece) => body.push(piece));
    request.on('end', async () => {
      await sleep(delayMs);
      const forward = http.request(`${target}${request.url}`, { method: request.method, headers: request.headers, agent }, (answer) => {
        const answerBody = [];
        answer.on('data', (piece) => answerBody.push(piece));
        answer.on('end', async () => {
          await sleep(delayMs);
          response.writeHead(answer.statusCode, answer.headers);
          response.end(Buffer.concat(answerBody));
        });
      });
      forward.on('error', () => { response.writeHead(502); response.end(); });
      forward.end(Buffer.concat(body));
    });
  });
  return new Promise((resolve) => { server.listen(port, '127.0.0.1', () => resolve(server)); });
}

/** The median time of a request through the service address the program uses: the reference round trip. */
async function roundTripMs(serviceUrl) {
  const times = [];
  for (let i = 0; i < 21; i += 1) {
    const started = performance.now();
    await (await fetch(`${serviceUrl}/api/v1/credit-packages`)).arrayBuffer();
    times.push(performance.now() - started);
  }
  return median(times);
}

/** ms a document the service itself takes: the same submissions sent one at a time from Node. */
async function serviceMsPerDocument(serviceUrl, count) {
  const token = await registerAccount(serviceUrl, { email: `bench-ref-${randomUUID()}@example.it`, password: PASSWORD });
  await buyCredits(serviceUrl, token, count);
  const started = performance.now();
  for (let i = 0; i < count; i += 1) {
    const answer = await fetch(`${serviceUrl}/api/v1/notarize-hash`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ hash: sha256(`riferimento ${i}`), filename: `rif-${i}.pdf`, method: 'OTS', client_code: '', notarize: true }),
    });
    await answer.arrayBuffer();
  }
  return (performance.now() - started) / count;
}

// Runs in the page: long tasks from now on, and the page's requests to the calendars (the
// stand-in's own log keeps only its last few hundred requests).
function observeRun() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask' });
  // A chunk asks each calendar in turn for the same root: one distinct body a chunk.
  window.__calendarRequests = 0;
  window.__chunkRoots = new Set();
  const send = window.fetch;
  window.fetch = (address, init) => {
    if (String(address).includes('/calendar/') && init?.method === 'POST') {
      window.__calendarRequests += 1;
      window.__chunkRoots.add(Array.from(init.body).join());
    }
    return send(address, init);
  };
}

// Runs in the page after the run: a task of 80 ms of the page's own must be seen, or the
// long-task figure means nothing. (What the test driver evaluates is no task of the page's.)
async function longTasksAreSeen() {
  const seen = window.__longTasks.length;
  setTimeout(() => {
    const until = performance.now() + 80;
    while (performance.now() < until) { /* the main thread held on purpose */ }
  }, 0);
  await new Promise((resolve) => { setTimeout(resolve, 300); });
  return window.__longTasks.length > seen;
}

const residentMiB = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

/** The web engine's renderer process below the program (the page's own process). */
function rendererPid(hostPid) {
  const below = (pid) => readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  const queue = below(hostPid);
  while (queue.length > 0) {
    const pid = queue.shift();
    if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) return pid;
    queue.push(...below(pid));
  }
  throw new Error('no renderer process below the program');
}

/** Every proof in the folder read by Debian's python3-opentimestamps, checked against its document. */
function pythonChecksFolder(folder) {
  const script = `
import hashlib, os, sys
from opentimestamps.core.timestamp import DetachedTimestampFile
from opentimestamps.core.serialize import BytesDeserializationContext
folder = sys.argv[1]; good = bad = 0
for name in os.listdir(folder):
    if not name.endswith('.ots'): continue
    with open(os.path.join(folder, name), 'rb') as f:
        proof = DetachedTimestampFile.deserialize(BytesDeserializationContext(f.read()))
    with open(os.path.join(folder, name[:-4]), 'rb') as f:
        digest = hashlib.sha256(f.read()).digest()
    ok = proof.file_digest == digest and any(True for _ in proof.timestamp.all_attestations())
    good += ok; bad += not ok
print(good, bad)`;
  const [good, bad] = execFileSync('/usr/bin/python3', ['-c', script, folder], { encoding: 'utf8' }).trim().split(' ').map(Number);
  return { good, bad };
}

async function signedInApp(serviceUrl, env) {
  const account = { email: `bench-${randomUUID()}@example.it`, password: PASSWORD };
  const token = await registerAccount(serviceUrl, account);
  await buyCredits(serviceUrl, token, TOKENS ? 2 * COUNT : COUNT + SECOND_DAY_NEW + DROPPED);
  const app = await launchApp({ testHooks: true, env });
  await logIn(app.page, account);
  return { app, token, account };
}

/** Chooses the folder, starts the batch, waits for the run and every proof: the run's figures. */
async function runFolderBatch(app, folder, { tokens = false, renew = false, count = COUNT } = {}) {
  const { page } = app;
  if (tokens) await page.check('#tsa-choice-input');
  // The same folder a second time in one window: its documents notarized already would not be sent.
  if (renew) await page.check('#renew-known-input');
  await page.evaluate(countBridgeCalls);
  await page.click('#select-folder-btn');
  await page.waitForFunction((n) => window.app.batchQueue.length === n
    && window.app.batchQueue.every((item) => item.status === 'ready'), count, { timeout: 600000, polling: 250 });
  await page.evaluate(observeRun);
  const renderer = rendererPid(app.proc.pid);
  const memoryBefore = { host: residentMiB(app.proc.pid), renderer: residentMiB(renderer) };
  const peak = { ...memoryBefore };
  const sampler = setInterval(() => {
    peak.host = Math.max(peak.host, residentMiB(app.proc.pid));
    peak.renderer = Math.max(peak.renderer, residentMiB(renderer));
  }, 100);
  const started = performance.now();
  await startRun(page);
  await page.waitForFunction(() => window.app._batchRun === null, null, { timeout: 3600000, polling: 100 });
  const seconds = (performance.now() - started) / 1000;
  clearInterval(sampler);
  const seen = await page.evaluate(() => ({
    accepted: window.app.batchQueue.filter((item) => item.status === 'pending_anchor').length,
    longest: Math.max(0, ...window.__longTasks.map((t) => t.duration)),
    longTasks: window.__longTasks.length,
    calendarRequests: window.__calendarRequests,
    chunks: window.__chunkRoots.size,
    bridgeCalls: { ...window.__bridgeCalls },
  }));
  if (!await page.evaluate(longTasksAreSeen)) throw new Error('the page reports no long task: its longest task cannot be measured');
  const written = await readdir(folder);
  const proofs = written.filter((name) => name.endsWith('.ots') && !name.endsWith('.tsr.ots')).length;
  const tokensSaved = written.filter((name) => name.endsWith('.tsr')).length;
  await page.evaluate(() => window.app.clearBatchQueue());
  if (renew) await page.uncheck('#renew-known-input');
  return {
    ...seen, seconds, proofs, tokensSaved,
    growth: { host: peak.host - memoryBefore.host, renderer: peak.renderer - memoryBefore.renderer },
  };
}

// Runs in the page: its calls to the host, by command, heard as the bridge's own events carry them.
function countBridgeCalls() {
  const calls = {};
  window.__bridgeCalls = calls;
  document.addEventListener('qv-host-call', (event) => {
    const [, command] = JSON.parse(event.detail);
    calls[command] = (calls[command] ?? 0) + 1;
  });
}

function report(label, figures, referenceMs, roundTrip) {
  const perDocument = (figures.seconds * 1000) / COUNT;
  console.log(`${label}: ${figures.accepted}/${COUNT} notarized, ${figures.proofs} proofs beside the documents, ${figures.seconds.toFixed(1)} s`);
  console.log(`  ${perDocument.toFixed(1)} ms a document (goal <= ${roundTrip ? 30 : 10}); ratio to the service's own ${referenceMs.toFixed(1)} ms a document: ${(perDocument / referenceMs).toFixed(2)}`);
  if (roundTrip) console.log(`  round trips a document: ${(perDocument / roundTrip).toFixed(2)} (measured round trip ${roundTrip.toFixed(0)} ms; goal <= 0.3)`);
  console.log(`  calendar requests: ${figures.calendarRequests} for ${figures.chunks} chunks (of at most ${CHUNK_DOCUMENTS} documents or 2 s), ${(figures.calendarRequests / figures.chunks).toFixed(2)} a chunk (goal <= 2)`);
  console.log(`  longest main-thread task: ${figures.longest.toFixed(0)} ms over ${figures.longTasks} long tasks (goal <= 50)`);
  console.log(`  memory growth: renderer ${figures.growth.renderer.toFixed(1)} MiB, host ${figures.growth.host.toFixed(1)} MiB`);
  const calls = Object.entries(figures.bridgeCalls);
  const total = calls.reduce((sum, [, n]) => sum + n, 0);
  console.log(`  bridge calls from the choice to the proofs beside: ${total}, ${(total / COUNT).toFixed(2)} a document (${calls.map(([command, n]) => `${command} ${n}`).join(', ')})`);
}

// Runs in the page: when the start button is pressed, the run's question is shown and answered,
// and the run ends, in the page's own clock (the driver's round trips would count otherwise).
function markRunMoments() {
  const moments = {};
  window.__runMoments = moments;
  const mark = (name) => () => { moments[name] = performance.now(); };
  document.getElementById('start-batch-btn').addEventListener('click', mark('start'), { capture: true, once: true });
  document.getElementById('run-confirm-all').addEventListener('click', mark('answered'), { capture: true, once: true });
  const dialog = document.getElementById('run-confirm-dialog');
  new MutationObserver((_, observer) => {
    if (!dialog.open) return;
    moments.asked = performance.now();
    observer.disconnect();
  }).observe(dialog, { attributes: true });
  const ended = () => {
    if (moments.answered !== undefined && window.app._batchRun === null) moments.end = performance.now();
    else setTimeout(ended, 5);
  };
  ended();
}

// The run's time without the user's: from the press to the question, and from the answer to the end.
function machineSecondsOfRun() {
  const { start, asked, answered, end } = window.__runMoments;
  return ((asked - start) + (end - answered)) / 1000;
}

/** Size and time of every file in the folder, by name: what a run wrote there shows against it. */
async function folderState(folder) {
  const names = await readdir(folder);
  return new Map(await Promise.all(names.map(async (name) => {
    const { size, mtimeMs } = await stat(path.join(folder, name));
    return [name, `${size}:${mtimeMs}`];
  })));
}

/**
 * The second day: the notarized folder with a few new documents, run again. Only the new ones are
 * paid, and nothing is written beside the documents notarized the day before.
 */
async function secondDay(app, token, serviceUrl, folder) {
  const credits = async () => (await (await fetch(`${serviceUrl}/api/v1/user/credits`, { headers: { Authorization: `Bearer ${token}` } })).json()).credits;
  for (let i = 0; i < SECOND_DAY_NEW; i += 1) await writeFile(path.join(folder, `nuovo-${i}.pdf`), randomBytes(4096));
  const before = await folderState(folder);
  const creditsBefore = await credits();
  const { page } = app;
  const intakeStarted = performance.now();
  await page.click('#select-folder-btn');
  await page.waitForFunction((n) => window.app.batchQueue.length === n
    && window.app.batchQueue.every((item) => item.status === 'ready'), COUNT + SECOND_DAY_NEW, { timeout: 600000, polling: 50 });
  const intakeSeconds = (performance.now() - intakeStarted) / 1000;
  await page.evaluate(markRunMoments);
  await startRun(page);
  await page.waitForFunction(() => window.__runMoments.end !== undefined, null, { timeout: 3600000, polling: 50 });
  const seconds = await page.evaluate(machineSecondsOfRun);
  const known = await page.evaluate(() => window.app.batchQueue.filter((item) => item.status === 'known').length);
  await page.evaluate(() => window.app.clearBatchQueue());
  const after = await folderState(folder);
  const oldDocuments = [...before.keys()].filter((name) => !name.startsWith('nuovo-') && !/\.(ots|tsr)$/.test(name));
  const touched = [...after].filter(([name, state]) => oldDocuments.some((document) => name.startsWith(`${document}.`)) && before.get(name) !== state);
  const newProofs = [...after.keys()].filter((name) => name.startsWith('nuovo-') && name.endsWith('.ots')).length;
  console.log(`second day: ${COUNT} notarized documents and ${SECOND_DAY_NEW} new ones, intake ${intakeSeconds.toFixed(2)} s, run ${seconds.toFixed(2)} s (the question's answer left out); ${known} known, not sent`);
  console.log(`  intake and run against the intake alone: ${((intakeSeconds + seconds) / intakeSeconds).toFixed(2)} (goal <= 2)`);
  console.log(`  credits paid: ${creditsBefore - await credits()} (goal: ${SECOND_DAY_NEW}); proofs of the new ones: ${newProofs} (goal: ${SECOND_DAY_NEW}); files written beside the ${COUNT} of the day before: ${touched.length} (goal: 0)`);
  // The folder as it was for the runs that follow.
  for (const name of [...after.keys()].filter((n) => n.startsWith('nuovo-'))) await rm(path.join(folder, name));
}

async function removeProofs(folder) {
  for (const name of (await readdir(folder)).filter((n) => /\.(ots|tsr)$/.test(n))) await rm(path.join(folder, name));
}

/** The same folder without and with tokens in one window: what a token adds to a document. */
async function withAndWithoutTokens(label, app, folder, roundTrip) {
  const without = await runFolderBatch(app, folder);
  await removeProofs(folder);
  const withTokens = await runFolderBatch(app, folder, { tokens: true, renew: true });
  const perDocument = (figures) => (figures.seconds * 1000) / COUNT;
  const extra = perDocument(withTokens) - perDocument(without);
  console.log(`${label}: without tokens ${perDocument(without).toFixed(1)} ms a document (${without.accepted}/${COUNT} notarized, ${without.proofs} proofs); with tokens ${perDocument(withTokens).toFixed(1)} ms (${withTokens.accepted}/${COUNT} notarized, ${withTokens.proofs} proofs, ${withTokens.tokensSaved} tokens beside the documents)`);
  console.log(`  a token adds ${extra.toFixed(1)} ms a document${roundTrip ? `: ${(extra / roundTrip).toFixed(2)} round trips (measured round trip ${roundTrip.toFixed(0)} ms; goal <= 1)` : ''}; calendar requests with tokens: ${withTokens.calendarRequests} for ${withTokens.chunks} chunks`);
}

// Stand-ins whose authority the build trusts keep a database in that authority's folder.
const databases = [];
async function standInDatabase() {
  if (!TOKENS) return ':memory:';
  databases.push(await authorityDatabase('bench'));
  return databases.at(-1);
}

async function loopback(folder) {
  const service = await startAppService({ db: await standInDatabase() });
  let app = null;
  try {
    const referenceMs = await serviceMsPerDocument(service.url, COUNT);
    let token;
    let account;
    ({ app, token, account } = await signedInApp(service.url, { QV_TEST_PICK_FOLDER: folder }));
    if (TOKENS) {
      await withAndWithoutTokens('loopback', app, folder, null);
      return;
    }
    const figures = await runFolderBatch(app, folder);
    report('loopback', figures, referenceMs, null);
    const checked = pythonChecksFolder(folder);
    console.log(`  python3-opentimestamps: ${checked.good} proofs commit to their documents, ${checked.bad} do not (goal: ${COUNT}, 0)`);
    await secondDay(app, token, service.url, folder);
    await droppedBatch(app);
    await app.close();
    app = null;
    await killedAtHalf(service.url, { account, token });
  } finally {
    await app?.close();
    await service.close();
  }
}

/** Documents dropped without paths: their proofs go to Downloads; every one called saved must be there. */
async function droppedBatch(app) {
  const { page } = app;
  const documents = Array.from({ length: DROPPED }, (_, i) => ({ name: `lasciato ${i}.pdf`, content: `documento lasciato ${i}` }));
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((toast) => toast.remove()));
  await watchNotices(page);
  await dropFiles(page, '#dropzone', documents);
  await page.waitForFunction((n) => document.getElementById('start-batch-btn').textContent
    === `Avvia Notarizzazione Batch (${n} file pronti)`, DROPPED, { timeout: 120000 });
  await startRun(page);
  await page.waitForFunction(() => window.app._batchRun === null, null, { timeout: 600000, polling: 100 });
  const landed = (await readdir(app.dirs.downloads)).filter((name) => name.endsWith('.ots')).length;
  const shown = (await notices(page)).map(({ text }) => text);
  const called = savedProofCount(shown, documents.map(({ name }) => `${name}.ots`), 'nella cartella dei download');
  console.log(`file input: ${DROPPED} documents dropped, ${called} notices said saved, ${landed} proofs in Downloads (goal: the same)`);
}

/** Evidence names a run must never leave: numbered sets, files moved aside, temp files of ours. */
const strayNames = (names) => names.filter((name) => / \(\d+\)\./.test(name) || name.endsWith('.non-valida') || name.includes('.qv-tmp-'));

async function launchSignedIn(dirs, account, folder) {
  const app = await launchApp({ testHooks: true, dirs, env: { QV_TEST_PICK_FOLDER: folder } });
  await logIn(app.page, account, { unlessRestored: true });
  return app;
}

/**
 * A run killed once half its documents are accepted, the program started again on the same user
 * folders (its journal), the interrupted run completed from its notice, then the folder run again.
 * The account is the one signed in before: the keyring of this run keeps its session.
 */
async function killedAtHalf(serviceUrl, { account, token }) {
  const folder = await makeFolder(COUNT);
  const dirs = await createAppDirs();
  await buyCredits(serviceUrl, token, COUNT + IN_FLIGHT);
  const credits = async () => (await (await fetch(`${serviceUrl}/api/v1/user/credits`, { headers: { Authorization: `Bearer ${token}` } })).json()).credits;
  const creditsBefore = await credits();
  let app = null;
  try {
    app = await launchSignedIn(dirs, account, folder);
    await app.page.click('#select-folder-btn');
    await app.page.waitForFunction((n) => window.app.batchQueue.length === n
      && window.app.batchQueue.every((item) => item.status === 'ready'), COUNT, { timeout: 600000, polling: 250 });
    await startRun(app.page);
    await app.page.waitForFunction((half) => window.app.batchQueue.filter((item) => item.status === 'pending_anchor').length >= half,
      COUNT / 2, { timeout: 600000, polling: 10 });
    process.kill(-app.proc.pid, 'SIGKILL');
    await app.close();
    app = null;
    const proofsAtKill = (await readdir(folder)).filter((name) => name.endsWith('.ots')).length;

    app = await launchSignedIn(dirs, account, folder);
    const notice = app.page.locator('#recovery-notices .recovery-notice .result-line').first();
    await notice.waitFor({ timeout: 60000 });
    const offered = await notice.textContent();
    const recoveryStarted = performance.now();
    await app.page.click('#recovery-notices button:text-is("Completa ora")');
    await app.page.waitForFunction(() => document.querySelector('#recovery-notices .recovery-notice .result-line')
      ?.textContent.startsWith('Notarizzazione del '), null, { timeout: 600000, polling: 100 });
    const recoverySeconds = (performance.now() - recoveryStarted) / 1000;
    const completed = await notice.textContent();

    await app.page.click('#select-folder-btn');
    await app.page.waitForFunction((n) => window.app.batchQueue.length === n
      && window.app.batchQueue.every((item) => item.status === 'ready'), COUNT, { timeout: 600000, polling: 250 });
    await app.page.click('#start-batch-btn');
    const asked = await Promise.race([
      runQuestion(app.page),
      app.page.waitForFunction(() => window.app._batchRun === null, null, { timeout: 600000 }).then(() => null),
    ]);
    if (asked) await app.page.click('#run-confirm-all');
    await app.page.waitForFunction(() => window.app._batchRun === null, null, { timeout: 3600000, polling: 100 });

    const names = await readdir(folder);
    const checked = pythonChecksFolder(folder);
    const spent = creditsBefore - await credits();
    console.log(`killed at half: ${COUNT} documents, ${proofsAtKill} proofs beside them at the kill`);
    console.log(`  at the next start: "${offered}"; "Completa ora" in ${recoverySeconds.toFixed(1)} s: "${completed}"`);
    console.log(`  the folder run again: ${asked ? `asked "${asked.text}"` : 'nothing to pay, nothing asked'}`);
    console.log(`  python3-opentimestamps: ${checked.good} proofs commit to their documents, ${checked.bad} do not (goal: ${COUNT}, 0)`);
    console.log(`  credits spent: ${spent} (goal <= ${COUNT} + ${IN_FLIGHT} under way); numbered, moved-aside or temp files: ${strayNames(names).length} (goal: 0)`);
  } finally {
    await app?.close();
    await removeAppDirs(dirs);
    await rm(folder, { recursive: true, force: true });
  }
}

async function networkAway(folder) {
  const stand = await startDevService({ port: 0, db: await standInDatabase() });
  const proxy = await startDelayProxy(APP_SERVICE_PORT, stand.url, PROXY_DELAY_MS);
  const serviceUrl = `http://127.0.0.1:${APP_SERVICE_PORT}`;
  let app = null;
  try {
    const roundTrip = await roundTripMs(serviceUrl);
    const referenceMs = await serviceMsPerDocument(serviceUrl, Math.min(COUNT, 100));
    ({ app } = await signedInApp(serviceUrl, { QV_TEST_PICK_FOLDER: folder }));
    await removeProofs(folder);
    if (TOKENS) {
      await withAndWithoutTokens(`${2 * PROXY_DELAY_MS} ms away`, app, folder, roundTrip);
      return;
    }
    const figures = await runFolderBatch(app, folder);
    report(`${2 * PROXY_DELAY_MS} ms away`, figures, referenceMs, roundTrip);
  } finally {
    await app?.close();
    proxy.close();
    await stand.close();
  }
}

const folder = await makeFolder(COUNT);
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`documents: ${COUNT}; load average at start: ${load()}`);
try {
  await loopback(folder);
  await networkAway(folder);
} finally {
  await rm(folder, { recursive: true, force: true });
  for (const database of databases) await rm(database, { force: true });
}
console.log(`load average at end: ${load()}`);
