// Session and service status: login and registration, the start-up session
// check, logout, the credit balance, the service badge and the offline dialog.
// Methods installed on DesktopApp (see desktop-app.js).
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
};

function showBlock(element, shown) {
  element.style.display = shown ? 'block' : 'none';
}

function showMessage(element, text) {
  element.textContent = text;
  showBlock(element, true);
}

export default {
  initSessionElements() {
    for (const [field, id] of Object.entries(SESSION_ELEMENT_IDS)) this[field] = document.getElementById(id);
    // Set when the service could not be asked about the held token.
    this._sessionCheckDue = false;
  },

  initSessionEvents() {
    this.loginForm.addEventListener('submit', (event) => this.handleLogin(event));
    this.registerForm.addEventListener('submit', (event) => this.handleRegister(event));
    this.tabLoginBtn.addEventListener('click', () => this.switchAuthTab('login'));
    this.tabRegisterBtn.addEventListener('click', () => this.switchAuthTab('register'));
    this.logoutBtn.addEventListener('click', () => this.handleLogout());
  },

  showLoginModal(shown) {
    this.loginModal.style.display = shown ? 'flex' : 'none';
  },

  /**
   * The session check of the start-up, and of the next service check after one
   * that could not reach the service: quiet, it opens no offline dialog.
   */
  async checkAuthentication(quiet = false) {
    this._sessionCheckDue = false;
    const { token } = this.api;
    if (!token) {
      this.showLoginModal(true);
      return;
    }
    let credits;
    try {
      credits = await this.api.getUserCredits();
    } catch (error) {
      if (this.api.token === token) this.sessionCheckFailed(error, quiet);
      return;
    }
    // A logout or another login meanwhile decided the session.
    if (this.api.token !== token) return;
    this.showCredits(credits);
    this.showLoginModal(false);
    this.loadArchive();
  },

  sessionCheckFailed(error, quiet) {
    if (SESSION_REJECTED_STATUSES.includes(error?.status)) {
      console.warn(SESSION_TEXTS.tokenRejectedLog, error);
      this.api.setToken(null);
      this.showLoginModal(true);
      return;
    }
    console.warn(SESSION_TEXTS.sessionKeptLog, error);
    this._sessionCheckDue = true;
    this.showLoginModal(false);
    this.showServiceOffline(quiet);
  },

  async handleLogin(event) {
    event.preventDefault();
    showBlock(this.loginError, false);
    const email = this.loginEmail.value.trim();
    const password = this.loginPassword.value.trim();
    try {
      await this.api.login(email, password);
      await this.enterSession(email);
    } catch (error) {
      showMessage(this.loginError, error?.message || SESSION_TEXTS.loginFailed);
    }
  },

  async handleRegister(event) {
    event.preventDefault();
    showBlock(this.registerError, false);
    const email = this.registerEmail.value.trim();
    const password = this.registerPassword.value.trim();
    const name = this.registerName.value.trim();
    try {
      await this.api.register(email, password, name);
      await this.enterSession(email);
      this.showToast(SESSION_TEXTS.welcome, 'success');
    } catch (error) {
      showMessage(this.registerError, error?.message || SESSION_TEXTS.registerFailed);
    }
  },

  /** After a login or registration: the card, the balance, the archive. */
  async enterSession(email) {
    this._sessionCheckDue = false;
    this.userEmailEl.textContent = email;
    await this.refreshUserCredits();
    this.showLoginModal(false);
    this.loadArchive();
  },

  switchAuthTab(tab) {
    const login = tab === 'login';
    showBlock(this.loginForm, login);
    showBlock(this.registerForm, !login);
    this.tabLoginBtn.className = login ? AUTH_TAB_CLASSES.active : AUTH_TAB_CLASSES.inactive;
    this.tabRegisterBtn.className = login ? AUTH_TAB_CLASSES.inactive : AUTH_TAB_CLASSES.active;
  },

  /** Ends the session and clears every screen that showed its data. */
  handleLogout() {
    this._sessionCheckDue = false;
    this.api.setToken(null);
    this.loginPassword.value = '';
    this.registerPassword.value = '';
    this.showLoginModal(true);
    this.clearBatchQueue();
    this.clearArchive();
    this.clearExplorer();
    this.clearVerifyCard();
  },

  showCredits(credits) {
    this.userCreditsEl.textContent = creditsText(credits);
    this.statCreditsEl.textContent = String(credits);
  },

  /** Refreshes both balance displays; a failure is logged and changes nothing on screen. */
  async refreshUserCredits() {
    try {
      this.showCredits(await this.api.getUserCredits());
    } catch (error) {
      console.error(SESSION_TEXTS.creditsFailedLog, error);
    }
  },

  setApiBadge(state) {
    const look = API_BADGE_STATES[state];
    const dot = document.createElement('span');
    dot.textContent = look.dot;
    this.apiStatusBadge.className = look.className;
    this.apiStatusBadge.replaceChildren(dot, ` ${look.label}`);
  },

  /** Only a check that is not quiet opens the offline dialog. */
  showServiceOffline(quiet) {
    this.setApiBadge('offline');
    if (!quiet) this.apiOfflineModal.style.display = 'flex';
  },

  /** Checks the service; once it answers, a session kept through an outage is checked again. */
  async checkApiHealth(quiet = false) {
    this.setApiBadge('checking');
    if (!(await this.api.checkStatus())) {
      this.showServiceOffline(quiet);
      return;
    }
    this.setApiBadge('online');
    this.apiOfflineModal.style.display = 'none';
    if (this._sessionCheckDue) await this.checkAuthentication(quiet);
  },
};
