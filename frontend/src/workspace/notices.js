// Short notices in the bottom right corner, and the display formatting every screen uses.
// Methods installed on DesktopApp (see desktop-app.js).
import { escapeHtml, formatBytes, formatDateTime } from './format.js';

export const TOAST_DURATION_MS = 4500;
export const TOAST_EXIT_MS = 300;
const TOAST_ICONS = { error: '🔴', warning: '🟡' };
const DEFAULT_TOAST_ICON = 'ℹ️';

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

export default {
  /** Shows a notice that leaves by itself; the message is shown as text, never as mark-up. */
  showToast(message, kind = 'info', duration = TOAST_DURATION_MS) {
    const toast = document.createElement('div');
    toast.className = `toast ${kind}`;
    const icon = Object.prototype.hasOwnProperty.call(TOAST_ICONS, kind) ? TOAST_ICONS[kind] : DEFAULT_TOAST_ICON;
    toast.append(textSpan(icon), ' ', textSpan(message));
    toastArea().appendChild(toast);
    setTimeout(() => {
      Object.assign(toast.style, { opacity: '0', transform: 'translateX(100%)', transition: 'all 0.3s ease' });
      setTimeout(() => toast.remove(), TOAST_EXIT_MS);
    }, duration);
  },

  escapeHtml,
  formatBytes,
  formatDateTime,
};
