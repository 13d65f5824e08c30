/**
 * ServiceApi — the page's one client of the notarization service.
 *
 * Start-up contract for the page: the constructor begins loading the
 * stored session token (protected credential storage inside the desktop host,
 * plus a one-time takeover of a token an earlier run left in localStorage).
 * Loading is asynchronous, so `token` is not final until `api.ready` has
 * settled:
 *
 *     const api = new ServiceApi();
 *     await api.ready;          // before the start-up session check reads api.token
 *     if (api.token) { ... }
 *
 * `ready` never rejects. Every request that may carry the token also waits for
 * it, so a request started early still carries the stored token; the status
 * check, login, registration and verification need no session and never wait
 * for the credential storage (a slow or locked store delays only the others). `setToken` is synchronous for
 * `token`; its storage write runs in the background and the promise it returns
 * settles when the write is done (it never rejects).
 *
 * Every operation fails with an Error whose message is the text to show the
 * user unchanged: the service's `message`, else the route's fallback text. An
 * answer the route cannot use (not JSON, too large, or of another shape than
 * the route's) fails with the fallback text too; a request without response
 * fails with the network layer's error, one without an answer in time with
 * RequestTimeoutError. Failures that carry an answer are ServiceError, with
 * the answer's HTTP status.
 */
import { API_BASE_URL } from '../settings.js';
import { PROOF_MAGIC, sameBytes } from '../bytes.js';
import { fetchBounded, AnswerTooLargeError } from '../http.js';
import { sessionTokenKeeper } from './session-token.js';
import {
  BUILT_IN_PACKAGES, CREDIT_FAILURE_TEXTS, isOrder, isOrderStatus, isPackageList, shaped,
} from './credit-store.js';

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

// An answer with a success status but unusable content names no HTTP error.
const isSuccessStatus = (status) => status >= 200 && status < 300;

const FAILURE_TEXTS = {
  login: 'Credenziali non valide',
  register: 'Errore durante la registrazione',
  getUserCredits: 'Impossibile recuperare crediti',
  notarizeHash: (status) => (isSuccessStatus(status) ? 'Errore durante la notarizzazione' : `Errore HTTP ${status}`),
  getUserFiles: 'Errore caricamento lista file',
  deleteFile: 'Errore durante la rimozione del record',
  verifyHash: 'Errore verifica hash',
  proofNotReady: 'La prova .ots crittografica è in corso di consolidamento sui calendari OpenTimestamps sul VPS.',
  certificateNotReady: 'Certificato non ancora disponibile (in attesa di ancoraggio blocco Bitcoin)',
};

const JSON_TYPE = 'application/json';

/** How long a request may take, whole answer included (milliseconds). */
export const DEADLINES_MS = Object.freeze({
  service: 30_000,
  // The status check decides the badge and the offline dialog: it answers quickly or not at all.
  status: 5_000,
});

// The most an answer may weigh (bytes). A record of the list is a few hundred bytes, so the
// list's bound holds some hundred thousand of them; a proof is a few kilobytes.
const ANSWER_LIMITS = {
  status: 64 * 1024,
  envelope: 1024 * 1024,
  recordList: 64 * 1024 * 1024,
  proof: 1024 * 1024,
  certificate: 16 * 1024 * 1024,
};

// The service names a refusal only inside its message: the ones the page acts on are read here,
// at the boundary, so that the screens decide by code.
const SERVICE_FAILURE_CODES = [['op-return-disabled', /op_return_disabled|OP_RETURN/]];

function serviceFailureCode(message) {
  return SERVICE_FAILURE_CODES.find(([, pattern]) => pattern.test(message))?.[0] ?? 'service';
}

/** A failure for which the service gave an answer; `status` is its HTTP status. */
export class ServiceError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'ServiceError';
    this.status = status;
    this.code = serviceFailureCode(message);
  }
}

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

/** The answer's JSON value, or undefined for a body that is not JSON. */
function parsedJson(answer) {
  try {
    return answer.json();
  } catch {
    return undefined;
  }
}

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isRecordId = (value) => (typeof value === 'number' && Number.isFinite(value))
  || (typeof value === 'string' && value !== '');

// What each route's success must carry for the screens to use it.
const hasCredits = (envelope) => succeeded(envelope) && Number.isFinite(envelope.credits);
const hasFileId = (envelope) => succeeded(envelope) && isPlainObject(envelope.data) && isRecordId(envelope.data.file_id);
const hasVerdict = (envelope) => succeeded(envelope) && isPlainObject(envelope.data) && typeof envelope.data.found === 'boolean';

const RECORD_TEXT_FIELDS = ['filename', 'hash', 'uploaded_at', 'status'];
function isArchiveRecord(record) {
  return isPlainObject(record) && isRecordId(record.id)
    && RECORD_TEXT_FIELDS.every((field) => typeof record[field] === 'string');
}
const hasRecordList = (envelope) => succeeded(envelope) && Array.isArray(envelope.data)
  && envelope.data.every(isArchiveRecord);

function isProofFile(bytes) {
  return bytes.length > PROOF_MAGIC.length && sameBytes(bytes.subarray(0, PROOF_MAGIC.length), PROOF_MAGIC);
}

/** The account a session envelope names: the service's `user.nome` and `user.email`, else the e-mail signed in with. */
function accountOf(envelope, email) {
  const text = (value) => (typeof value === 'string' ? value.trim() : '');
  return { name: text(envelope.user?.nome), email: text(envelope.user?.email) || email };
}

// Ids come from the service; encoding keeps them one path segment.
function idSegment(id) {
  return encodeURIComponent(String(id));
}

export class ServiceApi {
  /**
   * @param {string} [baseUrl] base address of the routes, default API_BASE_URL
   * @param {{ deadlinesMs?: typeof DEADLINES_MS, inHost?: boolean }} [options] shorter deadlines let
   *   tests wait less; inside the desktop host the session outlives the page, in its protected storage
   */
  constructor(baseUrl = API_BASE_URL, { deadlinesMs = DEADLINES_MS, inHost = false } = {}) {
    this.baseUrl = baseUrl;
    this.deadlinesMs = deadlinesMs;
    /** @type {string|null} */
    this.token = null;
    /**
     * The signed-in account as the service named it at login or registration, kept with the
     * token for a session taken up again at the next start; null before, after a logout, and for
     * a token stored without it (by an earlier version, or taken over from page storage).
     * @type {{name: string, email: string}|null}
     */
    this.account = null;
    this._tokenKeeper = sessionTokenKeeper(inHost);
    /** Settles once the stored token is loaded; never rejects. */
    this.ready = this._tokenKeeper.load((session) => {
      this.token = session?.token ?? null;
      this.account = session?.account ?? null;
    });
  }

  /**
   * Holds the token, with the account it signs in (none: unknown), and stores them (a non-empty
   * token) or removes the stored ones.
   * @returns {Promise<void>} settles when the storage write is done
   */
  setToken(token, account = null) {
    this.token = token ? token : null;
    this.account = this.token ? account : null;
    return this._tokenKeeper.keep(this.token, this.account);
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

  /**
   * The whole answer (see fetchBounded), within the service deadline and the
   * envelope size unless told otherwise. `session: false` for requests that
   * never carry the token: they do not wait for the credential storage.
   */
  async _fetch(url, {
    method = 'GET', headers, body, deadlineMs = this.deadlinesMs.service, maxBytes = ANSWER_LIMITS.envelope,
    session = true,
  } = {}) {
    if (session) await this.ready;
    return fetchBounded(url, {
      method,
      headers: typeof headers === 'function' ? headers() : headers,
      body,
      credentials: 'omit',
      deadlineMs,
      maxBytes,
    });
  }

  /** Like _fetch; an answer over the size bound fails with `failureText(status)`. */
  async _fetchWithin(url, options, failureTextOf) {
    try {
      return await this._fetch(url, options);
    } catch (failure) {
      if (failure instanceof AnswerTooLargeError) throw new ServiceError(failureTextOf(failure.status), failure.status);
      throw failure;
    }
  }

  // One JSON route: parse whatever the status, pass the route's test or fail
  // with the service's message or the route's fallback text.
  // The body, when given, is sent as JSON.
  async _jsonRoute(path, {
    method = 'GET', headers = () => this.getHeaders(), body, fallback, test = succeeded, maxBytes, session,
  }) {
    const textFor = (status) => (typeof fallback === 'function' ? fallback(status) : fallback);
    const encoded = body === undefined ? body : JSON.stringify(body);
    const request = { method, headers, body: encoded, maxBytes, session };
    const answer = await this._fetchWithin(this.baseUrl + path, request, textFor);
    const envelope = parsedJson(answer);
    if (answer.ok && test(envelope)) return envelope;
    throw new ServiceError(failureText(envelope, textFor(answer.status)), answer.status);
  }

  /** @returns {Promise<boolean>} true when the service reports itself online; never fails */
  async checkStatus() {
    try {
      const answer = await this._fetch(`${this.baseUrl}/status`, {
        deadlineMs: this.deadlinesMs.status, maxBytes: ANSWER_LIMITS.status, session: false,
      });
      return answer.ok && parsedJson(answer)?.status === 'online';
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
    await this.setToken(envelope.auth_token, accountOf(envelope, email));
    return envelope;
  }

  /** @returns {Promise<ServiceEnvelope>} */
  async register(email, password, name = '') {
    const envelope = await this._jsonRoute('/register', {
      method: 'POST', headers: () => this.getHeaders(false), body: { email, password, nome: name },
      fallback: FAILURE_TEXTS.register, test: hasToken, session: false,
    });
    await this.setToken(envelope.auth_token, accountOf(envelope, email));
    return envelope;
  }

  /** @returns {Promise<number>} the credit balance */
  async getUserCredits() {
    const envelope = await this._jsonRoute('/user/credits', { fallback: FAILURE_TEXTS.getUserCredits, test: hasCredits });
    return envelope.credits;
  }

  /**
   * Only the fingerprint, the name and the client code go to the service: the document never
   * leaves the machine.
   * @returns {Promise<NotarizeResult>}
   */
  async notarizeHash(hash, filename, method = 'OTS', clientCode = '') {
    const envelope = await this._jsonRoute('/notarize-hash', {
      method: 'POST',
      body: { hash, filename, method, client_code: clientCode, notarize: true },
      fallback: FAILURE_TEXTS.notarizeHash,
      test: hasFileId,
    });
    return envelope.data;
  }

  /** @returns {Promise<ArchiveRecord[]>} */
  async getUserFiles() {
    const envelope = await this._jsonRoute('/files', {
      fallback: FAILURE_TEXTS.getUserFiles, test: hasRecordList, maxBytes: ANSWER_LIMITS.recordList,
    });
    return envelope.data;
  }

  /** @returns {Promise<ServiceEnvelope>} the whole envelope */
  async deleteFile(id) {
    return this._jsonRoute(`/file/${idSegment(id)}`, { method: 'DELETE', fallback: FAILURE_TEXTS.deleteFile });
  }

  /**
   * The record's .ots proof from the service; when the current route gives
   * none (error, HTML page, something that is not a proof file, no response)
   * the legacy route below the root address is asked.
   * @returns {Promise<Blob>}
   */
  async downloadOtsBlob(id) {
    const request = { headers: () => this._bearerHeaders(), maxBytes: ANSWER_LIMITS.proof };
    try {
      const answer = await this._fetch(`${this.baseUrl}/file/${idSegment(id)}/ots`, request);
      if (answer.ok && !isHtmlAnswer(answer) && isProofFile(answer.bytes)) return answer.blob();
    } catch {
      // The legacy route below decides the outcome.
    }
    const legacy = await this._fetchWithin(`${this.rootUrl}/download_ots/${idSegment(id)}`, request,
      () => FAILURE_TEXTS.proofNotReady);
    if (!legacy.ok || isHtmlAnswer(legacy) || legacy.url.includes('/login') || !isProofFile(legacy.bytes)) {
      throw new ServiceError(FAILURE_TEXTS.proofNotReady, legacy.status);
    }
    return legacy.blob();
  }

  /** @returns {Promise<Blob>} the record's PDF certificate */
  async downloadCertificateBlob(id) {
    const answer = await this._fetchWithin(`${this.baseUrl}/file/${idSegment(id)}/certificate`, {
      headers: () => this._bearerHeaders(), maxBytes: ANSWER_LIMITS.certificate,
    }, () => FAILURE_TEXTS.certificateNotReady);
    if (!answer.ok || isHtmlAnswer(answer)) throw new ServiceError(FAILURE_TEXTS.certificateNotReady, answer.status);
    return answer.blob();
  }

  /** Never sends the token, even while one is held. @returns {Promise<VerifyResult>} */
  async verifyHash(hash) {
    const envelope = await this._jsonRoute('/verify-hash', {
      method: 'POST', headers: () => this.getHeaders(false), body: { hash },
      fallback: FAILURE_TEXTS.verifyHash, test: hasVerdict, session: false,
    });
    return envelope.data;
  }

  // Orders and their status go only through the signed-in routes, so every invoice the page
  // shows credits this account: the legacy invoice routes carry no credential and are never
  // asked. Only the package list falls back, to the built-in table, because showing prices
  // costs nothing.

  /** @returns {Promise<import('./credit-store.js').CreditPackage[]>} never fails */
  async getCreditPackages() {
    try {
      const envelope = await this._jsonRoute('/credit-packages', { fallback: '' });
      return shaped(envelope.data, isPackageList, '');
    } catch {
      return BUILT_IN_PACKAGES.map((pkg) => ({ ...pkg }));
    }
  }

  /**
   * A failure (any status, no answer, an answer without a whole order) fails
   * the operation: nothing else is tried.
   * @returns {Promise<import('./credit-store.js').CreditOrder>}
   */
  async createCreditOrder(packageId) {
    const failure = CREDIT_FAILURE_TEXTS.createCreditOrder;
    const envelope = await this._jsonRoute('/create-order', {
      method: 'POST', body: { package_id: packageId }, fallback: failure,
    });
    return shaped(envelope.data, isOrder, failure);
  }

  /** @returns {Promise<import('./credit-store.js').OrderStatus>} the whole answer */
  async checkOrderStatus(orderId) {
    const failure = CREDIT_FAILURE_TEXTS.checkOrderStatus;
    const envelope = await this._jsonRoute(`/order/${encodeURIComponent(String(orderId))}/status`, { fallback: failure });
    return shaped(envelope, isOrderStatus, failure);
  }
}
