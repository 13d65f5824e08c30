// A short demonstration of the program's main job in its real window, against the local stand-in:
// a new demo account signs in, the folder of two documents made on the spot is notarized with
// "Marca temporale RFC 3161" ticked, so each document gets its proof, its time-stamp token and the
// token's proof beside it; then the archive is opened, and the verify screen is given the PDF with
// its proof and its token and saves their verification report. Each step is saved as a
// screenshot; each proof is checked with Debian's python3-opentimestamps before it is reported.
// Needs an X display and a Secret Service session (run-app.sh gives it both) and the stand-in
// running on QV_DEV_PORT.
// Usage: node scripts/demo.mjs [OUTPUT_FOLDER]   (default out/)
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, rm } from 'node:fs/promises';
import path from 'node:path';

import { APP_SERVICE_URL, REPO_ROOT, createAppDirs, launchApp, removeAppDirs } from './lib/app-driver.js';
import { createDemoAccount } from './lib/demo-account.js';
import { writeSampleDocuments } from './lib/sample-documents.js';

const STEP_TIMEOUT_MS = 60000;
// The proofs' state on the notarize screen once the stand-in has taken them.
const PROOF_STARTED = '🟡 OTS Avviato (In attesa Ancoraggio)';
// Each document's evidence files, as the program names them beside it.
const EVIDENCE_KINDS = ['.ots', '.tsr', '.tsr.ots'];

const output = path.resolve(process.argv[2] ?? path.join(REPO_ROOT, 'out'));
const folders = {
  documents: path.join(output, 'documents'),
  screenshots: path.join(output, 'screenshots'),
};
// The report goes into the program's downloads folder, which is the output folder here.
const reportOf = (document) => path.join(output, `${document.name} - rapporto di verifica.pdf`);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitForFiles(files, what) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (!files.every((file) => existsSync(file))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

/** Every step of the demonstration, in the order a user would take them. */
async function showMainJob(page, account, documents, shot) {
  await page.evaluate(() => window.app.api.ready);
  await page.fill('#login-email', account.email);
  await page.fill('#login-password', account.password);
  await shot('01-accesso.png', 'sign-in with the demo account');
  await page.click('#login-form button[type="submit"]');
  await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
  // The stand-in's authority is the build's default: the run may ask for time-stamps.
  await page.waitForSelector('#tsa-choice-input', { state: 'visible', timeout: STEP_TIMEOUT_MS });
  await page.check('#tsa-choice-input');
  await shot('02-notarizza.png', 'notarize screen, "Marca temporale RFC 3161" ticked');

  // "Sfoglia Cartella Intera" opens the system's folder dialog; the program answers it with the documents' folder.
  await page.click('#select-folder-btn');
  await page.waitForFunction((count) => document.getElementById('start-batch-btn').textContent
    === `Avvia Notarizzazione Batch (${count} file pronti)`, documents.length, { timeout: STEP_TIMEOUT_MS });
  const showQueue = () => page.evaluate(() => document.getElementById('batch-queue-body').scrollIntoView({ block: 'end' }));
  await showQueue();
  await shot('03-coda.png', 'documents fingerprinted on this machine, ready');

  await page.click('#start-batch-btn');
  await page.click('#run-confirm-all');
  await page.waitForFunction(({ count, started }) => Array.from(document.querySelectorAll('#batch-queue-body .status-badge'))
    .filter((badge) => badge.textContent === started).length === count,
  { count: documents.length, started: PROOF_STARTED }, { timeout: STEP_TIMEOUT_MS });
  await waitForFiles(documents.flatMap((d) => EVIDENCE_KINDS.map((kind) => `${d.path}${kind}`)), 'the evidence beside the documents');
  await showQueue();
  await shot('04-notarizzati.png', 'documents notarized, proofs and time-stamp tokens saved beside them');

  await page.click('.nav-item[data-tab="archive"]');
  await page.waitForFunction((names) => {
    const text = document.getElementById('archive-table-body').textContent;
    return names.every((name) => text.includes(name));
  }, documents.map((d) => d.name), { timeout: STEP_TIMEOUT_MS });
  await shot('05-archivio.png', 'archive (register) with the new records');

  // The file dialog answers with the PDF, its proof and its token.
  await page.click('.nav-item[data-tab="verify"]');
  await page.click('#verify-dropzone');
  await page.waitForSelector('#verify-result-card .report-button', { timeout: STEP_TIMEOUT_MS });
  await shot('06-verifica.png', `verify screen: ${documents[0].name} with its proof and its token`);
  await page.click('#verify-result-card .report-button');
  await waitForFiles([reportOf(documents[0])], 'the verification report');
}

/** Each document with its proof, and its token with the token's proof. */
function checkProofs(documents) {
  const pairs = documents.flatMap((d) => [d.path, `${d.path}.ots`, `${d.path}.tsr`, `${d.path}.tsr.ots`]);
  // Throws (with the checker's lines on stdout) when a proof does not hold.
  return execFileSync('/usr/bin/python3', [path.join(REPO_ROOT, 'scripts/check-proof.py'), ...pairs], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
  });
}

async function main() {
  for (const folder of Object.values(folders)) {
    await rm(folder, { recursive: true, force: true });
    await mkdir(folder, { recursive: true });
  }
  const account = await createDemoAccount(APP_SERVICE_URL);
  const documents = await writeSampleDocuments(folders.documents);
  // A report of an earlier run would have this one's saved under a numbered name.
  await rm(reportOf(documents[0]), { force: true });
  console.log(`demo account at the local stand-in: ${account.email} (password ${account.password})`);

  const dirs = await createAppDirs({ downloads: output });
  // The program variant that answers the system's dialogs from QV_TEST_PICK_FOLDER and
  // QV_TEST_PICK_FILES, so documents are picked as a user would pick them.
  const [pdf] = documents;
  const app = await launchApp({
    dirs,
    testHooks: true,
    env: {
      QV_TEST_PICK_FOLDER: folders.documents,
      QV_TEST_PICK_FILES: [pdf.path, `${pdf.path}.ots`, `${pdf.path}.tsr`].join(':'),
    },
  });
  try {
    let shots = 0;
    const shot = async (name, what) => {
      const file = path.join(folders.screenshots, name);
      await app.page.screenshot({ path: file });
      shots += 1;
      console.log(`  ${String(shots).padStart(2)}. ${what}`);
    };
    await showMainJob(app.page, account, documents, shot);
    await app.page.evaluate(() => window.close());
    await app.waitForExit();
  } finally {
    await app.close();
    await removeAppDirs(dirs);
  }

  const checked = checkProofs(documents);
  console.log('proofs checked with python3-opentimestamps:');
  for (const line of checked.trimEnd().split('\n')) console.log(`  ${line}`);
  console.log(`documents:   ${folders.documents}`);
  console.log(`evidence:    ${folders.documents} (beside each document: ${EVIDENCE_KINDS.join(', ')})`);
  console.log(`report:      ${reportOf(pdf)}`);
  console.log(`screenshots: ${folders.screenshots}`);
}

main().catch((error) => {
  console.error(`demonstration failed: ${error.message}`);
  process.exit(1);
});
