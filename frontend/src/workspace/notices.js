// Short notices in the bottom right corner, and the notice of a page loaded again after a stop.
import { hostAvailable, invokeHost } from '../services/index.js';

export const TOAST_DURATION_MS = 4500;
export const TOAST_EXIT_MS = 300;
const TOAST_ICONS = { error: '🔴', warning: '🟡' };
const DEFAULT_TOAST_ICON = 'ℹ️';

export const RESTART_NOTICE = "La pagina si è interrotta in modo imprevisto ed è stata ricaricata: le operazioni in corso si sono fermate, controlla l'Archivio prima di ripeterle.";
// Long enough to be read by someone who looks back at the window after the reload.
export const RESTART_NOTICE_MS = 15000;

function toastArea() {
  let area = document.querySelector('.toast-container');
  if (!area) {
    area = document.createElement('div');
    area.className = 'toast-container';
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
export function showToast(app, message, kind = 'info', duration = TOAST_DURATION_MS) {
  const toast = document.createElement('div');
  toast.className = `toast ${kind}`;
  const icon = Object.prototype.hasOwnProperty.call(TOAST_ICONS, kind) ? TOAST_ICONS[kind] : DEFAULT_TOAST_ICON;
  toast.append(textSpan(icon), ' ', textSpan(message));
  toastArea().appendChild(toast);
  setTimeout(() => {
    Object.assign(toast.style, { opacity: '0', transform: 'translateX(100%)', transition: 'all 0.3s ease' });
    setTimeout(() => toast.remove(), TOAST_EXIT_MS);
  }, duration);
}

/** Tells the user when the host has loaded the page again because the previous one had stopped. */
export async function announceRestart(app) {
  if (!hostAvailable()) return;
  const restarted = await invokeHost('take_restart_notice').catch(() => false);
  if (restarted === true) showToast(app, RESTART_NOTICE, 'warning', RESTART_NOTICE_MS);
}
