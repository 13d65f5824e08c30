// Session and service status: login and registration, the start-up session
// check, logout, the credit balance, the service badge and the offline dialog. What a session's
// start and end mean for the other screens comes in as the onSignIn and onSignOut callbacks.
import { closeDialog, openDialog } from './shared/dialog.js';
import { creditsText } from './shared/texts.js';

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
  apiStatusBadge: 'api-status-badge',
  apiOfflineModal: 'api-offline-modal',
  retryApiBtn: 'retry-api-btn',
};

function showBlock(element, shown) {
  element.style.display = shown ? 'block' : 'none';
}

function showMessage(element, text) {
  element.textContent = text;
  showBlock(element, true);
}

/**
 * The session's state and elements, its controls wired. `notify` shows a notice; onSignIn runs
 * once a session is known good, onSignOut once it has ended.
 */
export function createSession({ api, notify, onSignIn, onSignOut }) {
  const session = { api, notify, onSignIn, onSignOut };
  for (const [field, id] of Object.entries(SESSION_ELEMENT_IDS)) session[field] = document.getElementById(id);
  // Set when the service could not be asked about the held token.
  session.checkDue = false;
  session.loginForm.addEventListener('submit', (event) => handleLogin(session, event));
  session.registerForm.addEventListener('submit', (event) => handleRegister(session, event));
  session.tabLoginBtn.addEventListener('click', () => switchAuthTab(session, 'login'));
  session.tabRegisterBtn.addEventListener('click', () => switchAuthTab(session, 'register'));
  session.logoutBtn.addEventListener('click', () => handleLogout(session));
  session.retryApiBtn.addEventListener('click', () => checkApiHealth(session, false));
  return session;
}

/** The sign-in dialog cannot be closed by the user: the window is of no use without a session. */
export function showLoginModal(session, shown) {
  if (shown) openDialog(session.loginModal, { initialFocus: visibleAuthField(session) });
  else closeDialog(session.loginModal);
}

function visibleAuthField(session) {
  return session.loginForm.style.display === 'none' ? session.registerName : session.loginEmail;
}

/**
 * The session check of the start-up, and of the next service check after one
 * that could not reach the service: quiet, it opens no offline dialog.
 */
export async function checkAuthentication(session, quiet = false) {
  session.checkDue = false;
  const { token } = session.api;
  if (!token) {
    showLoginModal(session, true);
    return;
  }
  let credits;
  try {
    credits = await session.api.getUserCredits();
  } catch (error) {
    if (session.api.token === token) sessionCheckFailed(session, error, quiet);
    return;
  }
  // A logout or another login meanwhile decided the session.
  if (session.api.token !== token) return;
  showCredits(session, credits);
  showLoginModal(session, false);
  session.onSignIn();
}

function sessionCheckFailed(session, error, quiet) {
  if (SESSION_REJECTED_STATUSES.includes(error?.status)) {
    console.warn(SESSION_TEXTS.tokenRejectedLog, error);
    session.api.setToken(null);
    showLoginModal(session, true);
    return;
  }
  console.warn(SESSION_TEXTS.sessionKeptLog, error);
  session.checkDue = true;
  showLoginModal(session, false);
  showServiceOffline(session, quiet);
}

async function handleLogin(session, event) {
  event.preventDefault();
  showBlock(session.loginError, false);
  const email = session.loginEmail.value.trim();
  const password = session.loginPassword.value.trim();
  try {
    await session.api.login(email, password);
    await enterSession(session, email);
  } catch (error) {
    showMessage(session.loginError, error?.message || SESSION_TEXTS.loginFailed);
  }
}

async function handleRegister(session, event) {
  event.preventDefault();
  showBlock(session.registerError, false);
  const email = session.registerEmail.value.trim();
  const password = session.registerPassword.value.trim();
  const name = session.registerName.value.trim();
  try {
    await session.api.register(email, password, name);
    await enterSession(session, email);
    session.notify(SESSION_TEXTS.welcome, 'success');
  } catch (error) {
    showMessage(session.registerError, error?.message || SESSION_TEXTS.registerFailed);
  }
}

/** After a login or registration: the card, the balance, the archive. */
async function enterSession(session, email) {
  session.checkDue = false;
  session.userEmailEl.textContent = email;
  await refreshUserCredits(session);
  showLoginModal(session, false);
  session.onSignIn();
}

function switchAuthTab(session, tab) {
  const login = tab === 'login';
  showBlock(session.loginForm, login);
  showBlock(session.registerForm, !login);
  session.tabLoginBtn.className = login ? AUTH_TAB_CLASSES.active : AUTH_TAB_CLASSES.inactive;
  session.tabRegisterBtn.className = login ? AUTH_TAB_CLASSES.inactive : AUTH_TAB_CLASSES.active;
  session.tabLoginBtn.setAttribute('aria-pressed', String(login));
  session.tabRegisterBtn.setAttribute('aria-pressed', String(!login));
}

/** Ends the session and clears every screen that showed its data. */
function handleLogout(session) {
  session.checkDue = false;
  session.api.setToken(null);
  session.loginPassword.value = '';
  session.registerPassword.value = '';
  showLoginModal(session, true);
  session.onSignOut();
}

export function showCredits(session, credits) {
  session.userCreditsEl.textContent = creditsText(credits);
  session.statCreditsEl.textContent = String(credits);
}

/** Refreshes both balance displays; a failure is logged and changes nothing on screen. */
export async function refreshUserCredits(session) {
  try {
    showCredits(session, await session.api.getUserCredits());
  } catch (error) {
    console.error(SESSION_TEXTS.creditsFailedLog, error);
  }
}

function setApiBadge(session, state) {
  const look = API_BADGE_STATES[state];
  const dot = document.createElement('span');
  dot.textContent = look.dot;
  dot.setAttribute('aria-hidden', 'true'); // the label says the same
  session.apiStatusBadge.className = look.className;
  session.apiStatusBadge.replaceChildren(dot, ` ${look.label}`);
}

/** Only a check that is not quiet opens the offline dialog. */
function showServiceOffline(session, quiet) {
  setApiBadge(session, 'offline');
  // No way out but "Riprova": Escape leaves it open.
  if (!quiet) openDialog(session.apiOfflineModal, { initialFocus: session.retryApiBtn });
}

/** Checks the service; once it answers, a session kept through an outage is checked again. */
export async function checkApiHealth(session, quiet = false) {
  setApiBadge(session, 'checking');
  if (!(await session.api.checkStatus())) {
    showServiceOffline(session, quiet);
    return;
  }
  setApiBadge(session, 'online');
  closeDialog(session.apiOfflineModal);
  if (session.checkDue) await checkAuthentication(session, quiet);
}
