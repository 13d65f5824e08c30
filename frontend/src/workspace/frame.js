// The frame every screen shares: construction of the controller, element
// look-up, wiring, screen switching and the colour theme.
// Methods installed on DesktopApp (see desktop-app.js).
import { API_BASE_URL, ProofFileStore, ServiceApi } from '../services/index.js';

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

export default {
  /** Builds the controller's state and starts the page (called by the constructor). */
  construct() {
    this.api = new ServiceApi();
    this.fs = new ProofFileStore();
    this.currentTheme = storedTheme();
    this.initElements();
    this.initTheme();
    this.initEventListeners();
    this.announceRestart();
    this.checkApiHealth(false);
    // The session check reads the token, which the client loads from protected storage first.
    this.api.ready.then(() => this.checkAuthentication());
    setInterval(() => this.checkApiHealth(true), QUIET_CHECK_INTERVAL_MS); // for the life of the page
  },

  initElements() {
    this.navItems = Array.from(document.querySelectorAll('.nav-item'));
    this.viewPanels = Array.from(document.querySelectorAll('.view-panel'));
    for (const [field, id] of Object.entries(FRAME_ELEMENT_IDS)) this[field] = document.getElementById(id);
    // Each screen looks up its own elements; the credits dialog uses the session's balance line.
    this.initSessionElements();
    this.initNotarizeElements();
    this.initExplorerElements();
    this.initArchiveElements();
    this.initVerifyElements();
    this.initCreditsElements();
    this.settingsApiEndpoint.value = API_BASE_URL;
  },

  initEventListeners() {
    this.retryApiBtn.addEventListener('click', () => this.checkApiHealth(false));
    this.themeToggleBtn.addEventListener('click', () => this.toggleTheme());
    for (const item of this.navItems) {
      item.addEventListener('click', () => this.switchTab(item.dataset.tab));
    }
    this.initSessionEvents();
    this.initNotarizeEvents();
    this.initExplorerEvents();
    this.initArchiveEvents();
    this.initVerifyEvents();
    this.initCreditsEvents();
  },

  switchTab(tab) {
    for (const item of this.navItems) item.classList.toggle('active', item.dataset.tab === tab);
    for (const panel of this.viewPanels) panel.classList.toggle('active', panel.id === `panel-${tab}`);
    const header = Object.prototype.hasOwnProperty.call(SCREEN_HEADERS, tab) ? SCREEN_HEADERS[tab] : null;
    if (header) {
      this.pageTitleEl.textContent = header.title;
      this.pageSubtitleEl.textContent = header.subtitle;
    }
    if (tab === 'archive') this.loadArchive();
  },

  initTheme() {
    document.documentElement.setAttribute('data-theme', this.currentTheme);
    this.themeToggleBtn.textContent = this.currentTheme === 'dark' ? THEME_BUTTON_LABELS.dark : THEME_BUTTON_LABELS.light;
  },

  toggleTheme() {
    this.currentTheme = this.currentTheme === 'dark' ? 'light' : 'dark';
    try {
      localStorage.setItem(THEME_KEY, this.currentTheme);
    } catch (error) {
      console.warn('Tema non salvato:', error);
    }
    this.initTheme();
  },
};
