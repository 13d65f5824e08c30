// The second run and the crash in the real window: a run killed with SIGKILL at three moments is
// offered again at the next start from the host's journal and ends with one proof beside every
// document, paid once; a folder notarized and grown is paid only for its new documents; the same
// document twice in a queue is sent once; a broken file under a proof's name is moved aside.
// The program runs on the same user folders across its restarts, so that its journal survives.
import { createHash, randomUUID } from 'node:crypto';
import { existsSync, watch } from 'node:fs';
import {
  mkdtemp, readFile, readdir, rm, stat, writeFile,
} from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import {
  afterAll, afterEach, beforeAll, describe, expect, it,
} from 'vitest';

import {
  buyCredits, createAppDirs, invoke, launchApp, logIn, now, registerAccount, removeAppDirs, RUN_ENDED,
  runEnded, standInControls, startAppService, waitFor,
} from './harness.js';
import { creditsOf, recordsOf } from '../page/batch-fixtures.js';
import { pythonDocumentProof, pythonReadsAll } from '../services/ots-oracles.js';

const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// The page's submissions under way at once (notarize/submissions.js): at most these may be paid
// by a service that accepted them after the program died.
const IN_FLIGHT = 8;
const SUBMIT = 'POST /api/v1/notarize-hash';
const CALENDAR_STAMPS = ['a', 'b', 'c', 'd'].map((calendar) => `POST /calendar/${calendar}/digest`);
const KILLED_RUN_DOCUMENTS = 60;
const INTERRUPTED = /^La notarizzazione del .+ si è interrotta: (\d+) document[oi] accettat[oi] dal servizio attend(?:e|ono) la prova$/;

let service;
let dev;
let token;
const account = { email: `secondo-giorno-${randomUUID()}@example.it`, password: 'segreta-e2e-123' };
// What a case started and must not outlive it: the program, its user folders, the documents' folder.
let running = null;
const leftovers = [];

beforeAll(async () => {
  service = await startAppService();
  dev = standInControls(service.url);
  token = await registerAccount(service.url, account);
  await buyCredits(service.url, token, 400);
});

afterEach(async () => {
  await dev.clearFaults();
  await running?.close();
  running = null;
  for (const remove of leftovers.splice(0)) await remove();
});

afterAll(async () => {
  await service?.close();
});

async function emptyFolder() {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'qv-second-day-'));
  leftovers.push(() => rm(folder, { recursive: true, force: true }));
  return folder;
}

/** A folder of `count` documents whose contents belong to this case only. */
async function documentsFolder(label, count) {
  const folder = await emptyFolder();
  const documents = [];
  for (let index = 1; index <= count; index += 1) documents.push(await addDocument(folder, label, index));
  return { folder, documents };
}

async function addDocument(folder, label, index) {
  const document = { name: `atto ${String(index).padStart(3, '0')}.pdf`, content: `${label}: atto numero ${index} della pratica.` };
  await writeFile(path.join(folder, document.name), document.content);
  return document;
}

async function userFolders() {
  const dirs = await createAppDirs();
  leftovers.push(() => removeAppDirs(dirs));
  return dirs;
}

/** The test program on those user folders, signed in (a session the keyring kept is taken). */
async function start(dirs, env) {
  running = await launchApp({ testHooks: true, dirs, env });
  await logIn(running.page, account, { unlessRestored: true });
  return running;
}

/** As a power cut would: nothing of the program's gets to finish. */
async function killHard(app) {
  process.kill(-app.proc.pid, 'SIGKILL');
  await app.close();
  running = null;
}

/** The account's records of these documents, as the service lists them. */
async function recordsOfDocuments(documents) {
  const fingerprints = new Set(documents.map((document) => sha256(document.content)));
  return (await recordsOf(service.url, token)).filter((record) => fingerprints.has(record.hash));
}

/** The records of these documents once no more arrive (submissions the dead program left under way). */
async function settledRecords(documents) {
  let count = -1;
  for (;;) {
    const records = await recordsOfDocuments(documents);
    if (records.length === count) return records;
    count = records.length;
    await sleep(500);
  }
}

/**
 * Waits until the start button offers `ready` documents, `paid` of them to pay for (those whose
 * fingerprints this window has not seen notarized).
 */
async function readyToStart(page, ready, paid = ready) {
  const text = paid === ready
    ? `Avvia Notarizzazione Batch (${ready} file pronti)`
    : `Avvia Notarizzazione Batch (${ready} file pronti, ${paid} da pagare)`;
  await page.waitForFunction((expected) => document.getElementById('start-batch-btn').textContent === expected, text, { timeout: 30000 });
}

async function takeFolder(page, ready, paid = ready) {
  await page.click('#select-folder-btn');
  await readyToStart(page, ready, paid);
}

/**
 * Resolves as soon as a proof takes its name beside a document: polling would let a whole chunk
 * be written between two looks.
 */
function firstProofIn(folder, timeoutMs) {
  return new Promise((resolve, reject) => {
    const watcher = watch(folder, (event, name) => {
      if (!name?.endsWith('.ots') || name.startsWith('.')) return;
      watcher.close();
      clearTimeout(timer);
      resolve(name);
    });
    const timer = setTimeout(() => {
      watcher.close();
      reject(new Error(`no proof appeared in ${folder} within ${timeoutMs} ms`));
    }, timeoutMs);
  });
}

const acceptedInQueue = (page) => page.evaluate(() => window.app.batchQueue
  .filter((item) => item.status === 'pending_anchor').length);

/**
 * Presses the start button and answers the run's question; answers what it said, or null when it
 * asked nothing (nothing to pay for).
 */
async function startAnswering(page) {
  await page.click('#start-batch-btn');
  const outcome = await (await page.waitForFunction((ended) => {
    if (document.getElementById('run-confirm-dialog').open) return 'asked';
    return document.getElementById('batch-announcer').textContent.startsWith(ended) ? 'ended' : null;
  }, RUN_ENDED, { timeout: 30000 })).jsonValue();
  if (outcome === 'ended') return null;
  const asked = await page.evaluate(() => ({
    text: document.getElementById('run-confirm-text').textContent,
    note: document.getElementById('run-confirm-note').textContent,
  }));
  await page.click('#run-confirm-all');
  return asked;
}

/** What the question should say of `paid` documents to pay for and `known` ones found notarized. */
function question(paid, known, balance) {
  return {
    text: `${paid} documenti da notarizzare, ${paid} crediti (saldo ${balance})`,
    note: known > 0 ? `${known} documenti già notarizzati non saranno pagati di nuovo.` : '',
  };
}

const namesIn = async (folder) => (await readdir(folder)).sort();
const expectedNames = (documents) => documents.flatMap(({ name }) => [name, `${name}.ots`]).sort();

/** Each document's "{name}.ots" is read by Debian's OpenTimestamps library as a proof of that document. */
async function expectProofsOf(folder, documents) {
  const readings = pythonReadsAll(await Promise.all(documents.map(({ name }) => readFile(path.join(folder, `${name}.ots`)))));
  for (const [index, { name, content }] of documents.entries()) {
    expect(readings[index], name).toMatchObject({ digest: sha256(content), hash_op: 'sha256' });
    expect(readings[index].attestations.length, name).toBeGreaterThan(0);
  }
}

/** The interrupted run's notice, once shown: the documents it says wait for their proofs. */
async function interruptedCount(page) {
  const line = page.locator('#recovery-notices .recovery-notice .result-line').first();
  await line.waitFor({ timeout: 20000 });
  const text = await line.textContent();
  expect(text).toMatch(INTERRUPTED);
  expect(await page.locator('#recovery-notices .recovery-notice').count()).toBe(1);
  return Number(INTERRUPTED.exec(text)[1]);
}

async function unfinishedEntries(page) {
  const { resolved, rejected } = await invoke(page, 'journal_unfinished', {});
  expect(rejected).toBeUndefined();
  return resolved.runs.flatMap((run) => run.entries);
}

// When the kill comes: what the stand-in holds back first, and when the run is far enough.
const KILL_MOMENTS = [
  {
    moment: 'while submitting',
    // The submissions wait at the service and are let through a wave at a time until some are
    // accepted; the calendars hold every stamp, so no proof is written before the kill.
    hold: [SUBMIT, ...CALENDAR_STAMPS],
    async killPoint({ page, documents, since }) {
      let accepted = 0;
      while (accepted < 10) {
        await waitFor(async () => (await dev.requestsTo(SUBMIT, { since })).length > accepted, 'submissions held at the service');
        await dev.release(SUBMIT);
        accepted = (await settledRecords(documents)).length;
      }
      // Each accepted document is in the queue as accepted only once its journal entry is on
      // disk; the next wave of submissions is held at the service meanwhile.
      await waitFor(async () => await acceptedInQueue(page) === accepted, 'accepted documents journaled', 20000);
      await waitFor(async () => (await dev.requestsTo(SUBMIT, { since })).length > accepted, 'the next submissions under way');
      return accepted;
    },
  },
  {
    moment: 'with every document accepted and no proof stamped',
    hold: CALENDAR_STAMPS,
    async killPoint({ page, since }) {
      await waitFor(async () => await acceptedInQueue(page) === KILLED_RUN_DOCUMENTS, 'every document accepted', 30000);
      await waitFor(async () => (await dev.requestsTo(CALENDAR_STAMPS[0], { since })).length > 0, 'a stamp held at the calendar');
      return KILLED_RUN_DOCUMENTS;
    },
  },
  {
    moment: 'while proofs are written beside the documents',
    hold: [],
    async killPoint({ folder }) {
      await firstProofIn(folder, 60000);
      // How many were journaled and not yet written is left to the moment of the kill.
      return null;
    },
  },
];

describe('the second run and the crash in the real window', () => {
  it.each(KILL_MOMENTS)('killed $moment: offered at the next start, then every document has one proof, paid once', async ({ hold, killPoint }) => {
    const { folder, documents } = await documentsFolder(`interrotta ${randomUUID()}`, KILLED_RUN_DOCUMENTS);
    const dirs = await userFolders();
    const env = { QV_TEST_PICK_FOLDER: folder };
    const creditsBefore = await creditsOf(service.url, token);

    const first = await start(dirs, env);
    await takeFolder(first.page, KILLED_RUN_DOCUMENTS);
    for (const target of hold) await dev.hold(target);
    const since = now();
    expect(await startAnswering(first.page)).toEqual(question(KILLED_RUN_DOCUMENTS, 0, creditsBefore));
    const accepted = await killPoint({ page: first.page, documents, folder, since });
    await killHard(first);
    // Held submissions reach the service after the program's death, and are paid there.
    await dev.clearFaults();
    const recordsAfterKill = await settledRecords(documents);
    // A write cut short leaves at most a temp file of its own: a name of a proof holds a whole one.
    const proofsAfterKill = documents.filter(({ name }) => existsSync(path.join(folder, `${name}.ots`)));
    await expectProofsOf(folder, proofsAfterKill);
    const bytesAfterKill = await Promise.all(proofsAfterKill.map(({ name }) => readFile(path.join(folder, `${name}.ots`))));

    const second = await start(dirs, env);
    const waiting = await interruptedCount(second.page);
    expect((await unfinishedEntries(second.page)).length).toBe(waiting);
    if (accepted !== null) {
      expect(waiting).toBe(accepted);
    } else {
      // Every accepted document without its proof is offered, but those the service accepted
      // after the death, which the program never heard of.
      expect(waiting).toBeGreaterThan(0);
      expect(waiting).toBeLessThanOrEqual(recordsAfterKill.length);
      expect(waiting).toBeGreaterThanOrEqual(recordsAfterKill.length - proofsAfterKill.length - IN_FLIGHT);
    }
    await second.page.click('#recovery-notices button:text-is("Completa ora")');
    // The records' own proofs from the service, none stamped afresh today.
    const written = waiting === 1 ? '1 prova salvata accanto al documento.' : `${waiting} prove salvate accanto ai documenti.`;
    await second.page.waitForFunction((ending) => {
      const line = document.querySelector('#recovery-notices .recovery-notice .result-line');
      return line && line.textContent.startsWith('Notarizzazione del ') && line.textContent.endsWith(`: ${ending}`);
    }, written, { timeout: 60000 });
    expect(await unfinishedEntries(second.page)).toEqual([]);

    const balance = await creditsOf(service.url, token);
    await takeFolder(second.page, KILLED_RUN_DOCUMENTS);
    const unpaid = KILLED_RUN_DOCUMENTS - recordsAfterKill.length;
    const asked = await startAnswering(second.page);
    expect(asked).toEqual(unpaid > 0 ? question(unpaid, recordsAfterKill.length, balance) : null);
    await runEnded(second.page);

    // Nothing else beside them: no numbered proof, nothing moved aside, no temp file of the killed writer.
    expect(await namesIn(folder)).toEqual(expectedNames(documents));
    await expectProofsOf(folder, documents);
    // A proof written before the kill (its entry perhaps not yet marked done) is kept as it was:
    // the record's proof from the service has no attestation it lacks.
    for (const [index, { name }] of proofsAfterKill.entries()) {
      expect(await readFile(path.join(folder, `${name}.ots`)), name).toEqual(bytesAfterKill[index]);
    }
    // Submissions under way at the kill were paid once, at the service; the second run knew them
    // from the records it listed, so no document was paid twice.
    const spent = creditsBefore - await creditsOf(service.url, token);
    expect((await recordsOfDocuments(documents)).length).toBe(KILLED_RUN_DOCUMENTS);
    expect(spent).toBe(KILLED_RUN_DOCUMENTS);
    expect(await unfinishedEntries(second.page)).toEqual([]);
  }, 150000);

  it('a folder grown since its run: only the new documents are paid and get proofs, the old proofs stay as they were', async () => {
    const label = `cresciuta ${randomUUID()}`;
    const { folder, documents } = await documentsFolder(label, 20);
    const app = await start(await userFolders(), { QV_TEST_PICK_FOLDER: folder });
    await takeFolder(app.page, 20);
    const firstBalance = await creditsOf(service.url, token);
    expect(await startAnswering(app.page)).toEqual(question(20, 0, firstBalance));
    await runEnded(app.page);
    expect(await namesIn(folder)).toEqual(expectedNames(documents));
    const oldProofs = await Promise.all(documents.map(async ({ name }) => {
      const file = path.join(folder, `${name}.ots`);
      return { file, bytes: await readFile(file), mtime: (await stat(file, { bigint: true })).mtimeNs };
    }));

    for (let index = 21; index <= 25; index += 1) documents.push(await addDocument(folder, label, index));
    await app.page.click('#clear-batch-btn');
    const since = now();
    const balance = await creditsOf(service.url, token);
    // The folder holds 25 documents and 20 proofs: the button counts the documents only.
    await takeFolder(app.page, 25, 5);
    expect(await app.page.evaluate(() => window.app.batchQueue.map((item) => item.filename)
      .filter((name) => !name.endsWith('.pdf')))).toEqual([]);
    expect(await startAnswering(app.page)).toEqual(question(5, 20, balance));
    await runEnded(app.page);

    expect(balance - await creditsOf(service.url, token)).toBe(5);
    expect(await dev.requestsTo(SUBMIT, { since })).toHaveLength(5);
    expect(await namesIn(folder)).toEqual(expectedNames(documents));
    await expectProofsOf(folder, documents.slice(20));
    for (const { file, bytes, mtime } of oldProofs) {
      expect(await readFile(file), file).toEqual(bytes);
      expect((await stat(file, { bigint: true })).mtimeNs, file).toBe(mtime);
    }
  });

  it('the same document twice in one queue, and a copy of it: sent once, one proof beside each file', async () => {
    const folder = await emptyFolder();
    const original = { name: 'atto.pdf', content: `atto ripetuto ${randomUUID()}` };
    const copy = { name: 'atto (copia).pdf', content: original.content };
    for (const { name, content } of [original, copy]) await writeFile(path.join(folder, name), content);
    const picked = [original, copy].map(({ name }) => path.join(folder, name)).join(':');
    const app = await start(await userFolders(), { QV_TEST_PICK_FILES: picked });
    // Picked twice: each file is in the queue twice, one fingerprint to pay for.
    for (const count of [2, 4]) {
      await app.page.click('#select-files-btn');
      await readyToStart(app.page, count, 1);
    }
    const since = now();
    const balance = await creditsOf(service.url, token);
    expect(await startAnswering(app.page)).toEqual(question(1, 0, balance));
    await runEnded(app.page);

    expect(balance - await creditsOf(service.url, token)).toBe(1);
    expect(await dev.requestsTo(SUBMIT, { since })).toHaveLength(1);
    expect(await namesIn(folder)).toEqual(expectedNames([original, copy]));
    await expectProofsOf(folder, [original, copy]);
  });

  it('a broken file under a proof\'s name is moved aside to ".non-valida" and the new proof takes the name', async () => {
    const { folder, documents } = await documentsFolder(`rovinata ${randomUUID()}`, 3);
    const [truncated, empty] = documents;
    const broken = {
      // Cut inside the document's digest.
      [truncated.name]: pythonDocumentProof('sha256', Buffer.from(truncated.content)).subarray(0, 40),
      [empty.name]: Buffer.alloc(0),
    };
    for (const [name, bytes] of Object.entries(broken)) await writeFile(path.join(folder, `${name}.ots`), bytes);
    const app = await start(await userFolders(), { QV_TEST_PICK_FOLDER: folder });
    await takeFolder(app.page, 3);
    await startAnswering(app.page);
    await runEnded(app.page);

    const asideNames = Object.keys(broken).map((name) => `${name}.ots.non-valida`);
    expect(await namesIn(folder)).toEqual([...expectedNames(documents), ...asideNames].sort());
    for (const [name, bytes] of Object.entries(broken)) {
      expect(await readFile(path.join(folder, `${name}.ots.non-valida`))).toEqual(bytes);
    }
    await expectProofsOf(folder, documents);
    const notes = await app.page.evaluate(() => Object.fromEntries(window.app.batchQueue.map((item) => [item.filename, item.note])));
    for (const name of Object.keys(broken)) {
      expect(notes[name]).toBe(`Prova salvata accanto al documento: ${name}.ots (file non valido spostato in ${name}.ots.non-valida)`);
    }
  });
});
