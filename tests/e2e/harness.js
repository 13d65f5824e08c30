// What the end-to-end suites use: the program driver shared with the demonstration, the
// stand-in on the port the programs under test were built for with the shared client of its
// controls, and the steps every suite takes: an account, a log-in, a drop, a wait.
import { randomUUID } from 'node:crypto';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';

import { startDevService } from '../../dev-service/server.js';
import { APP_SERVICE_PORT, REPO_ROOT } from '../../scripts/lib/app-driver.js';

export {
  APP_BINARY, APP_ORIGIN, APP_SERVICE_PORT, APP_SERVICE_URL, REPO_ROOT, TEST_HOOKS_BINARY,
  createAppDirs, freePort, launchApp, removeAppDirs, spawnApp,
} from '../../scripts/lib/app-driver.js';
export {
  buyCredits, now, pageRequestsSettled, registerAccount, standInControls,
} from '../stand-in-controls.js';
export {
  RUN_ENDED, dropFiles, notices, runEnded, savedProofCount, startRun, watchNotices,
} from '../page/batch-fixtures.js';

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

/**
 * The stand-in on the programs' service port; another suite may still hold the port a moment.
 * `db` names a database file instead of one in memory: one in the stand-in's data folder gives a
 * time-stamping authority whose certificates the local build's host trusts (scripts/common.sh).
 */
/** The CA file of the time-stamping authority the program under test trusts, as its build was configured. */
export async function trustedCaFile() {
  const cache = await readFile(path.join(REPO_ROOT, 'build/CMakeCache.txt'), 'utf8');
  return /^QV_TSA_CA_FILE:FILEPATH=(.+)$/m.exec(cache)[1];
}

/**
 * A new database file in the data folder of that authority (its CA in "tsa/" there): a stand-in
 * started with it signs with the authority the program trusts. The caller removes the file.
 */
export async function authorityDatabase(label = 'e2e') {
  return path.join(path.dirname(path.dirname(await trustedCaFile())), `${label}-${randomUUID()}.sqlite`);
}

export async function startAppService({ db = ':memory:' } = {}) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await startDevService({ port: APP_SERVICE_PORT, db });
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || attempt >= 60) throw error;
      await sleep(1000);
    }
  }
}

/** Polls `check` until it answers something truthy, and answers that; fails after `timeoutMs`. */
export async function waitFor(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/**
 * Logs in through the window's dialog once the page has looked for a stored session; with
 * `{ unlessRestored: true }` a session the keyring kept from an earlier launch is taken instead.
 */
export async function logIn(page, { email, password }, { unlessRestored = false } = {}) {
  await page.waitForFunction(() => window.app !== undefined);
  const restored = await page.evaluate(async () => {
    await window.app.api.ready;
    return Boolean(window.app.api.token);
  });
  if (!(unlessRestored && restored)) {
    await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'flex');
    await page.fill('#login-email', email);
    await page.fill('#login-password', password);
    await page.click('#login-form button[type="submit"]');
  }
  await page.waitForFunction(() => document.getElementById('login-modal').style.display === 'none');
}

/** Calls a host command from the page; a rejection comes back as { rejected: value }. */
export const invoke = (page, command, args) => page.evaluate(
  ([name, callArgs]) => window.qvHost.invoke(name, callArgs).then(
    (value) => ({ resolved: value }),
    (value) => ({ rejected: value }),
  ),
  [command, args],
);

// Every regular file below a folder, as paths.
async function filesBelow(folder) {
  const found = [];
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...await filesBelow(full));
    else if (entry.isFile()) found.push(full);
  }
  return found;
}

/**
 * Files below the folders holding the text as UTF-8/Latin-1 bytes or as UTF-16 (how page storage
 * may keep strings), as paths.
 */
export async function filesContaining(folders, text) {
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  const hits = [];
  for (const folder of folders) {
    for (const file of await filesBelow(folder)) {
      const bytes = await readFile(file).catch(() => Buffer.alloc(0));
      if (needles.some((needle) => bytes.includes(needle))) hits.push(file);
    }
  }
  return hits;
}
