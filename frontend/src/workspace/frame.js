// The page's composition root and the frame every screen shares: it sets each screen up with
// what it needs of the others, as callbacks (no screen imports another), and keeps the screen
// switching, the page header and the colour theme. It alone asks whether the page runs inside the
// desktop host: every part is set up here for the host or for a plain browser, and none asks again.
import {
  API_BASE_URL, ProofFileStore, ServiceApi, createTsaAccount, hostAvailable, onEvidenceLeftOut,
  onTimestampAuthorityChange,
} from '../services/index.js';
import {
  clearArchive, createArchiveScreen, followAnchoring, loadArchive, renderArchiveTable,
} from './archive/archive.js';
import { createCreditsDialog, openBuyCreditsPage } from './credits/packages.js';
import { clearExplorer } from './explorer/navigation.js';
import { createExplorerScreen } from './explorer/screen.js';
import { clearBatchQueue, handleFileSelect } from './notarize/intake.js';
import { createNotarizeScreen } from './notarize/screen.js';
import { showTimestampChoice } from './notarize/timestamp-tokens.js';
import { announceRestart, reportUnhandledFailures, showToast } from './notices.js';
import {
  checkApiHealth, checkAuthentication, createSession, refreshUserCredits, showCredits, showLoginModal,
} from './session.js';
import { createRecoveryScreen, offerUnfinishedRuns } from './recovery/recovery.js';
import { createTsaAccountSection } from './settings/tsa-account.js';
import { evidenceLeftOutText } from './shared/texts.js';
import { clearVerifyCard, createVerifyScreen } from './verify/verify.js';

export const THEME_KEY = 'qv_theme';
export const QUIET_CHECK_INTERVAL_MS = 45000;
// A record waits for its Bitcoin block an hour or more: the list is asked again once a minute.
const ANCHORING_CHECK_INTERVAL_MS = 60000;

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
};

function storedTheme() {
  try {
    return localStorage.getItem(THEME_KEY) || 'light';
  } catch {
    return 'light'; // page storage refused: the page still works, in the light theme
  }
}

/**
 * Sets every screen up and starts the page; answers the screens, for the page-global table
 * (page-global.js).
 */
export function startPage() {
  // First, so a failure while the screens are set up is reported too.
  reportUnhandledFailures();
  const inHost = hostAvailable();
  const api = new ServiceApi(API_BASE_URL, { inHost });
  const fs = new ProofFileStore({ inHost });
  const notify = showToast;
  const archive = createArchiveScreen({ api, fs, notify, inHost });
  const verify = createVerifyScreen({ api, fs, notify, inHost });
  const frame = createFrame({ onArchiveShown: () => loadArchive(archive) });
  // A run's records reach the counters and the archive as the service accepts them: one load at
  // a time, and one more after it when records changed meanwhile.
  const reloadArchive = oneAtATime(() => loadArchive(archive));
  // Set below: the notarize screen's callbacks run only on the user's clicks.
  let session = null;
  let creditsDialog = null;
  const notarize = createNotarizeScreen({
    api,
    fs,
    notify,
    askToSignIn: () => showLoginModal(session, true),
    refreshCredits: () => refreshUserCredits(session),
    buyCredits: () => openBuyCreditsPage(creditsDialog),
    recordsChanged: reloadArchive,
    inHost,
  });
  // The settings say when an authority is set: the notarize screen offers its time-stamps, and
  // both screens the time-stamp of a document notarized without one.
  onTimestampAuthorityChange(() => {
    showTimestampChoice(notarize);
    renderArchiveTable(archive);
  });
  const explorer = createExplorerScreen({
    takeFiles: (files) => handleFileSelect(notarize, files),
    showNotarize: () => switchTab(frame, 'notarize'),
    notify,
    inHost,
  });
  // Every folder walk (the folder dialog, a dropped folder) says how many evidence files it left out.
  onEvidenceLeftOut((count) => notify(evidenceLeftOutText(count, 'cartella'), 'info'));
  session = createSession({
    api,
    notify,
    onSignIn: () => {
      loadArchive(archive);
      focusNavigationIfLost(frame);
    },
    // Every screen that showed the ended session's data is cleared.
    onSignOut: () => {
      clearBatchQueue(notarize);
      clearArchive(archive);
      clearExplorer(explorer);
      clearVerifyCard(verify);
    },
  });
  creditsDialog = createCreditsDialog({ api, notify, showCredits: (credits) => showCredits(session, credits) });
  // The host keeps the authority's settings and account, the journal of runs and the restarts.
  if (inHost) {
    createTsaAccountSection({ account: createTsaAccount(), notify });
    announceRestart();
    offerUnfinishedRuns(createRecoveryScreen({ api, fs, notify }));
  }
  checkApiHealth(session, false);
  // The session check reads the token, which the client loads from protected storage first.
  api.ready.then(() => checkAuthentication(session));
  setInterval(() => checkApiHealth(session, true), QUIET_CHECK_INTERVAL_MS); // for the life of the page
  setInterval(() => followAnchoring(archive), ANCHORING_CHECK_INTERVAL_MS);
  return { api, notarize, archive, verify, explorer };
}

/**
 * Runs `task` now, or, while a run of it is under way, once more after that run: calls that come
 * meanwhile are folded into that one.
 */
function oneAtATime(task) {
  let running = null;
  let again = false;
  const start = () => {
    running = (async () => {
      do {
        again = false;
        await task();
      } while (again);
    })().finally(() => { running = null; });
    return running;
  };
  return () => {
    if (!running) return start();
    again = true;
    return running;
  };
}

/**
 * After the sign-in dialog, which no control opened, a keyboard user starts from the screen
 * shown, not from wherever the hidden dialog left the focus.
 */
function focusNavigationIfLost(frame) {
  const active = document.activeElement;
  if (!active || active === document.body || active.getClientRects().length === 0) {
    frame.navItems.find((item) => item.classList.contains('active'))?.focus();
  }
}

/** The header, the navigation and the theme button; onArchiveShown runs each time the archive is shown. */
function createFrame({ onArchiveShown }) {
  const frame = {
    navItems: Array.from(document.querySelectorAll('.nav-item')),
    viewPanels: Array.from(document.querySelectorAll('.view-panel')),
    currentTheme: storedTheme(),
    onArchiveShown,
  };
  for (const [field, id] of Object.entries(FRAME_ELEMENT_IDS)) frame[field] = document.getElementById(id);
  document.getElementById('settings-api-endpoint').value = API_BASE_URL;
  showTheme(frame);
  frame.themeToggleBtn.addEventListener('click', () => toggleTheme(frame));
  for (const item of frame.navItems) {
    item.addEventListener('click', () => switchTab(frame, item.dataset.tab));
  }
  return frame;
}

function switchTab(frame, tab) {
  for (const item of frame.navItems) {
    const shown = item.dataset.tab === tab;
    item.classList.toggle('active', shown);
    if (shown) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
  for (const panel of frame.viewPanels) panel.classList.toggle('active', panel.id === `panel-${tab}`);
  const header = Object.prototype.hasOwnProperty.call(SCREEN_HEADERS, tab) ? SCREEN_HEADERS[tab] : null;
  if (header) {
    frame.pageTitleEl.textContent = header.title;
    frame.pageSubtitleEl.textContent = header.subtitle;
  }
  if (tab === 'archive') frame.onArchiveShown();
}

function showTheme(frame) {
  document.documentElement.setAttribute('data-theme', frame.currentTheme);
  frame.themeToggleBtn.textContent = frame.currentTheme === 'dark' ? THEME_BUTTON_LABELS.dark : THEME_BUTTON_LABELS.light;
}

function toggleTheme(frame) {
  frame.currentTheme = frame.currentTheme === 'dark' ? 'light' : 'dark';
  try {
    localStorage.setItem(THEME_KEY, frame.currentTheme);
  } catch (error) {
    console.warn('Tema non salvato:', error);
  }
  showTheme(frame);
}
