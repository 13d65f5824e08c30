// The native commands called from the app's own page in the real window: the link opener with
// stand-in launchers on PATH (the window keeps answering while a launcher runs) and the token store
// round trip. Fingerprints of files the user chose are host-fingerprints.test.js's.
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { invoke, launchApp } from './harness.js';


/** A stand-in launcher that records its arguments, NUL-separated, then runs `then` (by default: succeeds). */
async function writeLauncher(bin, name, recordPath, then = 'exit 0') {
  const script = path.join(bin, name);
  await writeFile(script, `#!/bin/sh\nprintf '%s\\0' "$@" > '${recordPath}'\n${then}\n`);
  await chmod(script, 0o755);
}

async function recordedArguments(recordPath) {
  const raw = await readFile(recordPath, 'utf8').catch(() => null);
  return raw === null ? null : raw.split('\0').slice(0, -1);
}

describe('native commands from the page', () => {
  let work;
  let bin;
  let app;
  let records;

  beforeAll(async () => {
    work = await mkdtemp(path.join(os.tmpdir(), 'qv-commands-e2e-'));
    bin = path.join(work, 'bin');
    await mkdir(bin);
    records = { gio: path.join(work, 'gio.args'), 'xdg-open': path.join(work, 'xdg-open.args') };
    for (const [name, record] of Object.entries(records)) await writeLauncher(bin, name, record);
    // C.UTF-8 keeps the system's error texts in English whatever the machine's language is.
    app = await launchApp({ env: { PATH: `${bin}:${process.env.PATH}`, LC_ALL: 'C.UTF-8' } });
  });

  afterAll(async () => {
    await app?.close();
    if (work) await rm(work, { recursive: true, force: true });
  });

  beforeEach(async () => {
    for (const [name, record] of Object.entries(records)) {
      await rm(record, { force: true });
      await writeLauncher(bin, name, record);
    }
  });

  it('open_external_url hands the text unchanged to the launcher and resolves null', async () => {
    const url = "https://example.org/verifica?id=42&nota=a%20b'c";
    expect(await invoke(app.page, 'open_external_url', { url })).toEqual({ resolved: null });
    expect(await recordedArguments(records.gio)).toEqual(['open', '--', url]);
    expect(await recordedArguments(records['xdg-open'])).toBeNull();
  });

  // As xdg-open without a desktop does, the stand-in stays in the foreground: the window answers
  // other calls meanwhile, and the link call resolves as started once the verdict limit is past.
  it('open_external_url never holds the window while the launcher runs', async () => {
    const pidFile = path.join(work, 'launcher.pid');
    await writeLauncher(bin, 'gio', records.gio, `echo $$ > '${pidFile}'\nexec sleep 30`);
    try {
      const timings = await app.page.evaluate(async () => {
        const started = performance.now();
        const opened = window.qvHost.invoke('open_external_url', { url: 'https://example.org/guida' })
          .then((value) => ({ value, after: performance.now() - started }));
        await new Promise((resolve) => setTimeout(resolve, 300));
        const asked = performance.now();
        const refusal = await window.qvHost.invoke('no_such_command').catch((error) => error);
        const otherCall = performance.now() - asked;
        return { refusal, otherCall, opened: await opened };
      });
      expect(timings.refusal).toEqual({ code: 'unknown-command', message: 'Command no_such_command not found' });
      expect(timings.otherCall).toBeLessThan(1000);
      expect(timings.opened.value).toBeNull();
      // Qt's coarse timers may fire up to 5 % early on the 3 s limit.
      expect(timings.opened.after).toBeGreaterThan(2700);
      expect(await recordedArguments(records.gio)).toEqual(['open', '--', 'https://example.org/guida']);
    } finally {
      const pid = Number(await readFile(pidFile, 'utf8').catch(() => '0'));
      if (pid > 0) process.kill(pid, 'SIGTERM');
    }
  });

  it('open_external_url rejects with the launcher\'s failure when it ends badly at once', async () => {
    await writeLauncher(bin, 'gio', records.gio, 'exit 4');
    expect(await invoke(app.page, 'open_external_url', { url: 'https://example.org/contatti' })).toEqual({
      rejected: { code: 'open-failed', message: "Impossibile aprire l'URL: gio ended with exit status 4" },
    });
    expect(await recordedArguments(records['xdg-open'])).toBeNull();
  });

  it('open_external_url refuses an argument under another key without launching', async () => {
    expect(await invoke(app.page, 'open_external_url', { URL: 'https://example.org' })).toEqual({
      rejected: {
        code: 'invalid-arguments', message: 'invalid args `url` for command `open_external_url`: expected a string value',
      },
    });
    expect(await recordedArguments(records['xdg-open'])).toBeNull();
    expect(await recordedArguments(records.gio)).toBeNull();
  });

  it('a name differing only in letter case is not found', async () => {
    expect(await invoke(app.page, 'Open_External_Url', { url: 'https://example.org' })).toEqual({
      rejected: { code: 'unknown-command', message: 'Command Open_External_Url not found' },
    });
  });

  it('the session token goes through the Secret Service and back', async (context) => {
    const before = await invoke(app.page, 'credential_get', { key: 'qv_auth_token' });
    if (before.rejected?.code === 'store-failed') {
      context.skip(`no Secret Service reachable: ${before.rejected.message}`);
    }
    try {
      expect(await invoke(app.page, 'credential_set', { key: 'qv_auth_token', value: 'e2e-token-1' }))
        .toEqual({ resolved: null });
      expect(await invoke(app.page, 'credential_get', { key: 'qv_auth_token' })).toEqual({ resolved: 'e2e-token-1' });
      expect(await invoke(app.page, 'credential_delete', { key: 'qv_auth_token' })).toEqual({ resolved: null });
      expect(await invoke(app.page, 'credential_get', { key: 'qv_auth_token' })).toEqual({ resolved: null });
    } finally {
      // Other suites in the same keyring session must find the entry as it was.
      if (typeof before.resolved === 'string') {
        await invoke(app.page, 'credential_set', { key: 'qv_auth_token', value: before.resolved });
      }
    }
  });
});
