// Session and service status: login and registration, the start-up session
// check, logout, the credit balance, the service badge and the offline dialog.
import { creditsText } from './shared/texts.js';
import { clearArchive, loadArchive } from './archive/archive.js';
import { clearExplorer } from './explorer/navigation.js';
import { clearBatchQueue } from './notarize/intake.js';
import { showToast } from './notices.js';
import { clearVerifyCard } from './verify/verify.js';

/** Looks of the service badge: classes, dot and label of each state. */
export const API_BADGE_STATES = {
  checking: { className: 'badge-api-status checking', dot: '🟡', label: 'Controllo API...' },
  online: { className: 'badge-api-status', dot: '🟢', label: 'API Ready' },
  offline: { className: 'badge-api-status offline', dot: '🔴', label: 'API Offline' },
};

export const SESSION_TEXTS = {
  loginFailed: 'Errore durante il login',
  registerFailed: 'Errore durante la registrazione',
  welcome: '✨ Benvenuto! Account creato con 3 crediti omaggio.',
  tokenRejectedLog: 'Token non valido o scaduto:',
  sessionKeptLog: 'Sessione non verificata (servizio non disponibile), token mantenuto:',
  creditsFailedLog: 'Errore aggiornamento crediti:',
};

// Only these answers say the token is no good; anything else (no answer, 5xx,
// an HTML page, a timeout) says nothing about it, and the session is kept.
const SESSION_REJECTED_STATUSES = [401, 403];

const AUTH_TAB_CLASSES = { active: 'btn btn-primary', inactive: 'btn btn-secondary' };

const SESSION_ELEMENT_IDS = {
  loginModal: 'login-modal',
  tabLoginBtn: 'tab-login-btn',
  tabRegisterBtn: 'tab-register-btn',
  loginForm: 'login-form',
  loginEmail: 'login-email',
  loginPassword: 'login-password',
  loginError: 'login-error',
  registerForm: 'register-form',
  registerName: 'register-name',
  registerEmail: 'register-email',
  registerPassword: 'register-password',
  registerError: 'register-error',
  userEmailEl: 'user-email',
  userCreditsEl: 'user-credits',
  statCreditsEl: 'stat-credits',
  logoutBtn: 'logout-btn',
};

function showBlock(element, shown) {
  element.style.display = shown ? 'block' : 'none';
}

function showMessage(element, text) {
  element.textContent = text;
  showBlock(element, true);
}

export function initSessionElements(app) {
  for (const [field, id] of Object.entries(SESSION_ELEMENT_IDS)) app[field] = document.getElementById(id);
  // Set when the service could not be asked about the held token.
  app._sessionCheckDue = false;
}

export function initSessionEvents(app) {
  app.loginForm.addEventListener('submit', (event) => handleLogin(app, event));
  app.registerForm.addEventListener('submit', (event) => handleRegister(app, event));
  app.tabLoginBtn.addEventListener('click', () => switchAuthTab(app, 'login'));
  app.tabRegisterBtn.addEventListener('click', () => switchAuthTab(app, 'register'));
  app.logoutBtn.addEventListener('click', () => handleLogout(app));
}

export function showLoginModal(app, shown) {
  app.loginModal.style.display = shown ? 'flex' : 'none';
}

/**
 * The session check of the start-up, and of the next service check after one
 * that could not reach the service: quiet, it opens no offline dialog.
 */
export async function checkAuthentication(app, quiet = false) {
  app._sessionCheckDue = false;
  const { token } = app.api;
  if (!token) {
    showLoginModal(app, true);
    return;
  }
  let credits;
  try {
    credits = await app.api.getUserCredits();
  } catch (error) {
    if (app.api.token === token) sessionCheckFailed(app, error, quiet);
    return;
  }
  // A logout or another login meanwhile decided the session.
  if (app.api.token !== token) return;
  showCredits(app, credits);
  showLoginModal(app, false);
  loadArchive(app);
}

export function sessionCheckFailed(app, error, quiet) {
  if (SESSION_REJECTED_STATUSES.includes(error?.status)) {
    console.warn(SESSION_TEXTS.tokenRejectedLog, error);
    app.api.setToken(null);
    showLoginModal(app, true);
    return;
  }
  console.warn(SESSION_TEXTS.sessionKeptLog, error);
  app._sessionCheckDue = true;
  showLoginModal(app, false);
  showServiceOffline(app, quiet);
}

export async function handleLogin(app, event) {
  event.preventDefault();
  showBlock(app.loginError, false);
  const email = app.loginEmail.value.trim();
  const password = app.loginPassword.value.trim();
  try {
    await app.api.login(email, password);
    await enterSession(app, email);
  } catch (error) {
    showMessage(app.loginError, error?.message || SESSION_TEXTS.loginFailed);
  }
}

export async function handleRegister(app, event) {
  event.preventDefault();
  showBlock(app.registerError, false);
  const email = app.registerEmail.value.trim();
  const password = app.registerPassword.value.trim();
  const name = app.registerName.value.trim();
  try {
    await app.api.register(email, password, name);
    await enterSession(app, email);
    showToast(app, SESSION_TEXTS.welcome, 'success');
  } catch (error) {
    showMessage(app.registerError, error?.message || SESSION_TEXTS.registerFailed);
  }
}

/** After a login or registration: the card, the balance, the archive. */
export async function enterSession(app, email) {
  app._sessionCheckDue = false;
  app.userEmailEl.textContent = email;
  await refreshUserCredits(app);
  showLoginModal(app, false);
  loadArchive(app);
}

export function switchAuthTab(app, tab) {
  const login = tab === 'login';
  showBlock(app.loginForm, login);
  showBlock(app.registerForm, !login);
  app.tabLoginBtn.className = login ? AUTH_TAB_CLASSES.active : AUTH_TAB_CLASSES.inactive;
  app.tabRegisterBtn.className = login ? AUTH_TAB_CLASSES.inactive : AUTH_TAB_CLASSES.active;
}

/** Ends the session and clears every screen that showed its data. */
export function handleLogout(app) {
  app._sessionCheckDue = false;
  app.api.setToken(null);
  app.loginPassword.value = '';
  app.registerPassword.value = '';
  showLoginModal(app, true);
  clearBatchQueue(app);
  clearArchive(app);
  clearExplorer(app);
  clearVerifyCard(app);
}

export function showCredits(app, credits) {
  app.userCreditsEl.textContent = creditsText(credits);
  app.statCreditsEl.textContent = String(credits);
}

/** Refreshes both balance displays; a failure is logged and changes nothing on screen. */
export async function refreshUserCredits(app) {
  try {
    showCredits(app, await app.api.getUserCredits());
  } catch (error) {
    console.error(SESSION_TEXTS.creditsFailedLog, error);
  }
}

export function setApiBadge(app, state) {
  const look = API_BADGE_STATES[state];
  const dot = document.createElement('span');
  dot.textContent = look.dot;
  app.apiStatusBadge.className = look.className;
  app.apiStatusBadge.replaceChildren(dot, ` ${look.label}`);
}

/** Only a check that is not quiet opens the offline dialog. */
export function showServiceOffline(app, quiet) {
  setApiBadge(app, 'offline');
  if (!quiet) app.apiOfflineModal.style.display = 'flex';
}

/** Checks the service; once it answers, a session kept through an outage is checked again. */
export async function checkApiHealth(app, quiet = false) {
  setApiBadge(app, 'checking');
  if (!(await app.api.checkStatus())) {
    showServiceOffline(app, quiet);
    return;
  }
  setApiBadge(app, 'online');
  app.apiOfflineModal.style.display = 'none';
  if (app._sessionCheckDue) await checkAuthentication(app, quiet);
}
