// Page development: the page-development program shows the page Vite's development server serves,
// its bridge answers that page and the server's reloads reach it, and it keeps its data and session
// apart from the shipped program's; the shipped program never goes to that address.
import { readdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { createServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  APP_ORIGIN, REPO_ROOT, createAppDirs, invoke, launchApp,
} from './harness.js';

const DEV_PROGRAM = path.join(REPO_ROOT, 'build/quorvane_desktop_dev');
const DEV_ORIGIN = 'http://localhost:5173'; // kDevUrl in src/core/config.h
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// An unknown command is refused with "not found" by a bridge that answers the page, and with
// "not allowed" by one that does not: a probe that changes nothing.
const probeBridge = (page) => page.evaluate(() => window.qvHost.invoke('qv_probe', {}).then(
  () => 'answered', (error) => error.message,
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

  // Under the same user: a page under development must not read or change the shipped program's
  // session, register or stored pages.
  it('the page-development program keeps a data folder and a session of its own', async () => {
    const dirs = await createAppDirs();
    try {
      const dev = await launchApp({ binary: DEV_PROGRAM, origin: DEV_ORIGIN, dirs });
      try {
        expect(await invoke(dev.page, 'credential_set', { key: 'qv_auth_token', value: 'sessione-di-sviluppo' }))
          .toEqual({ resolved: null });
      } finally {
        await dev.close();
      }
      const shipped = await launchApp({ dirs });
      try {
        const seen = await invoke(shipped.page, 'credential_get', { key: 'qv_auth_token' });
        expect(seen).toHaveProperty('resolved');
        expect(seen.resolved).not.toBe('sessione-di-sviluppo');
      } finally {
        await shipped.close();
      }
      expect(await readdir(dirs.data)).toEqual(expect.arrayContaining(['it.quorvane.desktop', 'it.quorvane.desktop.dev']));
    } finally {
      await rm(dirs.root, { recursive: true, force: true });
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
