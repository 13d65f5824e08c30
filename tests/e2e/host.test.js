// The real desktop program under X: page served from the embedded bundle, command bridge,
// downloads, navigation guard, zoom, stored data across restarts, a renderer that ends, private
// data at rest and exit statuses.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  APP_BINARY, APP_ORIGIN, REPO_ROOT, TEST_HOOKS_BINARY, createAppDirs, launchApp, removeAppDirs, spawnApp,
  filesContaining, logIn, registerAccount, startAppService, waitFor,
} from './harness.js';

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const X_INPUT = path.join(REPO_ROOT, 'tests/e2e/x-input.py');

// Processes of the group that still run (zombies wait only for their parent to reap them).
async function liveGroupMembers(groupId) {
  const live = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[2]) === groupId && fields[0] !== 'Z') live.push(Number(entry));
  }
  return live;
}

// As text: the zygote rewrites its process title into one string.
const commandLineOf = async (pid) => (await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '')).replaceAll('\0', ' ');

// Found by their parent in /proc (the engine starts its helpers from threads of its own).
async function childrenOf(pid) {
  const children = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(fields[1]) === pid && fields[0] !== 'Z') children.push(Number(entry));
  }
  return children;
}

// The page's renderers: children of the program's renderer zygote (the helper started with
// --type=zygote without --no-zygote-sandbox, which forks utility processes). They keep the zygote's
// command line, so they are known by their parent.
async function rendererProcesses(programPid) {
  const renderers = [];
  for (const helper of await childrenOf(programPid)) {
    const commandLine = await commandLineOf(helper);
    if (!commandLine.includes('--type=zygote') || commandLine.includes('--no-zygote-sandbox')) continue;
    renderers.push(...await childrenOf(helper));
  }
  return renderers;
}

// The token entry as the Secret Service holds it, read and written beside the program.
const TOKEN_ENTRY = ['user', 'qv_auth_token', 'server', 'it.quorvane.desktop'];

// secret-tool ends with status 1 and says nothing when no entry matches.
async function secretTool(args) {
  try {
    return (await run('secret-tool', args)).stdout;
  } catch (error) {
    if (error.code === 1 && error.stderr === '') return null;
    throw error;
  }
}

const storedToken = () => secretTool(['lookup', ...TOKEN_ENTRY]);

async function restoreToken(value) {
  if (value === null) {
    await secretTool(['clear', ...TOKEN_ENTRY]);
    return;
  }
  await new Promise((resolve, reject) => {
    const child = execFile('secret-tool', ['store', '--label=it.quorvane.desktop', ...TOKEN_ENTRY, 'type', 'plaintext'],
      (error) => (error ? reject(error) : resolve()));
    child.stdin.end(value);
  });
}

const pageScale = (page) =>
  page.evaluate(() => ({
    devicePixelRatio: window.devicePixelRatio,
    visualScale: window.visualViewport.scale,
    widthRatio: window.outerWidth / window.innerWidth,
  }));

describe('desktop host: one running window', () => {
  let app;

  beforeAll(async () => {
    // Arguments the program does not know change nothing.
    app = await launchApp({ args: ['-platform', 'offscreen', '--remote-debugging-port=1', 'https://evil.example/'] });
  });
  afterAll(async () => {
    await app?.close();
  });

  it('shows the entry document of the bundle on a secure private origin', async () => {
    const facts = await app.page.evaluate(async () => {
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
      return {
        href: location.href,
        title: document.title,
        secure: window.isSecureContext,
        digest: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''),
        script: document.querySelector('script[type="module"]')?.src,
        styleRules: [...document.styleSheets].reduce((n, sheet) => n + sheet.cssRules.length, 0),
      };
    });
    expect(facts).toMatchObject({
      href: `${APP_ORIGIN}/index.html`,
      title: 'Quorvane Desktop Enterprise',
      secure: true,
      digest: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
    });
    expect(facts.script).toMatch(/^quorvane:\/\/localhost\/assets\/index-[\w-]+\.js$/);
    expect(facts.styleRules).toBeGreaterThan(0);
  });

  it('opens a 1200 x 800 content area centred on the screen', async () => {
    const geometry = await app.page.evaluate(() => ({
      width: window.innerWidth,
      height: window.innerHeight,
      left: window.screenX - (window.screen.availLeft ?? 0),
      top: window.screenY - (window.screen.availTop ?? 0),
      screenWidth: window.screen.availWidth,
      screenHeight: window.screen.availHeight,
    }));
    expect(geometry).toMatchObject({ width: 1200, height: 800 });
    expect(geometry.left).toBe(Math.floor((geometry.screenWidth - 1200) / 2));
    expect(geometry.top).toBe(Math.floor((geometry.screenHeight - 800) / 2));
  });

  it('answers unknown paths with the document, typed from its content', async () => {
    const answers = await app.page.evaluate(async () => {
      const get = (url) => new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        request.open('GET', url);
        request.onload = () => resolve({ type: request.getResponseHeader('content-type'), start: request.responseText.slice(0, 15) });
        request.onerror = () => reject(new Error(`XHR failed: ${url}`));
        request.send();
      });
      const sheet = document.querySelector('link[rel="stylesheet"]').getAttribute('href');
      return {
        unknownScript: await get('/assets/missing.js'),
        escapedDocument: await get('/index%2Ehtml'),
        sheet: await get(sheet),
        sheetOtherCase: await get(sheet.toUpperCase()),
      };
    });
    expect(answers.unknownScript).toEqual({ type: 'text/html', start: '<!DOCTYPE html>' });
    expect(answers.escapedDocument).toEqual({ type: 'text/html', start: '<!DOCTYPE html>' });
    expect(answers.sheet.type).toBe('text/css');
    expect(answers.sheetOtherCase.type).toBe('text/html');
  });

  it('refuses a command nobody takes with its code and text', async () => {
    const refusal = await app.page.evaluate(() =>
      window.qvHost.invoke('read_app_version', {}).then(() => 'resolved', (error) => error));
    expect(refusal).toEqual({ code: 'unknown-command', message: 'Command read_app_version not found' });
  });

  // The web channel and the object it publishes live in a world of the host's own: the page sees
  // qvHost.invoke and nothing of Qt's (no transport, no objectName, destroyed or deleteLater).
  it('gives the page the command call and nothing else', async () => {
    const surface = await app.page.evaluate(() => ({
      qt: typeof window.qt,
      channel: typeof window.QWebChannel,
      hostMembers: Object.getOwnPropertyNames(window.qvHost),
      frozen: Object.isFrozen(window.qvHost),
      enumerable: Object.keys(window).includes('qvHost'),
    }));
    expect(surface).toEqual({ qt: 'undefined', channel: 'undefined', hostMembers: ['invoke'], frozen: true, enumerable: false });
    const names = ['deleteLater', 'destroyed', 'objectName', 'objectNameChanged', 'invoke', 'answered'];
    const answers = await app.page.evaluate((list) => Promise.all(list.map((name) =>
      window.qvHost.invoke(name, {}).then(() => 'resolved', (error) => error))), names);
    expect(answers).toEqual(names.map((name) => ({ code: 'unknown-command', message: `Command ${name} not found` })));
    // Malformed call events of a page script reach nothing and break nothing.
    await app.page.evaluate(() => {
      for (const detail of ['', 'x', '{}', '[1,"deleteLater"]', '[1.5,"take_restart_notice","{}"]', '[1,2,3]']) {
        document.dispatchEvent(new CustomEvent('qv-host-call', { detail }));
      }
    });
    expect(await app.page.evaluate(() => window.qvHost.invoke('take_restart_notice'))).toBe(false);
  });

  it('saves page downloads in the Downloads folder without overwriting', async () => {
    const save = (text) => app.page.evaluate((content) => {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([content], { type: 'application/octet-stream' }));
      link.download = 'x.ots';
      document.body.append(link);
      link.click();
      link.remove();
    }, text);
    const finished = async () => {
      const names = (await readdir(app.dirs.downloads)).sort();
      return names.length === 2 && names.every((n) => !n.endsWith('download')) ? names : null;
    };
    await save('first');
    await waitFor(async () => (await readdir(app.dirs.downloads)).includes('x.ots'), 'the first download');
    await save('second');
    expect(await waitFor(finished, 'the second download')).toEqual(['x (1).ots', 'x.ots']);
    expect(await readFile(path.join(app.dirs.downloads, 'x.ots'), 'utf8')).toBe('first');
    expect(await readFile(path.join(app.dirs.downloads, 'x (1).ots'), 'utf8')).toBe('second');
  });

  it.each([
    'http://127.0.0.1:9/',
    'https://evil.example/',
    'quorvane://evil/index.html',
    'quorvane://localhost.evil/index.html',
    'data:text/html,<title>x</title>',
  ])('keeps the window on the app when the page navigates to %s', async (target) => {
    await app.page.evaluate((url) => { window.location.href = url; }, target);
    await sleep(700);
    const state = await app.page.evaluate(async () => ({
      href: location.href,
      bridge: await window.qvHost.invoke('no_such_command').catch((e) => e),
    }));
    expect(state).toEqual({
      href: `${APP_ORIGIN}/index.html`, bridge: { code: 'unknown-command', message: 'Command no_such_command not found' },
    });
  });

  // A blank document is committed without asking the window, so only the command gate stands.
  it('refuses commands from a document that is not the app', async () => {
    await app.page.evaluate(() => { window.location.href = 'about:blank'; });
    await waitFor(() => app.page.url() === 'about:blank', 'the blank document');
    const refusal = await app.page.evaluate(() => window.qvHost.invoke('calculate_file_sha256', { filePath: '/etc/hostname' })
      .then(() => 'resolved', (error) => error));
    expect(refusal).toEqual({ code: 'not-allowed', message: 'Command calculate_file_sha256 not allowed by ACL' });
    await app.page.goto(`${APP_ORIGIN}/index.html`);
    expect(await app.page.title()).toBe('Quorvane Desktop Enterprise');
  });

  // Real X input, the way a user's keys and wheel reach the window (DevTools input bypasses Qt).
  // A plain notch and a plain key must reach the page first, so a lost input path cannot pass
  // for a blocked zoom; the first notch can come before the window is under the pointer.
  it('keeps the page scale at 1 under the zoom keys and Ctrl+wheel', async () => {
    const input = (...actions) => run('python3', [X_INPUT, ...actions]);
    await app.page.evaluate(() => {
      window.__input = { wheels: 0, keys: 0 };
      window.addEventListener('wheel', () => { window.__input.wheels += 1; });
      window.addEventListener('keydown', () => { window.__input.keys += 1; });
    });
    const { x, y } = await app.page.evaluate(() => ({
      x: Math.round(window.screenX + window.outerWidth / 2), y: Math.round(window.screenY + window.outerHeight / 2),
    }));
    const reached = () => app.page.evaluate(() => window.__input.wheels > 0 && window.__input.keys > 0);
    for (let attempt = 0; attempt < 10 && !(await reached()); attempt += 1) {
      await input(`move:${x},${y}`, 'sleep:100', 'wheel:down', 'key:Shift_L', 'sleep:400');
    }
    expect(await reached()).toBe(true);
    await input('down:Control_L', 'wheel:up', 'wheel:up', 'wheel:up', 'key:plus', 'key:equal', 'key:KP_Add',
      'key:minus', 'key:0', 'up:Control_L', 'sleep:500');
    expect(await pageScale(app.page)).toEqual({ devicePixelRatio: 1, visualScale: 1, widthRatio: 1 });
  });
});

describe('desktop host: stored data and instances', () => {
  let dirs;
  beforeAll(async () => { dirs = await createAppDirs(); });
  afterAll(async () => { if (dirs) await removeAppDirs(dirs); });

  it('keeps page storage across a restart, in the identifier folder of XDG data home', async () => {
    const first = await launchApp({ dirs });
    await first.page.evaluate(() => localStorage.setItem('qv_theme', 'dark'));
    await first.page.evaluate(() => window.close());
    expect(await first.waitForExit(20000)).toEqual({ code: 0, signal: null });
    await first.close();
    expect(existsSync(path.join(dirs.data, 'it.quorvane.desktop'))).toBe(true);

    const second = await launchApp({ dirs });
    try {
      expect(await second.page.evaluate(() => localStorage.getItem('qv_theme'))).toBe('dark');
    } finally {
      await second.close();
    }
  });

  it('opens a second, independent window while the first runs', async () => {
    const first = await launchApp({ dirs });
    try {
      const second = await launchApp({ dirs });
      try {
        expect(second.proc.pid).not.toBe(first.proc.pid);
        expect(await second.page.title()).toBe('Quorvane Desktop Enterprise');
        expect(await first.page.title()).toBe('Quorvane Desktop Enterprise');
      } finally {
        await second.close();
      }
    } finally {
      await first.close();
    }
  });
});

describe('desktop host: the page\'s renderer ends', () => {
  const RELOAD_LINE = /^the page's renderer ended \(status \d, exit code \d+\); loading it again in 0 ms$/m;

  // Killing the renderer is what a crash or the out-of-memory killer does to it.
  it('loads the page again and tells the user, once', async () => {
    const app = await launchApp();
    let browser;
    try {
      await app.page.waitForFunction(() => window.app !== undefined);
      await app.page.evaluate(() => { window.qvBeforeTheEnd = true; });
      const renderers = await rendererProcesses(app.proc.pid);
      expect(renderers.length).toBeGreaterThan(0);
      // A DevTools session that sees the crash is spent (playwright asserts on what follows it):
      // leave before the end and attach afresh once the host has started loading the page again.
      await app.browser.close();
      for (const pid of renderers) process.kill(pid, 'SIGKILL');
      await waitFor(() => RELOAD_LINE.test(app.output.stderr), 'the host to load the page again', 30000);

      const reloaded = await waitFor(async () => {
        browser ??= await chromium.connectOverCDP(app.cdpUrl);
        const page = browser.contexts().flatMap((context) => context.pages()).find((p) => p.url().startsWith(APP_ORIGIN));
        const ready = await page?.evaluate(() => window.app !== undefined && window.qvBeforeTheEnd === undefined).catch(() => false);
        if (ready) return page;
        await browser.close().catch(() => {});
        browser = undefined;
        return null;
      }, 'the page to be loaded again', 30000);
      await reloaded.waitForFunction((text) => [...document.querySelectorAll('.toast.warning')]
        .some((toast) => toast.lastElementChild.textContent === text),
      "La pagina si è interrotta in modo imprevisto ed è stata ricaricata: le operazioni in corso si sono fermate, controlla l'Archivio prima di ripeterle.",
      { timeout: 10000 });
      expect(await reloaded.evaluate(() => location.href)).toBe(`${APP_ORIGIN}/index.html`);
      expect(await reloaded.evaluate(() => window.qvHost.invoke('take_restart_notice'))).toBe(false);
      expect(await rendererProcesses(app.proc.pid)).not.toEqual(renderers);
    } finally {
      await browser?.close().catch(() => {});
      await app.close();
    }
  });

  it('shows no notice on an ordinary start', async () => {
    const app = await launchApp();
    try {
      await app.page.waitForFunction(() => window.app !== undefined);
      await sleep(500);
      expect(await app.page.evaluate(() => document.querySelectorAll('.toast.warning').length)).toBe(0);
    } finally {
      await app.close();
    }
  });
});

describe('desktop host: private data at rest', () => {
  const PASSWORD = 'segreta-cache-789';
  const stamp = `${process.pid}-${Date.now()}`;
  const RECORD_NAME = `perizia-riservata-${stamp}.pdf`;
  const CLIENT_CODE = `CLIENTE-RISERVATO-${stamp}`;
  const MARKER = `segnaposto-cache-${stamp}`;
  let service;

  beforeAll(async () => { service = await startAppService(); });
  afterAll(async () => { await service?.close(); });

  const api = async (route, body, token) => {
    const response = await fetch(`${service.url}/api/v1${route}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    });
    expect(response.ok, `${route}: ${response.status}`).toBe(true);
    return response.json();
  };

  // Service answers stay in memory: after a session that lists the register, no record name or
  // client code is in any file of the program's folders, where the page's own storage is found.
  it('writes no service answer into the program\'s folders', async () => {
    const account = { email: `cache-e2e-${stamp}@example.it`, password: PASSWORD, nome: 'Studio Riservato' };
    const token = await registerAccount(service.url, account);
    await api('/notarize-hash', {
      hash: 'ab'.repeat(32), filename: RECORD_NAME, method: 'OTS', client_code: CLIENT_CODE, notarize: true,
    }, token);

    const app = await launchApp();
    const { dirs, page } = app;
    try {
      await logIn(page, account);
      await page.click('.nav-item[data-tab="archive"]');
      await page.waitForFunction((name) => document.getElementById('archive-table-body').textContent.includes(name),
        RECORD_NAME, { timeout: 15000 });
      // Shown again from a second answer, which a disk cache would also keep.
      await page.click('#refresh-archive-btn');
      await page.evaluate((marker) => localStorage.setItem('qv_e2e_marker', marker), MARKER);
      await page.evaluate(() => window.close());
      expect(await app.waitForExit(20000)).toEqual({ code: 0, signal: null });

      const folders = [dirs.data, dirs.cache, dirs.config];
      expect(await filesContaining(folders, RECORD_NAME)).toEqual([]);
      expect(await filesContaining(folders, CLIENT_CODE)).toEqual([]);
      // The search does find what the engine writes there: the marker the page stored.
      expect((await filesContaining(folders, MARKER)).length).toBeGreaterThan(0);
    } finally {
      await app.close();
    }
  });
});

describe('desktop host: process end', () => {
  it('ends with status 0 and leaves no process when the window is closed', async () => {
    const app = await launchApp();
    try {
      await app.page.evaluate(() => window.close());
      expect(await app.waitForExit(20000)).toEqual({ code: 0, signal: null });
      await waitFor(async () => (await liveGroupMembers(app.proc.pid)).length === 0, 'the engine processes to end');
    } finally {
      await app.close();
    }
  });

  // The page saves its token and closes at once: the exit must stay clean (the web engine's threads
  // once outlived it) and the store must get the token. Several rounds, as both faults came by chance.
  it('ends with status 0 and keeps the token when the window closes on pending token commands', async (context) => {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) context.skip('no D-Bus session for the Secret Service');
    const before = await storedToken();
    try {
      for (let round = 0; round < 5; round += 1) {
        // With no stored token the page asks the service nothing and leaves the store alone.
        await restoreToken(null);
        const token = `close-race-${round}-${Date.now()}`;
        const app = await launchApp();
        try {
          await app.page.evaluate((value) => {
            window.qvHost.invoke('credential_delete', { key: 'qv_auth_token' });
            window.qvHost.invoke('credential_set', { key: 'qv_auth_token', value });
            window.close();
          }, token);
          const exit = await app.waitForExit(20000);
          expect(exit, app.output.stderr.split('\n').slice(-15).join('\n')).toEqual({ code: 0, signal: null });
          expect(await storedToken()).toBe(token);
        } finally {
          await app.close();
        }
      }
    } finally {
      await restoreToken(before);
    }
  });

  it.each([
    {
      name: 'the web view data folder cannot be created',
      env: (dirs) => ({ XDG_DATA_HOME: path.join(dirs.root, 'a-file') }),
      line: /^Failed to setup app: cannot create the web view data folder .*a-file\/it\.quorvane\.desktop$/m,
    },
    {
      // As a missing web view runtime would be: the engine's helper program cannot be found.
      name: 'the web engine cannot start',
      env: () => ({ QTWEBENGINEPROCESS_PATH: '/nonexistent/QtWebEngineProcess' }),
      line: /^Failed to setup app: .*could not find it\.$/m,
    },
    {
      name: 'no display can be opened',
      env: () => ({ DISPLAY: '', WAYLAND_DISPLAY: '', QT_QPA_PLATFORM: 'xcb' }),
      line: /^errore durante l'esecuzione dell'applicazione: .+$/m,
    },
  ])('ends with status 101 and one line when $name', async ({ env, line }) => {
    const dirs = await createAppDirs();
    await writeFile(path.join(dirs.root, 'a-file'), '');
    const started = await spawnApp({ dirs, env: env(dirs) });
    try {
      expect(await started.waitForExit(30000)).toEqual({ code: 101, signal: null });
      expect(started.output.stderr).toMatch(line);
    } finally {
      await started.kill();
      await removeAppDirs(dirs);
    }
  });
});

describe('desktop host: folder picker of the test program', () => {
  it('answers the directory picker with the scripted folder, read access only for the app', async () => {
    const folder = await mkdtemp(path.join(os.tmpdir(), 'qv-pick-'));
    await writeFile(path.join(folder, 'contratto.pdf'), 'pdf');
    const app = await launchApp({ testHooks: true, env: { QV_TEST_PICK_FOLDER: folder } });
    try {
      await app.page.evaluate(() => {
        const button = document.createElement('button');
        button.id = 'qv-test-pick';
        button.textContent = 'pick';
        button.style.cssText = 'position:fixed;top:0;left:0;z-index:99999';
        button.addEventListener('click', async () => {
          try {
            const handle = await window.showDirectoryPicker();
            const names = [];
            for await (const entry of handle.values()) names.push(entry.name);
            const file = await (await handle.getFileHandle('contratto.pdf')).getFile();
            window.__picked = { name: handle.name, names, text: await file.text() };
          } catch (error) {
            window.__picked = { error: `${error.name}: ${error.message}` };
          }
        });
        document.body.append(button);
      });
      await app.page.click('#qv-test-pick');
      const picked = await waitFor(() => app.page.evaluate(() => window.__picked), 'the picked folder');
      expect(picked).toEqual({ name: path.basename(folder), names: ['contratto.pdf'], text: 'pdf' });
    } finally {
      await app.close();
      await rm(folder, { recursive: true, force: true });
    }
  });

  it('is absent from the shipped program', async () => {
    const shipped = await readFile(APP_BINARY);
    const testProgram = await readFile(TEST_HOOKS_BINARY);
    const holds = (binary, text) => binary.includes(text) || binary.includes(Buffer.from(text, 'utf16le'));
    expect(holds(testProgram, 'QV_TEST_PICK_FOLDER')).toBe(true);
    expect(holds(shipped, 'QV_TEST_PICK_FOLDER')).toBe(false);
    expect(holds(shipped, 'QV_TEST_PICK_FILES')).toBe(false);
    expect(holds(shipped, 'QV_TEST_PICK_CERTIFICATE')).toBe(false);
  });
});
