// The program's own evidence files (".ots", ".tsr", ".tsr.ots", ".tst") inside a folder the
// notarize screen takes: the folder picker, a dropped folder and, inside the desktop host, the
// host's folder dialog leave them out and say how many; a file picked or dropped on its own is taken.
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  afterAll, afterEach, beforeAll, beforeEach, describe, expect, it,
} from 'vitest';

import { hostFromStart, openPage } from './harness.js';
import {
  notices, pickFiles, queueNames, signInFresh, waitForQueueLength, watchNotices,
} from './batch-fixtures.js';

// A practice's folder after an earlier run: documents, their proofs and tokens beside them.
const PRACTICE = {
  'atto.pdf': 'atto',
  'atto.pdf.ots': 'prova',
  'atto.pdf.tsr': 'marca',
  'atto.pdf.tsr.ots': 'prova della marca',
  'Allegati/perizia.pdf': 'perizia',
  'Allegati/PERIZIA.PDF.OTS': 'prova',
  'Allegati/bozza.tst': 'marca nuda',
  'Allegati/note.ots.txt': 'non è una prova',
};
const DOCUMENTS = ['atto.pdf', 'note.ots.txt', 'perizia.pdf'];
const LEFT_OUT = { className: 'toast info', text: '5 file di prova (.ots, .tsr) esclusi dalla cartella' };

let ctx;
let root;

async function practiceFolder(files) {
  for (const [name, content] of Object.entries(files)) {
    await mkdir(path.dirname(path.join(root, 'Pratica', name)), { recursive: true });
    await writeFile(path.join(root, 'Pratica', name), content);
  }
  return path.join(root, 'Pratica');
}

const sortedQueueNames = async () => (await queueNames(ctx.page)).sort();

beforeAll(async () => { ctx = await openPage(); });
afterAll(async () => { await ctx?.close(); });
beforeEach(async () => {
  root = await mkdtemp(path.join(tmpdir(), 'qv-evidence-'));
  await signInFresh(ctx);
  await watchNotices(ctx.page);
});
afterEach(async () => { await rm(root, { recursive: true, force: true }); });

describe('in the page', () => {
  it('leaves them out of a folder picked with the folder picker', async () => {
    await ctx.page.setInputFiles('#folder-input', await practiceFolder(PRACTICE));
    await waitForQueueLength(ctx.page, DOCUMENTS.length);
    expect(await sortedQueueNames()).toEqual(DOCUMENTS);
    expect(await notices(ctx.page)).toEqual([LEFT_OUT]);
  });

  it('leaves them out of a dropped folder, and takes one dropped beside it on its own', async () => {
    const { page } = ctx;
    const folder = await practiceFolder({ 'Allegati/perizia.pdf': 'perizia', 'Allegati/perizia.pdf.ots': 'prova' });
    await writeFile(path.join(root, 'ricevuta.pdf.ots'), 'prova sola');
    const box = await page.locator('#dropzone').boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const data = { items: [], files: [path.join(root, 'ricevuta.pdf.ots'), folder], dragOperationsMask: 1 };
    const cdp = await page.context().newCDPSession(page);
    for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, ...at, data });
    await cdp.detach();
    await waitForQueueLength(page, 2);
    expect(await queueNames(page)).toEqual(['ricevuta.pdf.ots', 'perizia.pdf']);
    expect(await notices(page)).toEqual([{ className: 'toast info', text: '1 file di prova (.ots, .tsr) escluso dalla cartella' }]);
  });

  it('takes them when picked one by one, without a notice', async () => {
    await pickFiles(ctx.page, [{ name: 'atto.pdf', content: 'atto' }, { name: 'atto.pdf.ots', content: 'prova' }]);
    await waitForQueueLength(ctx.page, 2);
    expect(await queueNames(ctx.page)).toEqual(['atto.pdf', 'atto.pdf.ots']);
    expect(await notices(ctx.page)).toEqual([]);
  });
});

describe('inside the desktop host', () => {
  // The page asks at start whether it runs in the host: each test's page loads inside it.
  beforeAll(async () => { await hostFromStart(ctx.page, true); });
  afterAll(async () => { await hostFromStart(ctx.page, false); });

  it('leaves them out of the folder picked in the host\'s dialog and walked by the host', async () => {
    // The host leaves out the endings the page names, and counts them.
    await ctx.page.evaluate((names) => {
      let kept = [];
      window.qvHost = {
        async invoke(command, args) {
          if (command === 'choose_folder') return { handle: '/studio/Pratica', name: 'Pratica' };
          if (command === 'fingerprint_walk') {
            kept = names.filter((name) => !args.leaveOut.some((ending) => name.toLowerCase().endsWith(ending)));
            return { batch: 1, documents: kept.length, evidenceLeftOut: names.length - kept.length };
          }
          if (command === 'fingerprint_results') {
            return {
              documents: kept.map((name) => ({
                handle: `/studio/Pratica/${name}`, name: name.split('/').pop(), size: 1, modified: 1, folder: name.split('/').slice(0, -1).join('/'),
              })),
              results: kept.map((name) => ({ hash: '0'.repeat(64), path: `/studio/Pratica/${name}`, size: 1 })),
              done: true,
            };
          }
          throw { code: 'unexpected', message: `comando inatteso: ${command}` };
        },
      };
    }, Object.keys(PRACTICE));
    await ctx.page.click('#select-folder-btn');
    await waitForQueueLength(ctx.page, DOCUMENTS.length);
    expect(await sortedQueueNames()).toEqual(DOCUMENTS);
    expect(await notices(ctx.page)).toEqual([LEFT_OUT]);
  });
});
