// The system's folder dialog as the real program opens it (not the test program's answer), read
// the way a screen reader reads it, over the desktop's accessibility bus: Qt's own texts in
// Italian, and the dialog open in the user's home.
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { REPO_ROOT, launchApp, waitFor } from './harness.js';

const run = promisify(execFile);
const ACCESSIBLE_TREE = path.join(REPO_ROOT, 'tests/e2e/accessible-tree.py');
const DIALOG_TITLE = 'Seleziona Cartella';

const accessibleTree = async (...window) => JSON.parse((await run('python3', [ACCESSIBLE_TREE, ...window])).stdout || '[]');

let app;

beforeAll(async () => {
  // The bus runs before the program starts, which registers with it then.
  await accessibleTree();
  app = await launchApp({ env: { QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' } });
  await app.page.waitForFunction(() => window.app !== undefined);
});

afterAll(async () => {
  await app?.close();
});

describe('the folder dialog', () => {
  it('speaks Italian and opens in the home folder', async () => {
    await app.page.evaluate(() => document.getElementById('select-folder-btn').click());
    const elements = await waitFor(async () => {
      const found = await accessibleTree(DIALOG_TITLE);
      return found.length > 0 && found;
    }, 'the folder dialog on the accessibility bus');
    const named = (role) => elements.filter(([r]) => r === role).map(([, name]) => name);
    expect(named('label')).toEqual(expect.arrayContaining(['Cerca in:', 'Cartella:', 'File di tipo:']));
    expect(named('push button')).toEqual(expect.arrayContaining(['Scegli', 'Annulla', 'Indietro', 'Cartella superiore', 'Crea nuova cartella']));
    expect(named('column header')).toEqual(['Nome', 'Dimensione', 'Tipo', 'Data di modifica']);
    expect(named('combo box')).toEqual([app.dirs.home, 'Cartelle']);
  });
});
