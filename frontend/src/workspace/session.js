// Session and service status: login and registration, the start-up session
// check, logout, the credit balance, the service badge and the offline dialog.
// Methods installed on DesktopApp (see desktop-app.js).
import { creditsText } from './texts.js';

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
  creditsFailedLog: 'Errore aggiornamento crediti:',
};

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

  async checkAuthentication() {
    if (!this.api.token) {
      this.showLoginModal(true);
      return;
    }
    try {
      this.showCredits(await this.api.getUserCredits());
      this.showLoginModal(false);
      this.loadArchive();
    } catch (error) {
      console.warn(SESSION_TEXTS.tokenRejectedLog, error);
      this.api.setToken(null);
      this.showLoginModal(true);
    }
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

  handleLogout() {
    this.api.setToken(null);
    this.loginPassword.value = '';
    this.registerPassword.value = '';
    this.showLoginModal(true);
    this.clearBatchQueue();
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

  /** Checks the service; only a check that is not quiet opens the offline dialog. */
  async checkApiHealth(quiet = false) {
    this.setApiBadge('checking');
    const online = await this.api.checkStatus();
    this.setApiBadge(online ? 'online' : 'offline');
    if (online) this.apiOfflineModal.style.display = 'none';
    else if (!quiet) this.apiOfflineModal.style.display = 'flex';
  },
};
