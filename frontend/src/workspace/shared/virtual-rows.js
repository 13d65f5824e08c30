// Long tables (the batch queue, the archive, the explorer) draw only the rows in and near the
// visible part of their scrolling panel, between two spacer rows as tall as the rows they stand
// for: laying out thousands of rows at every change would hold the window for seconds.

/**
 * @typedef {object} RowWindow
 * @property {HTMLTableSectionElement} body  the table body the rows go in
 * @property {HTMLElement} scroller          the panel that scrolls the table
 * @property {number} columns                the table's column count, spanned by the spacers
 * @property {number} rowHeight              measured on the drawn rows, estimated until then
 * @property {boolean} measured              rowHeight has been measured
 * @property {boolean} windowed              the last draw left rows out
 * @property {WeakMap<HTMLTableRowElement, unknown>} itemOfRow  the item each drawn row shows
 * @property {{row: HTMLTableRowElement, height: number}[]} spacers  rows standing for the items left out
 * @property {(() => void)|null} redraw       draws the table again (given by redrawWhenViewChanges)
 * @property {boolean} drawPending            a draw to go on with the margins waits for the next frame
 */

// Lists longer than this draw only the rows near the visible part of the screen.
export const WINDOW_FROM_ROWS = 60;
const WINDOW_MARGIN_ROWS = 12;
// New rows beyond the visible ones that one draw puts in; the others follow, frame after frame.
// A new row costs the window a few milliseconds of style and layout (more when its fonts are
// first used): a draw that put in the visible rows and both margins at once held it past 50 ms.
const NEW_MARGIN_ROWS_PER_DRAW = 4;
const ESTIMATED_ROW_HEIGHT = 56;

/** @returns {RowWindow} */
export function createRowWindow(body, columns) {
  return {
    body, scroller: body.closest('.view-panel'), columns, rowHeight: ESTIMATED_ROW_HEIGHT, measured: false, windowed: false,
    redraw: null, drawPending: false,
    itemOfRow: new WeakMap(),
    // The same two spacer rows at every draw: a new row at each keystroke or scroll step would
    // make the browser restyle and lay out every drawn row again, even when none of them changed.
    // The first stands below the drawn rows, the others above a stretch of them (the visible
    // stretch and the focused row's).
    spacers: [spacerRow(columns), spacerRow(columns), spacerRow(columns)],
  };
}

/**
 * Makes the body show rowOf(item) for every item of a short list, or for the visible stretch
 * of a long one. rowOf should hand back the same row for an unchanged item, so a redraw only
 * builds the rows that changed and keeps the others in place.
 */
export function drawRowWindow(view, items, rowOf) {
  const { first, last } = rangeToDraw(view, items, rowOf);
  const stretches = [[first, last]];
  // The row holding the keyboard focus stays drawn, at its own place, wherever the list is
  // scrolled: taken out, it would drop the focus and move the panel back to its top.
  const focused = focusedIndex(view, items);
  if (focused !== -1 && (focused < first || focused >= last)) {
    stretches.splice(focused < first ? 0 : 1, 0, [focused, focused + 1]);
  }
  const rows = [];
  const drawn = [];
  const spaced = [];
  const [below, ...above] = view.spacers;
  const standIn = (spacer, count) => {
    spaced.push({ spacer, count });
    return sizedSpacer(spacer, count * view.rowHeight);
  };
  let next = 0;
  for (const [from, to] of stretches) {
    if (from > next) rows.push(standIn(above.shift(), from - next));
    for (let index = from; index < to; index += 1) {
      const row = rowOf(items[index]);
      view.itemOfRow.set(row, items[index]);
      if (index >= first && index < last) drawn.push(row);
      rows.push(row);
    }
    next = to;
  }
  if (next < items.length) rows.push(standIn(below, items.length - next));
  replaceRows(view.body, rows);
  view.windowed = first > 0 || last < items.length;
  // Measured again only from the top of the list: rows differ in height, and a new measure with
  // rows above the drawn ones would move the list under a user scrolled far down by the
  // difference times the rows above. Another record list or folder may have taller rows.
  const estimated = view.rowHeight;
  if (view.windowed && (!view.measured || first === 0) && measureRows(view, drawn)) {
    for (const { spacer, count } of spaced) sizedSpacer(spacer, count * view.rowHeight);
    // The range was worked out with taller rows than there are: the rows drawn end above the
    // view's lower edge or its margin, and nothing else would draw the rest before a scroll.
    // Only a shorter measure asks for it, so rows of mixed heights cannot make draws alternate.
    if (view.rowHeight < estimated) drawAgainNextFrame(view);
  }
}

/** The list index of the item whose row holds the keyboard focus; -1 when none does. */
function focusedIndex(view, items) {
  const active = document.activeElement;
  if (!active || active === view.body || !view.body.contains(active)) return -1;
  let row = active;
  while (row.parentElement !== view.body) row = row.parentElement;
  const item = view.itemOfRow.get(row);
  return item === undefined ? -1 : items.indexOf(item);
}

/** Calls redraw when other rows come into view while the table shows only part of its list. */
export function redrawWhenViewChanges(view, redraw) {
  view.redraw = redraw;
  const redrawIfWindowed = () => {
    if (view.windowed) redraw();
  };
  view.scroller.addEventListener('scroll', redrawIfWindowed, { passive: true });
  // A panel shown again starts at its top, and a taller window shows more rows: neither scrolls.
  new ResizeObserver(redrawIfWindowed).observe(view.scroller);
}

/** The range of items to draw: all of a short list, the visible stretch of a long one. */
function visibleRange(view, count) {
  if (count <= WINDOW_FROM_ROWS) return { first: 0, last: count };
  const panel = view.scroller;
  const bodyTop = view.body.getBoundingClientRect().top - panel.getBoundingClientRect().top;
  // A hidden panel measures nothing: its rows start at the top once it is shown.
  const panelHeight = panel.clientHeight || window.innerHeight;
  const height = view.rowHeight;
  // Not kept within the list: a body below the visible part of the panel gives a stretch that
  // ends before the list's first row, one scrolled past gives a stretch after its last.
  return { first: Math.floor(-bodyTop / height), last: Math.ceil((panelHeight - bodyTop) / height) };
}

/**
 * The visible range, widened by margins of rows for the scroll to come into. The margins take
 * at most a few rows that are not drawn yet; when they had to stop short, the view draws again
 * at the next frame to go on.
 */
function rangeToDraw(view, items, rowOf) {
  const seen = visibleRange(view, items.length);
  const inList = (index) => Math.min(items.length, Math.max(0, index));
  // A body wholly out of view has an empty stretch at its end nearer to the view, and the
  // margins draw a few rows from there: they are measured, so the spacers give the panel its
  // true height before the user scrolls to the list.
  let last = inList(seen.last);
  let first = Math.min(inList(seen.first), last);
  const lowest = Math.max(0, first - WINDOW_MARGIN_ROWS);
  const highest = Math.min(items.length, last + WINDOW_MARGIN_ROWS);
  let newRows = 0;
  const mayDraw = (index) => {
    if (rowOf(items[index]).parentNode === view.body) return true;
    newRows += 1;
    return newRows <= NEW_MARGIN_ROWS_PER_DRAW;
  };
  for (let growing = true; growing;) {
    growing = false;
    if (last < highest && mayDraw(last)) {
      last += 1;
      growing = true;
    }
    if (first > lowest && mayDraw(first - 1)) {
      first -= 1;
      growing = true;
    }
  }
  if (first > lowest || last < highest) drawAgainNextFrame(view);
  return { first, last };
}

function drawAgainNextFrame(view) {
  if (view.drawPending || !view.redraw) return;
  view.drawPending = true;
  requestAnimationFrame(() => {
    view.drawPending = false;
    view.redraw();
  });
}

/** Takes the drawn rows' mean height as the height of every row; answers whether it changed. */
function measureRows(view, rows) {
  if (rows.length === 0) return false;
  const height = (rows[rows.length - 1].getBoundingClientRect().bottom - rows[0].getBoundingClientRect().top) / rows.length;
  if (!(height > 0)) return false;
  view.measured = true;
  if (height === view.rowHeight) return false;
  view.rowHeight = height;
  return true;
}

function spacerRow(columns) {
  const row = document.createElement('tr');
  row.setAttribute('aria-hidden', 'true');
  const cell = row.insertCell();
  cell.colSpan = columns;
  cell.style.cssText = 'padding: 0; border: 0;';
  return { row, height: -1 };
}

/** The spacer's row, as tall as `height`; left untouched when it already is. */
function sizedSpacer(spacer, height) {
  if (spacer.height !== height) {
    spacer.row.cells[0].style.height = `${height}px`;
    spacer.height = height;
  }
  return spacer.row;
}

/** Makes the body's children exactly `rows`, moving or keeping the nodes already in place. */
function replaceRows(body, rows) {
  const wanted = new Set(rows);
  for (const child of Array.from(body.children)) {
    if (!wanted.has(child)) child.remove();
  }
  let current = body.firstElementChild;
  for (const row of rows) {
    if (current === row) {
      current = current.nextElementSibling;
    } else {
      body.insertBefore(row, current);
    }
  }
}
