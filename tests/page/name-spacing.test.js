// Names are drawn exactly as they are, runs of spaces included, on the queue, the
// archive and the verify card (the explorer has its own case in explorer.test.js).
// innerText is the text as drawn: HTML's usual white-space collapse would shorten it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { openPage } from './harness.js';
import { pickFiles, signInFresh } from './batch-fixtures.js';

const NAMES = ['due  spazi.pdf', '   tre iniziali e   finali   .pdf', 'a     cinque.txt'];

let ctx;
let page;

beforeAll(async () => {
  ctx = await openPage();
  page = ctx.page;
  await signInFresh(ctx);
});
afterAll(async () => { await ctx?.close(); });

const drawnNames = (selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.innerText));

describe('names with runs of spaces', () => {
  it('in the batch queue', async () => {
    await pickFiles(page, NAMES.map((name) => ({ name, content: name })));
    await page.waitForFunction((n) => document.querySelectorAll('#batch-queue-body .file-name-cell').length === n, NAMES.length);
    expect(await drawnNames('#batch-queue-body .file-name-cell > span')).toEqual(NAMES);
  });

  it('in the archive', async () => {
    await page.evaluate((names) => {
      window.app.api.getUserFiles = async () => names.map((filename, i) => ({
        id: i + 1, filename, hash: String(i).repeat(64), uploaded_at: '2026-01-02T03:04:05', status: 'pending',
      }));
    }, NAMES);
    await page.click('.nav-item[data-tab="archive"]');
    await page.waitForFunction((n) => document.querySelectorAll('#archive-table-body .file-name-cell').length === n, NAMES.length);
    expect(await drawnNames('#archive-table-body .file-name-cell > span')).toEqual(NAMES);
  });

  it.each([
    ['found', { found: true, uploaded_at: '2026-01-02T03:04:05', anchored: false }],
    ['not found', { found: false }],
  ])('on the verify card (%s)', async (_name, result) => {
    await page.click('.nav-item[data-tab="verify"]');
    const drawn = await page.evaluate(async ({ names, answer }) => {
      window.app.api.verifyHash = async () => answer;
      const out = [];
      for (const name of names) {
        await window.app.verifyFile(new File(['x'], name));
        out.push(document.querySelector('#verify-result-card .file-name').innerText);
      }
      return out;
    }, { names: NAMES, answer: result });
    expect(drawn).toEqual(NAMES);
  });
});
