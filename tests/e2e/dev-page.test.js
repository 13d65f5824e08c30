// Page development: the page-development program shows the page Vite's development server serves,
// its bridge answers that page and the server's reloads reach it; the shipped program never goes
// to that address.
import path from 'node:path';
import { createServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { APP_ORIGIN, REPO_ROOT, launchApp } from './harness.js';

const DEV_PROGRAM = path.join(REPO_ROOT, 'build/quorvane_desktop_dev');
const DEV_ORIGIN = 'http://localhost:5173'; // devUrl in src/config.cpp
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// An unknown command is refused with "not found" by a bridge that answers the page, and with
// "not allowed" by one that does not: a probe that changes nothing.
const probeBridge = (page) => page.evaluate(() => window.qvHost.invoke('qv_probe', {}).then(
  () => 'answered', (error) => String(error),
));

let server;

beforeAll(async () => {
  server = await createServer({ configFile: path.join(REPO_ROOT, 'frontend/vite.config.js'), logLevel: 'silent' });
  await server.listen();
});

afterAll(async () => {
  await server?.close();
});

describe('page development', () => {
  it('the page-development program shows the served page, answers it and follows its reloads', async () => {
    const app = await launchApp({ binary: DEV_PROGRAM, origin: DEV_ORIGIN });
    try {
      const { page } = app;
      expect(page.url()).toBe(`${DEV_ORIGIN}/index.html`);
      await page.waitForFunction(() => document.readyState === 'complete');
      expect(await page.title()).toBe('Quorvane Desktop Enterprise');
      expect(await probeBridge(page)).toBe('Command qv_probe not found');

      await page.evaluate(() => { window.beforeReload = true; });
      server.ws.send({ type: 'full-reload' });
      await page.waitForFunction(() => window.beforeReload === undefined && document.readyState === 'complete');
    } finally {
      await app.close();
    }
  });

  it('the shipped program stays on its own page', async () => {
    const app = await launchApp();
    try {
      const { page } = app;
      await page.evaluate((url) => { window.location.href = url; }, `${DEV_ORIGIN}/index.html`);
      await sleep(1500);
      expect(page.url()).toBe(`${APP_ORIGIN}/index.html`);
      expect(await probeBridge(page)).toBe('Command qv_probe not found');
    } finally {
      await app.close();
    }
  });
});
