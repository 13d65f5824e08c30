// Names are drawn exactly as they are, runs of spaces included, on the queue, the
// archive and the verify card (the explorer has its own case in explorer.test.js).
// innerText is the text as drawn: HTML's usual white-space collapse would shorten it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { openPage } from './harness.js';
import {
  notarizeDocument, pickFiles, signInFresh, verifyDropped,
} from './batch-fixtures.js';

const NAMES = ['due  spazi.pdf', '   tre iniziali e   finali   .pdf', 'a     cinque.txt'];

let ctx;
let page;
let token;

beforeAll(async () => {
  ctx = await openPage();
  page = ctx.page;
  token = await signInFresh(ctx);
  for (const name of NAMES) await notarizeDocument(ctx.service.url, token, name, `archivio ${name}`);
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
    await page.click('.nav-item[data-tab="archive"]');
    await page.waitForFunction((n) => document.querySelectorAll('#archive-table-body .file-name-cell').length === n, NAMES.length);
    expect((await drawnNames('#archive-table-body .file-name-cell > span')).sort()).toEqual(NAMES.slice().sort());
  });

  // The verified content is one of the registered documents, or none.
  it.each([
    ['found', (name) => `archivio ${name}`],
    ['not found', (name) => `mai registrato ${name}`],
  ])('on the verify card (%s)', async (_name, contentOf) => {
    await page.click('.nav-item[data-tab="verify"]');
    const drawn = [];
    for (const name of NAMES) {
      await verifyDropped(page, name, contentOf(name));
      drawn.push(await page.evaluate(() => document.querySelector('#verify-result-card .file-name').innerText));
    }
    expect(drawn).toEqual(NAMES);
  });
});
