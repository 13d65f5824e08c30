// Where the session token is kept between runs. Inside the desktop host it
// goes to the user's protected credential storage (Secret Service) through the
// host's credential commands; in a plain browser there is no such storage and
// the token lives only in the page's memory. It never goes to localStorage:
// the key there is only read, to take over a token left by an earlier run, and
// removed once the protected store holds a token (or at logout).
import { hostAvailable, invokeHost } from '../host/bridge.js';

const TOKEN_KEY = 'qv_auth_token';

// The warning carries the storage's error, never the token.
function warnStorageFailure(action, error) {
  console.warn(`Archivio credenziali protetto non disponibile (${action}), sessione solo in memoria:`,
    String(error));
}

const protectedStore = {
  async read() {
    try {
      const value = await invokeHost('credential_get', { key: TOKEN_KEY });
      return typeof value === 'string' && value !== '' ? value : null;
    } catch (error) {
      warnStorageFailure('lettura', error);
      return null;
    }
  },
  async write(token) {
    try {
      await invokeHost('credential_set', { key: TOKEN_KEY, value: token });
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
 * The token store of this page: { read() → token or null, write(token) → true
 * when the token is kept, remove() }. None of them rejects; a failing store is
 * reported on the console.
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
