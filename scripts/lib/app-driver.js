// Starts the real desktop program under the current X display with throw-away user folders,
// and hands the caller a playwright-core Page attached to its window over DevTools. Used by the
// demonstration (scripts/demo.mjs) and by the end-to-end tests (tests/e2e/harness.js).
//
//   const app = await launchApp();                 // build/quorvane_desktop
//   const app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: dir } });
//   await app.page.evaluate(...); await app.close();
//
// Restarting on the same folders (stored data must survive). close() kills the program, which
// can lose what the engine has not written yet: end a run whose data matters by closing its
// window (page.evaluate(() => window.close()), then waitForExit()) before close().
//   const dirs = await createAppDirs();
//   const first = await launchApp({ dirs }); ...; close its window; await first.waitForExit(); await first.close();
//   const second = await launchApp({ dirs }); ...; await second.close(); await removeAppDirs(dirs);
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startCdpProxy } from './cdp-proxy.js';

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const APP_BINARY = path.join(REPO_ROOT, 'build/quorvane_desktop');
export const TEST_HOOKS_BINARY = path.join(REPO_ROOT, 'build/quorvane_desktop_test');
export const APP_ORIGIN = 'quorvane://localhost';
// scripts/build.sh points the programs' page at the stand-in on this port.
export const APP_SERVICE_PORT = Number(process.env.QV_DEV_PORT || 8765);
export const APP_SERVICE_URL = `http://127.0.0.1:${APP_SERVICE_PORT}`;

// The downloads folder is named in user-dirs.dirs, as a desktop session would.
const DOWNLOADS_NAME = 'Scaricati';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Temporary HOME and XDG folders: { root, home, data, config, cache, downloads }. `downloads`
 * names another folder for the program's downloads (its proofs) than the one inside the temporary HOME.
 */
export async function createAppDirs({ downloads } = {}) {
  const root = await mkdtemp(path.join(os.tmpdir(), 'qv-e2e-'));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'data'),
    config: path.join(root, 'config'),
    cache: path.join(root, 'cache'),
    downloads: downloads ? path.resolve(downloads) : path.join(root, 'home', DOWNLOADS_NAME),
  };
  for (const dir of [dirs.home, dirs.data, dirs.config, dirs.cache, dirs.downloads]) {
    await mkdir(dir, { recursive: true, mode: 0o700 });
  }
  const named = downloads ? dirs.downloads : `$HOME/${DOWNLOADS_NAME}`;
  await writeFile(path.join(dirs.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${named}"\n`);
  return dirs;
}

export async function removeAppDirs(dirs) {
  await rm(dirs.root, { recursive: true, force: true });
}

/** Collects what the program writes, for failure messages and stderr checks. */
function captureOutput(proc) {
  const output = { stdout: '', stderr: '' };
  proc.stdout.on('data', (chunk) => { output.stdout += chunk; });
  proc.stderr.on('data', (chunk) => { output.stderr += chunk; });
  return output;
}

function watchExit(proc) {
  let settled = null;
  const exited = new Promise((resolve) => {
    proc.once('exit', (code, signal) => {
      settled ??= { code, signal };
      resolve(settled);
    });
    // The program could not be started at all (missing, not executable, being relinked).
    proc.once('error', (error) => {
      settled ??= { code: null, signal: null, error: error.message };
      resolve(settled);
    });
  });
  return { exited, current: () => settled };
}

async function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

async function browserEndpoint(port, exit, deadline) {
  while (Date.now() < deadline) {
    if (exit.current()) throw new Error(`program ended before DevTools was ready (${JSON.stringify(exit.current())})`);
    try {
      const response = await fetch(`http://127.0.0.1:${port}/json/version`);
      if (response.ok) return (await response.json()).webSocketDebuggerUrl;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  throw new Error('DevTools endpoint did not come up');
}

async function appPage(browser, origin, deadline) {
  while (Date.now() < deadline) {
    for (const context of browser.contexts()) {
      const page = context.pages().find((p) => p.url().startsWith(origin));
      if (page) return page;
    }
    await sleep(50);
  }
  throw new Error(`no page of ${origin} appeared`);
}

/** Kills the program and everything it started (its own process group). */
async function stopProcessGroup(proc, exit, graceMs = 5000) {
  const signalGroup = (signal) => {
    try {
      process.kill(-proc.pid, signal);
    } catch {
      // already gone
    }
  };
  if (exit.current()) {
    // Engine helpers of a program that ended on its own must not outlive the test.
    signalGroup('SIGKILL');
    return exit.current();
  }
  signalGroup('SIGTERM');
  const result = await Promise.race([exit.exited, sleep(graceMs).then(() => null)]);
  if (result) {
    signalGroup('SIGKILL');
    return result;
  }
  signalGroup('SIGKILL');
  return exit.exited;
}

/** Environment of the program: the caller's (display, D-Bus session) with private user folders. */
function programEnvironment(dirs, devtoolsPort, extra) {
  return {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${devtoolsPort}`,
    ...extra,
  };
}

/**
 * Starts the program without attaching to it: { proc, dirs, output, waitForExit(ms), kill() }.
 * For start-up failures and exit statuses, where no page is expected.
 */
export async function spawnApp({ dirs, testHooks = false, env = {}, args = [], binary } = {}) {
  const program = binary ?? (testHooks ? TEST_HOOKS_BINARY : APP_BINARY);
  if (!existsSync(program)) throw new Error(`${program} is missing: build it with cmake first`);
  const devtoolsPort = await freePort();
  const proc = spawn(program, args, {
    env: programEnvironment(dirs, devtoolsPort, env),
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const output = captureOutput(proc);
  const exit = watchExit(proc);
  return {
    proc,
    dirs,
    output,
    devtoolsPort,
    exit,
    waitForExit: (ms = 30000) => withTimeout(exit.exited, ms, 'program exit'),
    kill: () => stopProcessGroup(proc, exit),
  };
}

/**
 * Starts the program and attaches playwright-core to its window.
 * Options: dirs (reuse folders; otherwise fresh ones removed on close), testHooks (the test program),
 * binary (another program file), origin (of the page to attach to; the app's own by default),
 * env (extra variables), args (extra command-line arguments), timeoutMs (start-up limit).
 * Returns { page, browser, cdpUrl, proc, dirs, output, waitForExit(ms), close() }; cdpUrl takes further
 * connections (a fresh connectOverCDP once the page's renderer was replaced).
 */
export async function launchApp({
  dirs, testHooks = false, binary, origin = APP_ORIGIN, env = {}, args = [], timeoutMs = 60000,
} = {}) {
  const ownsDirs = !dirs;
  const appDirs = dirs ?? (await createAppDirs());
  const started = await spawnApp({ dirs: appDirs, testHooks, binary, env, args });
  const deadline = Date.now() + timeoutMs;
  let proxy = null;
  let browser = null;
  const close = async () => {
    if (browser) await browser.close().catch(() => {});
    if (proxy) await proxy.close();
    await started.kill();
    if (ownsDirs) await removeAppDirs(appDirs);
  };
  try {
    const endpoint = await browserEndpoint(started.devtoolsPort, started.exit, deadline);
    proxy = await startCdpProxy(endpoint);
    browser = await withTimeout(chromium.connectOverCDP(proxy.url), timeoutMs, 'connectOverCDP');
    const page = await appPage(browser, origin, deadline);
    await page.waitForLoadState('domcontentloaded', { timeout: Math.max(1000, deadline - Date.now()) });
    return {
      page,
      browser,
      cdpUrl: proxy.url,
      proc: started.proc,
      dirs: appDirs,
      output: started.output,
      waitForExit: started.waitForExit,
      close,
    };
  } catch (error) {
    const stderr = started.output.stderr.split('\n').slice(-20).join('\n');
    await close();
    throw new Error(`${error.message}\n--- program stderr (last lines) ---\n${stderr}`);
  }
}
