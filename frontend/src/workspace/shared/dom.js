// Pieces of mark-up more than one screen builds. Outside text always goes in as text.
const SVG_NS = 'http://www.w3.org/2000/svg';

/** An element with a class and, when given, its text. */
export function textElement(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/** An icon of the page's sprite (the <symbol id="icon-…"> shapes in index.html). */
export function spriteIcon(name, size, className = '') {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', className ? `icon ${className}` : 'icon');
  svg.setAttribute('width', String(size));
  svg.setAttribute('height', String(size));
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', `#icon-${name}`);
  svg.append(use);
  return svg;
}

/** The name cell's content of a table row: the icon, then the name as it is. */
export function nameWithIcon(icon, name, textTag = 'span') {
  const box = textElement('div', 'file-name-cell');
  box.append(icon, textElement(textTag, '', name));
  return box;
}

/**
 * A row's small button; `action` names what a click does for the table's one listener, which
 * finds the row's key on the row itself.
 */
export function rowButton(style, label, action) {
  const button = textElement('button', `btn btn-sm ${style}`, label);
  button.type = 'button';
  button.dataset.action = action;
  return button;
}

/** The clicked row button's action and the key its row carries, or null for other clicks. */
export function rowAction(event, keyName) {
  const button = event.target.closest('button[data-action]');
  const row = button?.closest('tr');
  if (!row || row.dataset[keyName] === undefined) return null;
  return { action: button.dataset.action, key: row.dataset[keyName] };
}

/** The one row of a table with nothing else to show. */
export function messageRow(text, columns) {
  const row = document.createElement('tr');
  const cell = row.insertCell();
  cell.colSpan = columns;
  cell.className = 'table-empty';
  cell.textContent = text;
  return row;
}

/** A fingerprint in the tables: its first sixteen and last eight digits. */
export function shortHashCode(hash) {
  const text = String(hash ?? '');
  return textElement('span', 'hash-code', `${text.substring(0, 16)}...${text.substring(56)}`);
}
