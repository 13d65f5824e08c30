// The verification report laid out in numbered A4 page blocks, in Chromium, for reports of every
// length from a page to a few: each page holds no more than fits, the commands stay whole on one
// page, and no page is there for a few lines. Outside the host the report goes to the browser's
// print dialog, which the test replaces with a look at what would be printed.
import {
  afterAll, beforeAll, describe, expect, it,
} from 'vitest';

import { openPage } from './harness.js';

let ctx;
beforeAll(async () => { ctx = await openPage(); });
afterAll(async () => { await ctx?.close(); });

// A page block's room for content, as report-print.js gives it (255 mm), in CSS pixels.
const PAGE_ROOM = (255 * 96) / 25.4;

/** Lays out the report of a document whose proof waits at `calendars` calendars; answers what each printed page holds. */
function printedPages(page, calendars) {
  return page.evaluate(`(async () => {
    const { saveDocumentReport } = await import('/src/workspace/shared/report-print.js');
    let printed;
    window.print = () => {
      const article = document.querySelector('.print-report');
      // Measured as laid out for paper, at the page's width.
      article.classList.add('print-report-measuring');
      printed = [...article.querySelectorAll('.report-page')].map((each) => ({
        number: each.querySelector('.report-page-number').textContent,
        height: each.querySelector('.report-page-body').getBoundingClientRect().height,
        commands: each.querySelectorAll('pre').length,
      }));
    };
    const attestations = Array.from({ length: ${calendars} }, (_, i) => ({ kind: 'pending', uri: 'https://calendario-' + i + '.example.it' }));
    await saveDocumentReport({ api: { account: null }, notify: () => {} }, {
      document: { name: 'atto.pdf', size: 10, fingerprint: 'ab'.repeat(32) },
      proof: { fileName: 'atto.pdf.ots', check: { algorithm: 'SHA-256', commits: true, attestations } },
      checkedAt: new Date(),
    });
    return printed;
  })()`);
}

describe('the printed report', () => {
  it('is laid in numbered pages, none holding more than fits, the commands whole on one, none there for a few lines', async () => {
    const counts = new Set();
    for (let calendars = 1; calendars <= 120; calendars += 7) {
      const pages = await printedPages(ctx.page, calendars);
      counts.add(pages.length);
      expect(pages.map(({ number }) => number)).toEqual(pages.map((_, i) => `Pagina ${i + 1} di ${pages.length}`));
      expect(pages.reduce((sum, { commands }) => sum + commands, 0)).toBe(1);
      for (const { height } of pages) {
        expect(height).toBeLessThanOrEqual(PAGE_ROOM);
        if (pages.length > 1) expect(height).toBeGreaterThanOrEqual(PAGE_ROOM / 4);
      }
    }
    // Reports of one page and of several were laid out.
    expect(Math.min(...counts)).toBe(1);
    expect(Math.max(...counts)).toBeGreaterThan(2);
  });
});
