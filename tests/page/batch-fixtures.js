// Shared steps of the notarize, archive and verify page tests: a signed-in page on a fresh
// account, files given through the hidden pickers or a dropped DataTransfer, and readers of
// what the tables, notices and cards show.
import { createHash, randomUUID } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

import { now } from '../stand-in-controls.js';
import { registerAccount } from './harness.js';

// The package names a main file it does not ship; its index is the library.
const OpenTimestamps = createRequire(import.meta.url)('opentimestamps/index.js');

export const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** Registers a new account (3 credits) and reloads the page signed in with it. */
export async function signInFresh(ctx) {
  const token = await registerAccount(ctx.service.url, { email: `studio-${randomUUID()}@example.it` });
  await signInWith(ctx, token);
  return token;
}

/** Reloads the page signed in with an existing session token. */
export async function signInWith(ctx, token) {
  // In a plain browser the client takes a token left in page storage over once at start.
  await ctx.page.evaluate((t) => localStorage.setItem('qv_auth_token', t), token);
  await ctx.page.reload({ waitUntil: 'domcontentloaded' });
  await ctx.page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
}

/**
 * Registers a document's fingerprint at the stand-in the way the page does, with the client code
 * given (none by default); answers its record id.
 */
export async function notarizeDocument(serviceUrl, token, name, content, clientCode = '') {
  const res = await fetch(`${serviceUrl}/api/v1/notarize-hash`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ hash: sha256Hex(content), filename: name, method: 'OTS', client_code: clientCode, notarize: true }),
  });
  const body = await res.json();
  if (!res.ok || body.status !== 'success') throw new Error(`notarization failed: ${JSON.stringify(body)}`);
  return body.data.file_id;
}

/** The account's records as the service holds them, oldest first. */
export async function recordsOf(serviceUrl, token) {
  const res = await fetch(`${serviceUrl}/api/v1/files`, { headers: { Authorization: `Bearer ${token}` } });
  const body = await res.json();
  if (!res.ok || body.status !== 'success') throw new Error(`listing failed: ${JSON.stringify(body)}`);
  return body.data.slice().reverse();
}

/** The account's balance as the service holds it. */
export async function creditsOf(serviceUrl, token) {
  const res = await fetch(`${serviceUrl}/api/v1/user/credits`, { headers: { Authorization: `Bearer ${token}` } });
  return (await res.json()).credits;
}

/** Files as Playwright's setInputFiles takes them. */
export function payloads(files) {
  return files.map(({ name, content }) => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(content) }));
}

export async function pickFiles(page, files, input = '#file-input') {
  await page.setInputFiles(input, payloads(files));
}

/** A drop of in-memory files on a zone, as the web platform delivers one. */
export async function dropFiles(page, zone, files) {
  const encoded = files.map(({ name, content }) => ({ name, b64: Buffer.from(content).toString('base64') }));
  await page.evaluate(({ zone: selector, encoded: list }) => {
    const transfer = new DataTransfer();
    for (const { name, b64 } of list) {
      transfer.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
    }
    const target = document.querySelector(selector);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }));
    }
  }, { zone, encoded });
}

/**
 * Runs `use(register, arg)` in the page on a proof register of the page's own module, as the
 * development server hands it to the page, over the IndexedDB database the page keeps its proofs
 * in. The script is text so that the test runner does not rewrite its import; `arg` goes as JSON.
 */
export function withRegister(page, use, arg) {
  return page.evaluate(`import('/src/services/proofs/proof-register.js')
    .then(({ ProofRegister }) => (${use})(new ProofRegister(), ${JSON.stringify(arg)}))`);
}

/** Drops one file on the verify zone and waits until the card shows its outcome. */
export async function verifyDropped(page, name, content) {
  await dropFiles(page, '#verify-dropzone', [{ name, content }]);
  await page.waitForFunction(() => !document.querySelector('#verify-result-card .result-progress'));
}

/**
 * Keeps the names of the files the page hands to the browser's downloads in `window.__saved`,
 * in order, and starts no download: a page without a host saves every file that way.
 */
export async function catchDownloads(page) {
  await page.evaluate(() => {
    window.__saved = [];
    const { click } = HTMLAnchorElement.prototype;
    HTMLAnchorElement.prototype.click = function download() {
      if (this.download) window.__saved.push(this.download);
      else click.call(this);
    };
  });
}

/** The queue table as the user reads it: one array of cell texts per row. */
export function queueRows(page) {
  return page.$$eval('#batch-queue-body tr', (rows) => rows.map((row) => Array.from(row.cells, (c) => c.textContent)));
}

/**
 * The queue's names, in queue order, as its rows show them: a long queue draws only the rows
 * near view, so its panel is scrolled through to the end and back to the top.
 */
export function queueNames(page) {
  return page.evaluate(async () => {
    const panel = document.getElementById('panel-notarize');
    const names = new Map();
    const drawn = () => new Promise((resolve) => { requestAnimationFrame(() => requestAnimationFrame(resolve)); });
    const collect = () => {
      for (const row of document.querySelectorAll('#batch-queue-body tr[data-id]')) names.set(row.dataset.id, row.querySelector('.file-name-cell').textContent);
    };
    // Ends where the panel scrolls no further; a row measured while drawing may move the position
    // back by a pixel, so progress is judged against the position reached before.
    for (let top = 0, reached = -1; ; top += Math.max(1, panel.clientHeight / 2)) {
      panel.scrollTop = top;
      await drawn();
      collect();
      if (panel.scrollTop <= reached || panel.scrollTop + panel.clientHeight >= panel.scrollHeight - 1) break;
      reached = panel.scrollTop;
    }
    panel.scrollTop = 0;
    // Each item's id counts up from the first taken in ("q1", "q2", ...).
    const order = ([id]) => Number(id.slice(1));
    return [...names].sort((a, b) => order(a) - order(b)).map(([, name]) => name);
  });
}

/** The sizes the queue's rows show, in queue order (a short queue). */
export function queueSizes(page) {
  return page.$$eval('#batch-queue-body tr[data-id]', (rows) => rows.map((row) => row.cells[1].textContent));
}

/**
 * Presses the start button and answers the run's question with one of its buttons (by id, default
 * "Avvia"); answers what the question said: its text and its note.
 */
export async function startRun(page, answer = '#run-confirm-all') {
  await page.click('#start-batch-btn');
  const asked = await runQuestion(page);
  await page.click(answer);
  return asked;
}

// What the status line tells screen readers once a run is over. A run started by a click has
// said so on that line at once, so an earlier run's end is not taken for the end of this one.
export const RUN_ENDED = 'Notarizzazione terminata';

/** Waits for the end of the run under way as the user is told of it. */
export function runEnded(page, timeout = 90000) {
  return page.waitForFunction((ended) => document.getElementById('batch-announcer').textContent.startsWith(ended),
    RUN_ENDED, { timeout });
}

/** Waits for the run's question and answers its text, note and the buttons it offers. */
export async function runQuestion(page) {
  await page.waitForSelector('#run-confirm-dialog[open]');
  return page.evaluate(() => ({
    text: document.getElementById('run-confirm-text').textContent,
    note: document.getElementById('run-confirm-note').textContent,
    buttons: Array.from(document.querySelectorAll('#run-confirm-dialog button'))
      .filter((button) => !button.hidden).map((button) => button.textContent),
  }));
}

/**
 * Forgets the proofs the page's register kept, for a test that starts from a machine that has
 * notarized nothing. The page's open connection closes at its next reload, which the deletion
 * waits for; the page opens its register again after it.
 */
export function forgetRegister(page) {
  return page.evaluate(() => { indexedDB.deleteDatabase('quorvane-proofs'); });
}

/** Waits until the queue's count reads `count` files. */
export async function waitForQueueLength(page, count, options) {
  await page.waitForFunction((n) => document.getElementById('queue-count-badge').textContent === `${n} File`, count, options);
}

/**
 * Waits until no run is going: the progress line no longer tells of a run, which it does from the
 * start button's click (looking the documents up, then counting them sent) until the last proof
 * of the run is saved.
 */
export async function waitForRunEnd(page, options) {
  await page.waitForFunction(() => !/^(Notarizzazione in corso|Controllo dei documenti)/
    .test(document.getElementById('batch-progress').textContent), null, options);
}

/** Waits until the queue's badges read exactly `badges`, row by row (the notes under them left out). */
export async function waitForBadges(page, badges) {
  await page.waitForFunction((expected) => {
    const rows = Array.from(document.querySelectorAll('#batch-queue-body tr'));
    const seen = rows.map((row) => (row.cells.length === 5 ? row.cells[3].querySelector('.status-badge').textContent : null));
    return JSON.stringify(seen) === JSON.stringify(expected);
  }, badges, { timeout: 20000 });
}

/** Records every notice and every console line of the page from now on (survives no reload). */
export async function watchNotices(page) {
  await page.evaluate(() => {
    window.__notices = [];
    const seen = new WeakSet();
    const record = (toast) => {
      if (seen.has(toast)) return;
      seen.add(toast);
      window.__notices.push({ className: toast.className, text: toast.lastElementChild.textContent });
    };
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (!node.classList) continue;
          if (node.classList.contains('toast')) record(node);
          if (node.classList.contains('toast-container')) Array.from(node.children).forEach(record);
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
}

export const notices = (page) => page.evaluate(() => window.__notices.slice());

/**
 * Waits for the page's own confirmation or message box, presses its button named `press` and
 * waits for the box to go; answers its heading and text as shown.
 */
export async function answerPageDialog(page, press) {
  const box = page.locator('.page-dialog [role="alertdialog"]').last();
  await box.waitFor();
  // This box itself: another may follow it at once (the refusal after a confirmation).
  const shownBox = await box.elementHandle();
  const shown = { title: await box.locator('h3').textContent(), text: await box.locator('.page-dialog-text').textContent() };
  await box.getByRole('button', { name: press, exact: true }).click();
  await page.waitForFunction((node) => !node.isConnected, shownBox);
  return shown;
}

/** Marks the present moment of the stand-in's request log (see requestsTo). */
export function markRequests(ctx) {
  ctx.requestsSince = now();
}

/** Requests the stand-in saw since the last mark, of one method and path prefix. */
export function requestsTo(ctx, method, pathStart) {
  return ctx.dev.requestsTo(`${method} ${pathStart}*`, { since: ctx.requestsSince });
}

/**
 * Holds the page's reads of files whose name starts with `prefix` until the page calls
 * `window.releaseReads()`, so a test can act while their fingerprints are still being computed.
 */
export async function holdReads(page, prefix) {
  await page.evaluate((start) => {
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    window.releaseReads = release;
    const { arrayBuffer } = Blob.prototype;
    Blob.prototype.arrayBuffer = async function read() {
      if (this.name && this.name.startsWith(start)) await released;
      return arrayBuffer.call(this);
    };
  }, prefix);
}

/** Makes the page's reads of files whose name starts with `prefix` fail, as an unreadable file does. */
export async function makeUnreadable(page, prefix) {
  await page.evaluate((start) => {
    const fail = () => Promise.reject(new DOMException('The requested file could not be read.', 'NotReadableError'));
    const { arrayBuffer, stream } = Blob.prototype;
    Blob.prototype.arrayBuffer = function read() {
      return this.name && this.name.startsWith(start) ? fail() : arrayBuffer.call(this);
    };
    Blob.prototype.stream = function read() {
      if (this.name && this.name.startsWith(start)) throw new DOMException('unreadable', 'NotReadableError');
      return stream.call(this);
    };
  }, prefix);
}

/**
 * Reads a saved proof with the OpenTimestamps library and follows its operations from the
 * document's digest: answers the file digest, the first operation and the attestations reached.
 */
export async function readProof(path) {
  const bytes = await readFile(path);
  const detached = OpenTimestamps.DetachedTimestampFile.deserialize(Uint8Array.from(bytes));
  const [firstOp] = detached.timestamp.ops.keys();
  const attestations = [];
  for (const [message, attestation] of detached.timestamp.allAttestations()) {
    attestations.push({ message: Buffer.from(message).toString('hex'), uri: attestation.uri, kind: attestation.constructor.name });
  }
  return {
    fileDigest: Buffer.from(detached.fileDigest()).toString('hex'),
    firstOp: { name: firstOp._TAG_NAME(), arg: Buffer.from(firstOp.arg || []).toString('hex') },
    attestations,
  };
}

/**
 * How many proofs the notices of a batch call saved in the place ("nella cartella dei download"):
 * one notice a chunk, counting its proofs or naming a chunk's one proof (among `proofNames`). A
 * notice of any other kind is answered as it is, so that a sum taken over it cannot match.
 */
export function savedProofCount(notices, proofNames, place) {
  const counts = notices.map((text) => {
    const many = new RegExp(`^(\\d+) prove salvate automaticamente ${place}!$`).exec(text);
    if (many) return Number(many[1]);
    return proofNames.some((name) => text === `Prova ${name} salvata automaticamente ${place}!`) ? 1 : text;
  });
  return counts.reduce((sum, count) => sum + count, 0);
}
