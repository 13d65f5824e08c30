// The session in the real window: a login survives a restart through the Secret Service, with the
// account the report names as the firm, and the token is written nowhere under the program's own
// user folders (web view data included).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  createAppDirs, filesContaining, invoke, launchApp, logIn, registerAccount, removeAppDirs, startAppService,
} from './harness.js';

const ACCOUNT = { email: 'sessione-e2e@example.it', password: 'segreta-e2e-456', nome: 'Studio Sessione' };
const TOKEN_KEY = 'qv_auth_token';
const STORE_FAILURE_PREFIX = 'Archivio credenziali non disponibile: ';
const MARKER = `segnaposto-e2e-${process.pid}-${Date.now()}`;

// Closing the window ends the program normally, so the web view writes its data to disk.
async function closeWindow(app) {
  await app.page.evaluate(() => window.close());
  const exit = await app.waitForExit(20000);
  expect(exit, app.output.stderr.split('\n').slice(-15).join('\n')).toEqual({ code: 0, signal: null });
}

// The token store's answer to a read says whether a Secret Service answers at all.
const storeIsAbsent = (answer) => answer.rejected?.code === 'store-failed';

const loginDialogDisplay = (page) => page.evaluate(() => document.getElementById('login-modal').style.display);

let service;
let dirs;
let keyringBefore;

beforeAll(async () => {
  service = await startAppService();
  await registerAccount(service.url, ACCOUNT);
  dirs = await createAppDirs();
});

afterAll(async () => {
  if (dirs) await removeAppDirs(dirs);
  await service?.close();
});

describe('session across restarts', () => {
  it('is restored from the Secret Service and the token stays out of the web view\'s data', async (context) => {
    let token;
    const first = await launchApp({ dirs });
    try {
      const { page } = first;
      keyringBefore = await invoke(page, 'credential_get', { key: TOKEN_KEY });
      if (storeIsAbsent(keyringBefore)) {
        expect(process.env.QV_SECRET_SERVICE, 'no Secret Service in a run with one').not.toBe('present');
        context.skip(`no Secret Service reachable: ${keyringBefore.rejected.message}`);
      }
      // A token another suite left in the keyring is unknown to this fresh stand-in: the start-up
      // check drops it, and the dialog asks for a login either way.
      await logIn(page, ACCOUNT);
      token = await page.evaluate(() => window.app.api.token);
      expect(token).toEqual(expect.any(String));
      const kept = await invoke(page, 'credential_get', { key: TOKEN_KEY });
      expect(JSON.parse(kept.resolved)).toEqual({ token, account: { name: ACCOUNT.nome, email: ACCOUNT.email } });
      await page.evaluate((marker) => localStorage.setItem('qv_e2e_marker', marker), MARKER);
      await closeWindow(first);
    } finally {
      await first.close();
    }

    const second = await launchApp({ dirs });
    try {
      const { page } = second;
      await page.waitForFunction(() => document.getElementById('login-modal').style.display !== ''
        && document.getElementById('user-credits').textContent !== '0 Crediti', null, { timeout: 30000 });
      expect(await loginDialogDisplay(page)).toBe('none');
      expect(await page.evaluate(() => [
        window.app.api.token,
        window.app.api.account,
        document.getElementById('user-email').textContent,
        document.getElementById('user-credits').textContent,
      ])).toEqual([token, { name: ACCOUNT.nome, email: ACCOUNT.email }, 'Account Utente', '3 Crediti']);
      expect(await page.evaluate(() => localStorage.getItem('qv_auth_token'))).toBeNull();

      // Logging out removes the token from the keyring too.
      await page.click('#logout-btn');
      await expect.poll(() => invoke(page, 'credential_get', { key: TOKEN_KEY })).toEqual({ resolved: null });
      // Other suites in the same keyring session find the entry as it was.
      if (typeof keyringBefore.resolved === 'string') {
        await invoke(page, 'credential_set', { key: TOKEN_KEY, value: keyringBefore.resolved });
      }
      await closeWindow(second);
    } finally {
      await second.close();
    }

    expect(await filesContaining([dirs.root], token)).toEqual([]);
    // The search does find what the page stores: the marker written into page storage.
    expect((await filesContaining([dirs.root], MARKER)).length).toBeGreaterThan(0);
  });
});

// scripts/keyring-session.sh --without-secret-service: the token commands fail, the page keeps the
// session in memory for this run only, and no plain file takes the token instead.
describe('session without a Secret Service', () => {
  it('lasts for this run only and the token is written nowhere', async (context) => {
    let token;
    const first = await launchApp({ dirs });
    try {
      const { page } = first;
      const before = await invoke(page, 'credential_get', { key: TOKEN_KEY });
      if (!storeIsAbsent(before)) {
        expect(process.env.QV_SECRET_SERVICE, 'a Secret Service answered in a run without one').not.toBe('absent');
        context.skip('a Secret Service answers here');
      }
      await logIn(page, ACCOUNT);
      token = await page.evaluate(() => window.app.api.token);
      expect(token).toEqual(expect.any(String));
      const stored = await invoke(page, 'credential_set', { key: TOKEN_KEY, value: token });
      expect(stored.rejected.code).toBe('store-failed');
      expect(stored.rejected.message).toMatch(new RegExp(`^${STORE_FAILURE_PREFIX}`));
      expect(stored.rejected.message).not.toContain(token);
      expect(await page.evaluate(() => localStorage.getItem('qv_auth_token'))).toBeNull();
      await closeWindow(first);
    } finally {
      await first.close();
    }

    // The next run asks for the login again.
    const second = await launchApp({ dirs });
    try {
      await second.page.waitForFunction(() => document.getElementById('login-modal').style.display === 'flex');
      await closeWindow(second);
    } finally {
      await second.close();
    }
    expect(await filesContaining([dirs.root], token)).toEqual([]);
  });
});
