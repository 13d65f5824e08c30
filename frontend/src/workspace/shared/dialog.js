// The focus of the page's dialogs (sign-in, service offline, credit purchase, confirmations): on
// opening, the focus moves into the dialog; Tab and Shift+Tab go round inside it; Escape closes
// it where closing is allowed; on closing, the focus goes back to the control that had it before.
// A dialog is an overlay (.modal-overlay) shown with display: flex, or a <dialog> element shown
// modal; dialogs opened over one another keep their order, and only the top one takes the keyboard.

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])';

/** @type {{overlay: HTMLElement, opener: Element|null, onEscape: (() => void)|null}[]} */
const openDialogs = [];
let keyboardWatched = false;

/** The controls of the dialog a key can reach now, in their order. */
function focusableIn(overlay) {
  return Array.from(overlay.querySelectorAll(FOCUSABLE))
    .filter((node) => !node.disabled && node.getClientRects().length > 0 && !node.closest('[hidden]'));
}

/** The dialog the keyboard is in: the last opened of those still shown. */
function topDialog() {
  return openDialogs.filter((entry) => entry.overlay.getClientRects().length > 0).at(-1) ?? null;
}

/** Moves the focus to `preferred`, else to the dialog's first control, else to the dialog itself. */
function focusInside(overlay, preferred) {
  const target = preferred && preferred.getClientRects().length > 0 ? preferred : focusableIn(overlay)[0];
  if (target) {
    target.focus();
    return;
  }
  const card = overlay.querySelector('[role="dialog"], [role="alertdialog"]') ?? overlay;
  card.tabIndex = -1;
  card.focus();
}

function keepTabInside(event, overlay) {
  const controls = focusableIn(overlay);
  if (controls.length === 0) {
    event.preventDefault();
    return;
  }
  const first = controls[0];
  const last = controls[controls.length - 1];
  const inside = overlay.contains(document.activeElement);
  if (event.shiftKey && (!inside || document.activeElement === first)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || document.activeElement === last)) {
    event.preventDefault();
    first.focus();
  }
}

function onKeyDown(event) {
  const top = topDialog();
  if (!top) return;
  if (event.key === 'Tab') keepTabInside(event, top.overlay);
  else if (event.key === 'Escape' && top.onEscape) {
    event.preventDefault();
    top.onEscape();
  }
}

// A focus that lands behind the top dialog (a click on the page under it, a control that took
// itself away) is brought back in.
function onFocusIn(event) {
  const top = topDialog();
  if (top && !top.overlay.contains(event.target)) focusInside(top.overlay, null);
}

function watchKeyboard() {
  if (keyboardWatched) return;
  keyboardWatched = true;
  document.addEventListener('keydown', onKeyDown, true);
  document.addEventListener('focusin', onFocusIn, true);
}

function show(overlay) {
  if (overlay instanceof HTMLDialogElement) {
    if (!overlay.open) overlay.showModal();
  } else {
    overlay.style.display = 'flex';
  }
}

function hide(overlay) {
  if (overlay instanceof HTMLDialogElement) {
    if (overlay.open) overlay.close();
  } else {
    overlay.style.display = 'none';
  }
}

function isDialogOpen(overlay) {
  return openDialogs.some((entry) => entry.overlay === overlay);
}

/**
 * Shows the overlay and moves the focus into it: to `initialFocus` when given, else to its first
 * control. `onEscape` runs on Escape; without it Escape leaves the dialog open (a dialog the user
 * must answer). Opening a dialog already open only moves it to the top.
 */
export function openDialog(overlay, { initialFocus = null, onEscape = null } = {}) {
  watchKeyboard();
  const index = openDialogs.findIndex((entry) => entry.overlay === overlay);
  const entry = index === -1
    ? { overlay, opener: document.activeElement, onEscape }
    : openDialogs.splice(index, 1)[0];
  entry.onEscape = onEscape;
  openDialogs.push(entry);
  // Checked before showing: a <dialog> shown modal puts the focus on its first control itself.
  const focusWasInside = overlay.contains(document.activeElement);
  show(overlay);
  if (!focusWasInside) focusInside(overlay, initialFocus);
}

/**
 * After the dialog changed what it shows (a phase of the credit purchase): a focus left on a
 * control now hidden moves to the first control shown.
 */
export function keepFocusInDialog(overlay) {
  const active = document.activeElement;
  if (isDialogOpen(overlay) && !(overlay.contains(active) && active.getClientRects().length > 0)) {
    focusInside(overlay, null);
  }
}

/**
 * Hides the overlay; when it was the top dialog, the focus goes back to the control that opened
 * it, or into the dialog below it.
 */
export function closeDialog(overlay) {
  hide(overlay);
  const index = openDialogs.findIndex((entry) => entry.overlay === overlay);
  if (index === -1) return;
  const [entry] = openDialogs.splice(index, 1);
  if (index !== openDialogs.length) return;
  const below = topDialog();
  const { opener } = entry;
  const openerUsable = opener && opener !== document.body && opener.isConnected && !opener.disabled
    && opener.getClientRects().length > 0 && (!below || below.overlay.contains(opener));
  if (openerUsable) opener.focus();
  else if (below) focusInside(below.overlay, null);
}
