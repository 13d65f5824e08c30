// The frame every screen shares: construction of the controller, element
// look-up, wiring, screen switching and the colour theme.
import { API_BASE_URL, ProofFileStore, ServiceApi } from '../services/index.js';
import { initArchiveElements, initArchiveEvents, loadArchive } from './archive/archive.js';
import { initCreditsElements, initCreditsEvents } from './credits/packages.js';
import { initExplorerElements, initExplorerEvents } from './explorer/navigation.js';
import { initNotarizeElements, initNotarizeEvents } from './notarize/screen.js';
import { announceRestart, reportUnhandledFailures } from './notices.js';
import { checkApiHealth, checkAuthentication, initSessionElements, initSessionEvents } from './session.js';
import { initVerifyElements, initVerifyEvents } from './verify/verify.js';

export const THEME_KEY = 'qv_theme';
export const QUIET_CHECK_INTERVAL_MS = 45000;

/** Header pair per screen; the explorer, which has no pair of its own, shows its label and heading. */
export const SCREEN_HEADERS = {
  notarize: { title: 'Notarizzazione In-Place Batch', subtitle: 'Calcolo SHA-256 locale & Co-location automatica delle prove' },
  explorer: { title: 'Esplora File PC', subtitle: 'File Explorer Integrato' },
  archive: { title: 'Archivio Notarizzazioni', subtitle: 'Registro storico reattivo dei file protetti' },
  verify: { title: 'Drag & Verify', subtitle: "Strumento di verifica dell'integrità locale e dell'ancoraggio" },
  settings: { title: 'Impostazioni & Account', subtitle: 'Gestione profilo, crediti e configurazione API' },
};

/** The theme button names the theme a click switches to. */
export const THEME_BUTTON_LABELS = { dark: '☀️ Tema Chiaro', light: '🌙 Tema Scuro' };

const FRAME_ELEMENT_IDS = {
  pageTitleEl: 'page-title',
  pageSubtitleEl: 'page-subtitle',
  themeToggleBtn: 'theme-toggle-btn',
  apiStatusBadge: 'api-status-badge',
  apiOfflineModal: 'api-offline-modal',
  retryApiBtn: 'retry-api-btn',
  settingsApiEndpoint: 'settings-api-endpoint',
};

function storedTheme() {
  try {
    return localStorage.getItem(THEME_KEY) || 'light';
  } catch {
    return 'light'; // page storage refused: the page still works, in the light theme
  }
}

/** Builds the controller's state and starts the page (called by the constructor). */
export function construct(app) {
  // First, so a failure while the screens are set up is reported too.
  reportUnhandledFailures(app);
  app.api = new ServiceApi();
  app.fs = new ProofFileStore();
  app.currentTheme = storedTheme();
  initElements(app);
  initTheme(app);
  initEventListeners(app);
  announceRestart(app);
  checkApiHealth(app, false);
  // The session check reads the token, which the client loads from protected storage first.
  app.api.ready.then(() => checkAuthentication(app));
  setInterval(() => checkApiHealth(app, true), QUIET_CHECK_INTERVAL_MS); // for the life of the page
}

export function initElements(app) {
  app.navItems = Array.from(document.querySelectorAll('.nav-item'));
  app.viewPanels = Array.from(document.querySelectorAll('.view-panel'));
  for (const [field, id] of Object.entries(FRAME_ELEMENT_IDS)) app[field] = document.getElementById(id);
  // Each screen looks up its own elements; the credits dialog uses the session's balance line.
  initSessionElements(app);
  initNotarizeElements(app);
  initExplorerElements(app);
  initArchiveElements(app);
  initVerifyElements(app);
  initCreditsElements(app);
  app.settingsApiEndpoint.value = API_BASE_URL;
}

export function initEventListeners(app) {
  app.retryApiBtn.addEventListener('click', () => checkApiHealth(app, false));
  app.themeToggleBtn.addEventListener('click', () => toggleTheme(app));
  for (const item of app.navItems) {
    item.addEventListener('click', () => switchTab(app, item.dataset.tab));
  }
  initSessionEvents(app);
  initNotarizeEvents(app);
  initExplorerEvents(app);
  initArchiveEvents(app);
  initVerifyEvents(app);
  initCreditsEvents(app);
}

export function switchTab(app, tab) {
  for (const item of app.navItems) item.classList.toggle('active', item.dataset.tab === tab);
  for (const panel of app.viewPanels) panel.classList.toggle('active', panel.id === `panel-${tab}`);
  const header = Object.prototype.hasOwnProperty.call(SCREEN_HEADERS, tab) ? SCREEN_HEADERS[tab] : null;
  if (header) {
    app.pageTitleEl.textContent = header.title;
    app.pageSubtitleEl.textContent = header.subtitle;
  }
  if (tab === 'archive') loadArchive(app);
}

export function initTheme(app) {
  document.documentElement.setAttribute('data-theme', app.currentTheme);
  app.themeToggleBtn.textContent = app.currentTheme === 'dark' ? THEME_BUTTON_LABELS.dark : THEME_BUTTON_LABELS.light;
}

export function toggleTheme(app) {
  app.currentTheme = app.currentTheme === 'dark' ? 'light' : 'dark';
  try {
    localStorage.setItem(THEME_KEY, app.currentTheme);
  } catch (error) {
    console.warn('Tema non salvato:', error);
  }
  initTheme(app);
}
