// Runs the page in Debian's Chromium against an in-process stand-in of the outside services.
// The page is served by Vite's dev server with the stand-in's addresses as build settings, so
// every test file talks to its own fresh service and nothing leaves the loopback interface.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';
import { createServer } from 'vite';

import { startDevService } from '../../dev-service/server.js';
import { standInControls } from '../stand-in-controls.js';

export { registerAccount } from '../stand-in-controls.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const CHROMIUM_PATH = process.env.QV_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** Addresses of the stand-in as the page's build settings expect them. */
export function serviceSettings(serviceUrl) {
  return {
    VITE_API_BASE_URL: `${serviceUrl}/api/v1`,
    VITE_CALENDAR_URLS: ['a', 'b', 'c', 'd'].map((c) => `${serviceUrl}/calendar/${c}`).join(','),
    VITE_BLOCK_EXPLORER_URL: `${serviceUrl}/esplora/api`,
    // The stand-in's chain is mined at a trivial difficulty that release builds refuse.
    VITE_BLOCK_CHAIN: 'stand-in',
  };
}

const HOST_FLAG = 'qv-test-host-from-start';

// The window puts the host's bridge on its page before the page's own scripts run, and the page
// asks once, at start, whether it is there. This puts a bridge there as early, on the loads of a
// tab that asked for it (hostFromStart); a test then sets its own window.qvHost in its place. Until
// it does, every command is refused as the host refuses a command it does not know.
function bridgeFromStart(flag) {
  if (sessionStorage.getItem(flag) === null) return;
  window.qvHost = {
    invoke: async (command) => { throw { code: 'unknown-command', message: `Command ${command} not found` }; },
  };
}

/**
 * From the page's next load on, the tab starts inside the desktop host (`inside` true) or in a
 * plain browser; the page must be showing the app's address.
 */
export async function hostFromStart(page, inside) {
  await page.evaluate(({ flag, set }) => {
    if (set) sessionStorage.setItem(flag, '1');
    else sessionStorage.removeItem(flag);
  }, { flag: HOST_FLAG, set: inside });
}

async function startPageServer(settings) {
  // Vite reads VITE_* build settings from the environment when the server resolves its config.
  Object.assign(process.env, settings);
  const server = await createServer({
    configFile: path.join(repoRoot, 'frontend/vite.config.js'),
    root: path.join(repoRoot, 'frontend'),
    logLevel: 'error',
    clearScreen: false,
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
  });
  await server.listen();
  const { port } = server.httpServer.address();
  return { server, url: `http://127.0.0.1:${port}` };
}

/**
 * Starts a stand-in, the page server and Chromium, and opens the page.
 * options.initScript: a function or source run in the page before its own scripts.
 * options.viewport: { width, height } (default 1200 × 800).
 * options.goto: false to leave the page blank (the caller navigates).
 * options.service: an already started stand-in to share instead of starting one.
 */
export async function openPage(options = {}) {
  const service = options.service || (await startDevService({ port: 0, db: ':memory:' }));
  const pageServer = await startPageServer(serviceSettings(service.url));
  const profileDir = await mkdtemp(path.join(tmpdir(), 'qv-page-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: options.viewport || { width: 1200, height: 800 },
    acceptDownloads: true,
    locale: 'it-IT',
    timezoneId: options.timezoneId || 'Europe/Rome',
  });
  const page = context.pages()[0] || (await context.newPage());
  const consoleMessages = [];
  page.on('console', (msg) => consoleMessages.push({ type: msg.type(), text: msg.text() }));
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err));
  await page.addInitScript(bridgeFromStart, HOST_FLAG);
  if (options.initScript) await page.addInitScript(options.initScript);
  if (options.goto !== false) await page.goto(pageServer.url, { waitUntil: 'domcontentloaded' });

  const close = async () => {
    await context.close().catch(() => {});
    await pageServer.server.close();
    if (!options.service) await service.close();
    await rm(profileDir, { recursive: true, force: true });
  };
  return {
    page, context, service, pageUrl: pageServer.url, dev: standInControls(service.url),
    consoleMessages, pageErrors, close,
  };
}
