// Short notices in the bottom right corner, the notice of a page loaded again after a stop, and
// the notice of any failure the page's own code let through.
import { invokeHost } from '../services/index.js';
import { describeFailure } from './shared/failure.js';
import { unexpectedErrorText } from './shared/texts.js';

export const TOAST_DURATION_MS = 4500;
export const TOAST_EXIT_MS = 300;
// A batch of a thousand documents shows a notice for each saved proof, faster than they leave:
// beyond this many, the oldest go at once, so the corner never covers the window.
export const MAX_TOASTS = 5;
const UNHANDLED_LOG = 'Errore non gestito:';
const TOAST_ICONS = { error: '🔴', warning: '🟡' };
const DEFAULT_TOAST_ICON = 'ℹ️';

export const RESTART_NOTICE = "La pagina si è interrotta in modo imprevisto ed è stata ricaricata: le operazioni in corso si sono fermate, controlla l'Archivio prima di ripeterle.";
// Long enough to be read by someone who looks back at the window after the reload.
export const RESTART_NOTICE_MS = 15000;

/**
 * The corner is a polite live region: screen readers read each notice once the current speech
 * ends. An error notice is an alert of its own, read at once.
 */
function toastArea() {
  let area = document.querySelector('.toast-container');
  if (!area) {
    area = document.createElement('div');
    area.className = 'toast-container';
    area.setAttribute('role', 'status');
    area.setAttribute('aria-live', 'polite');
    document.body.appendChild(area);
  }
  return area;
}

function textSpan(text) {
  const span = document.createElement('span');
  span.textContent = text;
  return span;
}

/** Shows a notice that leaves by itself; the message is shown as text, never as mark-up. */
export function showToast(message, kind = 'info', duration = TOAST_DURATION_MS) {
  const toast = document.createElement('div');
  toast.className = `toast ${kind}`;
  if (kind === 'error') toast.setAttribute('role', 'alert');
  const icon = Object.prototype.hasOwnProperty.call(TOAST_ICONS, kind) ? TOAST_ICONS[kind] : DEFAULT_TOAST_ICON;
  const iconSpan = textSpan(icon);
  iconSpan.setAttribute('aria-hidden', 'true'); // the kind is the notice's role, not its colour
  toast.append(iconSpan, ' ', textSpan(message));
  const area = toastArea();
  area.appendChild(toast);
  dropOldestToasts(area);
  setTimeout(() => {
    Object.assign(toast.style, { opacity: '0', transform: 'translateX(100%)', transition: 'all 0.3s ease' });
    setTimeout(() => toast.remove(), TOAST_EXIT_MS);
  }, duration);
}

/**
 * Keeps at most MAX_TOASTS in the corner, dropping the oldest plain notices first: a burst of
 * "salvata" must not push out the one notice that says something went wrong.
 */
function dropOldestToasts(area) {
  const toasts = Array.from(area.querySelectorAll('.toast'));
  const plainFirst = [...toasts.filter((toast) => toast.classList.contains('info')), ...toasts.filter((toast) => !toast.classList.contains('info'))];
  for (const toast of plainFirst.slice(0, Math.max(0, toasts.length - MAX_TOASTS))) toast.remove();
}

/** Tells the user when the host has loaded the page again because the previous one had stopped. */
export async function announceRestart() {
  const restarted = await invokeHost('take_restart_notice').catch(() => false);
  if (restarted === true) showToast(RESTART_NOTICE, 'warning', RESTART_NOTICE_MS);
}

/**
 * Shows an error notice, and writes a console line, for every error and rejected promise that no
 * code of the page caught: a failure nobody handled would otherwise stop an operation without a
 * word to the user. The browser still reports the failure as before.
 */
export function reportUnhandledFailures() {
  const report = (failure) => {
    console.error(UNHANDLED_LOG, failure);
    showToast(unexpectedErrorText(describeFailure(failure)), 'error');
  };
  // A script of another origin reports only a message, without the error itself.
  window.addEventListener('error', (event) => report(event.error ?? event.message));
  window.addEventListener('unhandledrejection', (event) => report(event.reason));
}
