// Where the session token is kept between runs. Inside the desktop host it
// goes to the user's protected credential storage (Secret Service) through the
// host's credential commands; in a plain browser there is no such storage and
// the token lives only in the page's memory. It never goes to localStorage:
// the key there is only read, to take over a token left by an earlier run, and
// removed once the protected store holds a token (or at logout). The account the service named
// at login is kept with the token: a session taken up again at the next start has no login
// answer to name it, and the verification report names the firm by it.
import { hostAvailable, invokeHost } from './bridge.js';

const TOKEN_KEY = 'qv_auth_token';

/**
 * @typedef {{name: string, email: string}} Account
 * @typedef {{token: string, account: Account|null}} StoredSession
 */

/** The stored text of a session: the bare token when no account is known, as earlier versions stored it. */
function sessionText(token, account) {
  return account ? JSON.stringify({ token, account }) : token;
}

const isText = (value) => typeof value === 'string';

/** The session of a stored text; a bare token (an earlier version's, or one taken over) names no account. */
function sessionOf(text) {
  if (text.startsWith('{')) {
    try {
      const { token, account } = JSON.parse(text);
      if (isText(token) && token !== '') {
        return { token, account: isText(account?.name) && isText(account?.email) ? { name: account.name, email: account.email } : null };
      }
    } catch {
      // Not a session this version wrote: the text is the token itself.
    }
  }
  return { token: text, account: null };
}

// The warning carries the storage's error, never the token.
function warnStorageFailure(action, error) {
  console.warn(`Archivio credenziali protetto non disponibile (${action}), sessione solo in memoria:`,
    String(error));
}

const protectedStore = {
  async read() {
    try {
      const value = await invokeHost('credential_get', { key: TOKEN_KEY });
      return isText(value) && value !== '' ? sessionOf(value) : null;
    } catch (error) {
      warnStorageFailure('lettura', error);
      return null;
    }
  },
  async write(token, account = null) {
    try {
      await invokeHost('credential_set', { key: TOKEN_KEY, value: sessionText(token, account) });
      return true;
    } catch (error) {
      warnStorageFailure('scrittura', error);
      return false;
    }
  },
  async remove() {
    try {
      await invokeHost('credential_delete', { key: TOKEN_KEY });
    } catch (error) {
      warnStorageFailure('rimozione', error);
    }
  },
};

const memoryOnly = {
  async read() { return null; },
  async write() { return false; }, // nothing is kept
  async remove() {},
};

/**
 * The token store of this page: { read() → StoredSession or null, write(token,
 * account) → true when the token is kept, remove() }. None of them rejects; a
 * failing store is reported on the console.
 */
export function sessionTokenStore() {
  return hostAvailable() ? protectedStore : memoryOnly;
}

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null; // storage refused to this page
  }
}

/** The token an earlier run left in localStorage, or null. */
export function leftoverPageToken() {
  try {
    const value = pageStorage()?.getItem(TOKEN_KEY) ?? null;
    return value === '' ? null : value;
  } catch {
    return null;
  }
}

/** Removes the key of an earlier run's token from localStorage, if present. */
export function removeLeftoverPageToken() {
  try {
    pageStorage()?.removeItem(TOKEN_KEY);
  } catch {
    // Nothing to remove when the page storage cannot be reached.
  }
}
