// The row window of the long tables, on a table of its own in Chromium: rows of a fixed height in
// a scrolling panel, so which rows belong in and near the view follows from the geometry alone.
// Every list length, scroll position and change must end with exactly those rows drawn, in order,
// at their own place, and the row builder must never be handed anything but an item of the list.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { openPage } from './harness.js';

const ROW = 20;
const PANEL = 300;
const MARGIN = 12;
const WHOLE_UP_TO = 60;

let ctx;
let page;

// The page: one panel at a time, built afresh for each case so no listener of an earlier table
// acts on the next. Its handle keeps the list and what the row builder was handed.
const FIXTURE_HTML = `<!DOCTYPE html><html><head><style>
  html, body { margin: 0; }
  .view-panel { height: ${PANEL}px; overflow-y: auto; }
  table { border-collapse: collapse; width: 100%; }
  td { height: ${ROW}px; padding: 0; border: 0; font: 12px/1 sans-serif; }
  button { height: 16px; padding: 0; font-size: 10px; }
</style>
<script type="module">
  import * as rowWindow from '/src/workspace/shared/virtual-rows.js';
  window.rowWindow = rowWindow;
</script></head><body></body></html>`;

function installFixture() {
  const { createRowWindow, drawRowWindow, redrawWhenViewChanges } = window.rowWindow;
  let serial = 0;
  window.rowFixture = {
    mount({ above = 0, below = 0, hidden = false } = {}) {
      document.body.replaceChildren();
      const panel = document.createElement('section');
      panel.className = 'view-panel';
      panel.style.display = hidden ? 'none' : 'block';
      const filler = (height) => Object.assign(document.createElement('div'), { style: `height: ${height}px` });
      const table = document.createElement('table');
      const body = table.createTBody();
      panel.append(filler(above), table, filler(below));
      document.body.append(panel);

      const state = { items: [], members: new Set(), faults: [] };
      const rows = new Map();
      const itemOfRow = new Map();
      const rowOf = (item) => {
        if (!state.members.has(item)) state.faults.push(`rowOf(${item === undefined ? 'undefined' : JSON.stringify(item)})`);
        let row = rows.get(item);
        if (!row) {
          row = document.createElement('tr');
          const button = document.createElement('button');
          button.textContent = `riga ${item.n}`;
          row.insertCell().append(button);
          rows.set(item, row);
          itemOfRow.set(row, item);
        }
        return row;
      };
      const view = createRowWindow(body, 1);
      const draw = () => {
        try {
          drawRowWindow(view, state.items, rowOf);
        } catch (error) {
          state.faults.push(String(error));
        }
      };
      redrawWhenViewChanges(view, draw);
      const setItems = (items) => {
        state.items = items;
        state.members = new Set(items);
        draw();
      };
      const fresh = (count) => Array.from({ length: count }, () => ({ n: serial++ }));

      window.rowFixture.current = {
        list: (count) => setItems(fresh(count)),
        shrink: (count) => setItems(state.items.slice(0, count)),
        grow: (count) => setItems(state.items.concat(fresh(count - state.items.length))),
        removeAt: (index) => setItems(state.items.filter((_, i) => i !== index)),
        scroll(where) {
          const end = panel.scrollHeight - panel.clientHeight;
          panel.scrollTop = { top: 0, middle: end / 2, bottom: end, beyond: end + 10 * panel.scrollHeight }[where];
        },
        show: (shown) => { panel.style.display = shown ? 'block' : 'none'; },
        focus(index) {
          const row = rows.get(state.items[index]);
          if (!row || row.parentNode !== body) throw new Error(`row ${index} is not drawn`);
          row.querySelector('button').focus();
        },
        focusedIndex: () => state.items.indexOf(itemOfRow.get(document.activeElement.closest('tr'))),
        /** Frames go by until no draw waits and the rows stayed as they are for three of them. */
        async settle() {
          let previous = '';
          for (let frame = 0, still = 0; frame < 600 && still < 3; frame += 1) {
            await new Promise(requestAnimationFrame);
            const now = `${panel.scrollTop}|${Array.from(body.rows, (r) => (itemOfRow.get(r)?.n ?? r.cells[0].style.height)).join()}`;
            still = !view.drawPending && now === previous ? still + 1 : 0;
            previous = now;
          }
        },
        /** What is drawn, in body order: list indices of the rows, and the spacers' heights. */
        read() {
          const index = new Map(state.items.map((item, i) => [item, i]));
          const drawn = [];
          const tops = [];
          let spacerHeight = 0;
          for (const row of body.rows) {
            if (itemOfRow.has(row)) {
              const item = itemOfRow.get(row);
              drawn.push(index.has(item) ? index.get(item) : `not listed: ${item.n}`);
              tops.push(row.getBoundingClientRect().top);
            } else {
              spacerHeight += parseFloat(row.cells[0].style.height);
            }
          }
          const bodyBox = body.getBoundingClientRect();
          return {
            faults: state.faults,
            count: state.items.length,
            drawn,
            tops: tops.map((top) => top - bodyBox.top),
            spacerHeight,
            bodyHeight: bodyBox.height,
            bodyTop: bodyBox.top - panel.getBoundingClientRect().top,
            panelHeight: panel.clientHeight,
          };
        },
      };
    },
  };
}

const range = (from, to) => Array.from({ length: Math.max(0, to - from) }, (_, k) => from + k);

/**
 * The rows that meet the visible part of the panel, widened by the margins. A body wholly out of
 * view is widened from its end nearer to the view, so its rows are measured.
 */
function rowsNearView({ count, bodyTop, panelHeight }) {
  if (count <= WHOLE_UP_TO) return range(0, count);
  const inView = range(0, count).filter((i) => bodyTop + (i + 1) * ROW > 0 && bodyTop + i * ROW < panelHeight);
  const nearerEnd = bodyTop > 0 ? 0 : count;
  const from = inView.length > 0 ? inView[0] : nearerEnd;
  const to = inView.length > 0 ? inView.at(-1) + 1 : nearerEnd;
  return range(Math.max(0, from - MARGIN), Math.min(count, to + MARGIN));
}

const act = (name, ...args) => page.evaluate(([n, a]) => window.rowFixture.current[n](...a), [name, args]);
const settle = () => page.evaluate(() => window.rowFixture.current.settle());
const read = () => page.evaluate(() => window.rowFixture.current.read());

/** The table as it must be once settled; `kept` is a list index drawn besides (the focused row). */
async function expectRightRows(kept = -1) {
  const seen = await read();
  expect(seen.faults).toEqual([]);
  const expected = rowsNearView(seen);
  if (kept !== -1 && !expected.includes(kept)) expected.push(kept);
  expect(seen.drawn).toEqual(expected.sort((a, b) => a - b));
  // Each row stands where a whole table would put it: the spacers take the room of the rows left out.
  const misplaced = seen.drawn.filter((index, k) => Math.abs(seen.tops[k] - index * ROW) >= 0.5);
  expect(misplaced).toEqual([]);
  expect(seen.bodyHeight).toBeCloseTo(seen.count * ROW, 0);
  expect(seen.drawn.length * ROW + seen.spacerHeight).toBeCloseTo(seen.count * ROW, 0);
  return seen;
}

async function mountWith({ count, above = 0, below = 0, scroll = 'top', hidden = false }) {
  await page.evaluate((options) => window.rowFixture.mount(options), { above, below, hidden });
  await act('list', count);
  await settle();
  await act('scroll', scroll);
  await settle();
}

beforeAll(async () => {
  ctx = await openPage({ goto: false, viewport: { width: 800, height: 600 } });
  page = ctx.page;
  await page.route(`${ctx.pageUrl}/row-window.html`, (route) => route.fulfill({ contentType: 'text/html', body: FIXTURE_HTML }));
  await page.goto(`${ctx.pageUrl}/row-window.html`);
  await page.waitForFunction(() => window.rowWindow);
  await page.evaluate(installFixture);
});
afterAll(async () => { await ctx?.close(); });

describe('rows drawn for each list length and scroll position', () => {
  const lengths = [0, 1, 59, 60, 61, 100, 1000, 5000];
  const positions = ['top', 'middle', 'bottom', 'beyond'];
  // With the table at the panel's top, and with the panel's visible part ending 100 px above it.
  const cases = [0, PANEL + 100].flatMap((above) => lengths.flatMap((count) => positions.map((scroll) => [count, scroll, above])));

  it.each(cases)('%i rows, scrolled to the %s, %i px above the table', async (count, scroll, above) => {
    await mountWith({ count, scroll, above });
    await expectRightRows();
  });
});

describe('rows drawn after the list or the panel changes', () => {
  it.each([
    ['shrinks from 5000 to 10 while scrolled to the bottom', 5000, 'bottom', 'shrink', 10],
    ['shrinks from 5000 to 100 while scrolled to the bottom', 5000, 'bottom', 'shrink', 100],
    ['shrinks from 1000 to 61 while scrolled to the middle', 1000, 'middle', 'shrink', 61],
    ['shrinks from 100 to 0 while scrolled to the bottom', 100, 'bottom', 'shrink', 0],
    ['grows from 100 to 5000 while scrolled to the bottom', 100, 'bottom', 'grow', 5000],
    ['grows from 10 to 1000', 10, 'top', 'grow', 1000],
    ['grows from 59 to 61', 59, 'top', 'grow', 61],
  ])('the list %s', async (_, count, scroll, change, to) => {
    await mountWith({ count, scroll });
    await act(change, to);
    await settle();
    await expectRightRows();
  });

  // The queue sits below the drop zone: in a short window its table starts below the visible part.
  it.each([
    ['wholly below the visible part', { above: PANEL + 5 * ROW, count: 1000 }],
    ['far below the visible part', { above: PANEL + 50 * ROW, count: 5000 }],
    ['partly below the visible part', { above: PANEL - 3 * ROW, count: 1000 }],
    ['just below the visible part, 61 rows', { above: PANEL, count: 61 }],
    ['scrolled past, above the visible part', { below: 3 * PANEL, count: 1000, scroll: 'bottom' }],
  ])('a table body %s, then scrolled through', async (_, placement) => {
    await mountWith(placement);
    await expectRightRows();
    for (const scroll of ['middle', 'bottom', 'top']) {
      await act('scroll', scroll);
      await settle();
      await expectRightRows();
    }
  });

  it.each([
    ['listed while the panel is hidden', 'top', true],
    ['hidden while scrolled to the middle', 'middle', false],
  ])('a long list %s draws rows from its top, and the right ones once shown', async (_, scroll, startHidden) => {
    await mountWith({ count: 1000, scroll, hidden: startHidden });
    await act('show', false);
    await act('grow', 1200);
    await settle();
    const hidden = await read();
    expect(hidden.faults).toEqual([]);
    expect(hidden.drawn.length).toBeGreaterThan(0);
    expect(hidden.drawn).toEqual(hidden.drawn.map((_, i) => i));
    await act('show', true);
    await settle();
    await expectRightRows();
  });

  it('keeps the focused row drawn at its place while scrolled away, and drops it once it leaves the list', async () => {
    await mountWith({ count: 1000 });
    await act('focus', 5);
    for (const scroll of ['middle', 'bottom']) {
      await act('scroll', scroll);
      await settle();
      await expectRightRows(5);
      expect(await act('focusedIndex')).toBe(5);
    }
    await act('removeAt', 5);
    await settle();
    await expectRightRows();
    // A removal that leaves a short list draws it whole.
    await act('focus', 995);
    await act('shrink', 40);
    await settle();
    await expectRightRows();
  });
});
