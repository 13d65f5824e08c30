// The Debian package made from the build: what it installs, what it declares, that the desktop
// entry and AppStream data pass Debian's validators, and that the installed program (unpacked into
// a temporary root) starts and shows its page.
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { APP_ORIGIN, APP_SERVICE_URL, REPO_ROOT, launchApp } from './harness.js';

const run = promisify(execFile);
const BUILD = path.join(REPO_ROOT, 'build');

const INSTALLED_FILES = [
  './usr/bin/quorvane_desktop',
  './usr/share/applications/quorvane-desktop.desktop',
  './usr/share/icons/hicolor/128x128/apps/quorvane-desktop.png',
  './usr/share/icons/hicolor/256x256/apps/quorvane-desktop.png',
  './usr/share/icons/hicolor/32x32/apps/quorvane-desktop.png',
  './usr/share/metainfo/it.quorvane.desktop.metainfo.xml',
];

let work;
let deb;
let root;

const field = async (name) => (await run('dpkg-deb', ['-f', deb, name])).stdout.trim();

beforeAll(async () => {
  work = await mkdtemp(path.join(os.tmpdir(), 'qv-package-'));
  await run('cpack', ['-G', 'DEB', '-B', path.join(work, 'out'), '--config', path.join(BUILD, 'CPackConfig.cmake')],
    { cwd: BUILD, maxBuffer: 16 * 1024 * 1024 });
  const made = (await readdir(path.join(work, 'out'))).filter((name) => name.endsWith('.deb'));
  expect(made).toEqual(['quorvane-desktop_1.0.0_amd64.deb']);
  deb = path.join(work, 'out', made[0]);
  root = path.join(work, 'root');
  await run('dpkg-deb', ['-x', deb, root]);
}, 600000);

afterAll(async () => {
  if (work) await rm(work, { recursive: true, force: true });
});

describe('Debian package', () => {
  it('installs the shipped program, its desktop entry, icons and AppStream data, nothing else', async () => {
    const { stdout } = await run('dpkg-deb', ['-c', deb]);
    const files = stdout.split('\n').filter((line) => line.startsWith('-'))
      .map((line) => line.split(/\s+/).pop()).sort();
    expect(files).toEqual(INSTALLED_FILES);
  });

  it('declares the libraries the program links, libsecret, a Secret Service provider and Qt\'s translations', async () => {
    expect(await field('Package')).toBe('quorvane-desktop');
    expect(await field('Version')).toBe('1.0.0');
    expect(await field('Architecture')).toBe('amd64');
    expect(await field('Maintainer')).not.toBe('');
    const depends = (await field('Depends')).split(/,\s*/);
    // Computed from the binary by dpkg-shlibdeps, with versions.
    for (const library of ['libqt6webenginewidgets6', 'libqt6webchannel6', 'libqt6keychain1', 'libssl3', 'libbrotli1']) {
      expect(depends.some((d) => d.startsWith(`${library} (>=`)), library).toBe(true);
    }
    // Loaded only at run time, so no library scan finds them.
    expect(depends).toContain('libsecret-1-0');
    expect(depends).toContain('gnome-keyring | org.freedesktop.secrets');
    expect(depends).toContain('qt6-translations-l10n');
  });

  it('says in its description which services the build talks to', async () => {
    const description = await field('Description');
    expect(description.split('\n')[0]).toBe('Proves that documents existed unchanged at a given time');
    expect(description.replace(/\s+/g, ' ')).toContain(`local development stand-in of the services at ${APP_SERVICE_URL}/api/v1`);
  });

  it('ships a stripped program without the test hooks', async () => {
    const binary = path.join(root, 'usr/bin/quorvane_desktop');
    const { stdout } = await run('file', ['-b', binary]);
    expect(stdout).toMatch(/ELF 64-bit .* stripped/);
    expect(stdout).not.toMatch(/not stripped/);
    const bytes = await readFile(binary);
    expect(bytes.includes('QV_TEST_PICK_FILES')).toBe(false);
  });

  it('has icons of the size their hicolor folder names', async () => {
    for (const size of [32, 128, 256]) {
      const png = await readFile(path.join(root, `usr/share/icons/hicolor/${size}x${size}/apps/quorvane-desktop.png`));
      expect([png.readUInt32BE(16), png.readUInt32BE(20)], `${size}`).toEqual([size, size]);
    }
  });

  it('passes desktop-file-validate and appstreamcli validate', async () => {
    await run('desktop-file-validate', [path.join(root, 'usr/share/applications/quorvane-desktop.desktop')]);
    const { stdout } = await run('appstreamcli', ['validate', '--no-net',
      path.join(root, 'usr/share/metainfo/it.quorvane.desktop.metainfo.xml')]);
    expect(stdout).toContain('Validation was successful');
  });

  // A session token kept by an earlier program in the keyring would sign the page in (or, with
  // no service to ask, keep the session and hide the dialog): the program starts without one.
  it('starts from the unpacked tree and shows the page with its login dialog', async () => {
    await run('secret-tool', ['clear', 'user', 'qv_auth_token', 'server', 'it.quorvane.desktop']).catch((error) => {
      if (error.code !== 1) throw error; // 1: there was none
    });
    const app = await launchApp({ binary: path.join(root, 'usr/bin/quorvane_desktop') });
    try {
      expect(app.page.url()).toBe(`${APP_ORIGIN}/index.html`);
      expect(await app.page.title()).toBe('Quorvane Desktop Enterprise');
      await app.page.waitForFunction(() => document.getElementById('login-modal').style.display === 'flex');
    } finally {
      await app.close();
    }
  });
});
