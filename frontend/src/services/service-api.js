/**
 * ServiceApi — the page's one client of the notarization service.
 *
 * Start-up contract for the controller: the constructor begins loading the
 * stored session token (protected credential storage inside the desktop host,
 * plus a one-time takeover of a token an earlier run left in localStorage).
 * Loading is asynchronous, so `token` is not final until `api.ready` has
 * settled:
 *
 *     this.api = new ServiceApi();
 *     await this.api.ready;          // before the start-up session check reads api.token
 *     if (this.api.token) { ... }
 *
 * `ready` never rejects. Every request that may carry the token also waits for
 * it, so a request started early still carries the stored token; the status
 * check, login, registration and verification need no session and never wait
 * for the credential storage (a slow or locked store delays only the others). `setToken` is synchronous for
 * `token`; its storage write runs in the background and the promise it returns
 * settles when the write is done (it never rejects).
 *
 * Every operation fails with an Error whose message is the text to show the
 * user unchanged: the service's `message`, else the route's fallback text; a
 * request without response fails with the network layer's error and a JSON
 * route answering something other than JSON with the parser's error. A JSON
 * route's failure carries the HTTP `status` of the answer when there was one,
 * so a caller can tell a refused session (401, 403) from a service in trouble.
 */
import { API_BASE_URL } from './settings.js';
import {
  sessionTokenStore, leftoverPageToken, removeLeftoverPageToken,
} from './session-token.js';
import creditStore from './credit-store.js';

/**
 * @typedef {object} ServiceEnvelope
 * @property {string} status     "success" when the route did its work
 * @property {string} [message]  the service's reason for a failure
 * @property {*} [data]
 * @property {string} [auth_token]
 * @property {number} [credits]
 *
 * @typedef {object} ArchiveRecord
 * @property {number|string} id
 * @property {string} filename
 * @property {string} hash
 * @property {string} uploaded_at
 * @property {"anchored"|"pending"} status
 *
 * @typedef {{ file_id: number|string }} NotarizeResult
 * @typedef {{ found: boolean, uploaded_at?: string, anchored?: boolean }} VerifyResult
 */

const FAILURE_TEXTS = {
  login: 'Credenziali non valide',
  register: 'Errore durante la registrazione',
  getUserCredits: 'Impossibile recuperare crediti',
  upload: (status) => `Errore HTTP ${status}: Impossibile completare notarizzazione`,
  notarizeHash: (status) => `Errore HTTP ${status}`,
  getUserFiles: 'Errore caricamento lista file',
  deleteFile: 'Errore durante la rimozione del record',
  verifyHash: 'Errore verifica hash',
  proofNotReady: 'La prova .ots crittografica è in corso di consolidamento sui calendari OpenTimestamps sul VPS.',
  certificateNotReady: 'Certificato non ancora disponibile (in attesa di ancoraggio blocco Bitcoin)',
};

const JSON_TYPE = 'application/json';

/** True for an answer whose media type says it is an HTML page (a login or error page). */
function isHtmlAnswer(response) {
  return (response.headers.get('content-type') ?? '').includes('text/html');
}

function succeeded(envelope) {
  return envelope?.status === 'success';
}

function hasToken(envelope) {
  return succeeded(envelope) && typeof envelope.auth_token === 'string' && envelope.auth_token !== '';
}

function failureText(envelope, fallback) {
  const message = envelope?.message;
  return typeof message === 'string' && message !== '' ? message : fallback;
}

function withStatus(error, status) {
  return Object.assign(error, { status });
}

// Ids come from the service; encoding keeps them one path segment.
function idSegment(id) {
  return encodeURIComponent(String(id));
}

export class ServiceApi {
  /** @param {string} [baseUrl] base address of the routes, default API_BASE_URL */
  constructor(baseUrl = API_BASE_URL) {
    this.baseUrl = baseUrl;
    /** @type {string|null} */
    this.token = null;
    this._tokenStore = sessionTokenStore();
    this._tokenWrites = Promise.resolve();
    this._tokenSetWhileLoading = false;
    /** Settles once the stored token is loaded; never rejects. */
    this.ready = this._loadToken();
  }

  async _loadToken() {
    const stored = await this._tokenStore.read();
    const leftover = leftoverPageToken();
    // A login or logout meanwhile is newer than anything stored.
    if (this._tokenSetWhileLoading) return;
    this.token = stored ?? leftover;
    if (stored || !leftover) removeLeftoverPageToken();
    else await this._storeToken(leftover);
  }

  /**
   * Holds the token and stores it (non-empty) or removes the stored one.
   * @returns {Promise<void>} settles when the storage write is done
   */
  setToken(token) {
    this.token = token ? token : null;
    this._tokenSetWhileLoading = true;
    return this._storeToken(this.token);
  }

  // Writes are chained so a quick login/logout reaches the store in order. The
  // copy an earlier run left in page storage goes with a logout, or once the
  // protected store holds a token: a failed write must not lose the session.
  _storeToken(token) {
    this._tokenWrites = this._tokenWrites.then(async () => {
      if (!token) {
        removeLeftoverPageToken();
        await this._tokenStore.remove();
      } else if (await this._tokenStore.write(token)) {
        removeLeftoverPageToken();
      }
    });
    return this._tokenWrites;
  }

  /** The JSON content type, and the bearer token while one is held (and withAuth is on). */
  getHeaders(withAuth = true) {
    const headers = { 'Content-Type': JSON_TYPE };
    if (withAuth && this.token) headers.Authorization = `Bearer ${this.token}`;
    return headers;
  }

  _bearerHeaders() {
    return this.token ? { Authorization: `Bearer ${this.token}` } : {};
  }

  /** The base address with its first "/api/v1" removed; the legacy routes hang below it. */
  get rootUrl() {
    return this.baseUrl.replace('/api/v1', '');
  }

  async _fetch(url, { method = 'GET', headers, body, session = true } = {}) {
    if (session) await this.ready;
    return fetch(url, {
      method,
      headers: typeof headers === 'function' ? headers() : headers,
      body,
      credentials: 'omit',
    });
  }

  // One JSON route: parse whatever the status, pass the success test or fail
  // with the service's message or the route's fallback text.
  // The body is a JSON object, or a ready multipart form.
  // `session: false` for routes that never carry the token.
  async _jsonRoute(path, {
    method = 'GET', headers = () => this.getHeaders(), body, fallback, test = succeeded, session = true,
  }) {
    const encoded = body === undefined || body instanceof FormData ? body : JSON.stringify(body);
    const response = await this._fetch(this.baseUrl + path, { method, headers, body: encoded, session });
    let envelope;
    try {
      envelope = await response.json();
    } catch (error) {
      throw withStatus(error, response.status);
    }
    if (response.ok && test(envelope)) return envelope;
    const text = failureText(envelope, typeof fallback === 'function' ? fallback(response.status) : fallback);
    throw withStatus(new Error(text), response.status);
  }

  /** @returns {Promise<boolean>} true when the service reports itself online; never fails */
  async checkStatus() {
    try {
      const response = await this._fetch(`${this.baseUrl}/status`, { session: false });
      if (!response.ok) return false;
      const envelope = await response.json();
      return envelope?.status === 'online';
    } catch {
      return false;
    }
  }

  /** @returns {Promise<ServiceEnvelope>} */
  async login(email, password) {
    const envelope = await this._jsonRoute('/login', {
      method: 'POST', headers: () => this.getHeaders(false), body: { email, password },
      fallback: FAILURE_TEXTS.login, test: hasToken, session: false,
    });
    await this.setToken(envelope.auth_token);
    return envelope;
  }

  /** @returns {Promise<ServiceEnvelope>} */
  async register(email, password, name = '') {
    const envelope = await this._jsonRoute('/register', {
      method: 'POST', headers: () => this.getHeaders(false), body: { email, password, nome: name },
      fallback: FAILURE_TEXTS.register, test: hasToken, session: false,
    });
    await this.setToken(envelope.auth_token);
    return envelope;
  }

  /** @returns {Promise<number>} the credit balance */
  async getUserCredits() {
    const envelope = await this._jsonRoute('/user/credits', { fallback: FAILURE_TEXTS.getUserCredits });
    return envelope.credits;
  }

  /**
   * With a file: the document itself goes to /upload (fingerprint and client
   * code are not sent). Without: the fingerprint goes to /notarize-hash.
   * @returns {Promise<NotarizeResult>}
   */
  async notarizeHash(hash, filename, method = 'OTS', clientCode = '', file = null) {
    if (file) return this._upload(file, filename, method);
    const envelope = await this._jsonRoute('/notarize-hash', {
      method: 'POST',
      body: { hash, filename, method, client_code: clientCode, notarize: true },
      fallback: FAILURE_TEXTS.notarizeHash,
    });
    return envelope.data;
  }

  // Bearer header alone: the form encoder sets the multipart content type.
  async _upload(file, filename, method) {
    const form = new FormData();
    form.append('file', file, filename);
    form.append('method', method);
    form.append('notarize', 'true');
    const envelope = await this._jsonRoute('/upload', {
      method: 'POST', headers: () => this._bearerHeaders(), body: form, fallback: FAILURE_TEXTS.upload,
    });
    return envelope.data;
  }

  /** @returns {Promise<ArchiveRecord[]>} */
  async getUserFiles() {
    const envelope = await this._jsonRoute('/files', { fallback: FAILURE_TEXTS.getUserFiles });
    return envelope.data;
  }

  /** @returns {Promise<ServiceEnvelope>} the whole envelope */
  async deleteFile(id) {
    return this._jsonRoute(`/file/${idSegment(id)}`, { method: 'DELETE', fallback: FAILURE_TEXTS.deleteFile });
  }

  /**
   * The record's .ots proof from the service; when the current route gives
   * none (error, HTML page, no response) the legacy route below the root
   * address is asked.
   * @returns {Promise<Blob>}
   */
  async downloadOtsBlob(id) {
    const headers = () => this._bearerHeaders();
    try {
      const response = await this._fetch(`${this.baseUrl}/file/${idSegment(id)}/ots`, { headers });
      if (response.ok && !isHtmlAnswer(response)) return await response.blob();
    } catch {
      // The legacy route below decides the outcome.
    }
    const legacy = await this._fetch(`${this.rootUrl}/download_ots/${idSegment(id)}`, { headers });
    if (!legacy.ok || isHtmlAnswer(legacy) || legacy.url.includes('/login')) {
      throw new Error(FAILURE_TEXTS.proofNotReady);
    }
    return legacy.blob();
  }

  /** @returns {Promise<Blob>} the record's PDF certificate */
  async downloadCertificateBlob(id) {
    const response = await this._fetch(`${this.baseUrl}/file/${idSegment(id)}/certificate`, {
      headers: () => this._bearerHeaders(),
    });
    if (!response.ok || isHtmlAnswer(response)) throw new Error(FAILURE_TEXTS.certificateNotReady);
    return response.blob();
  }

  /** Never sends the token, even while one is held. @returns {Promise<VerifyResult>} */
  async verifyHash(hash) {
    const envelope = await this._jsonRoute('/verify-hash', {
      method: 'POST', headers: () => this.getHeaders(false), body: { hash },
      fallback: FAILURE_TEXTS.verifyHash, session: false,
    });
    return envelope.data;
  }
}

Object.assign(ServiceApi.prototype, creditStore);
