// Where the session token is kept between runs. Inside the desktop host it
// goes to the user's protected credential storage (Secret Service) through the
// host's credential commands; in a plain browser there is no such storage and
// the token lives only in the page's memory. It never goes to localStorage:
// the key there is only read, to take over a token left by an earlier run, and
// removed once the protected store holds a token (or at logout). The account the service named
// at login is kept with the token: a session taken up again at the next start has no login
// answer to name it, and the verification report names the firm by it.
import { invokeHost } from '../host/bridge.js';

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
 * The token store of a page inside the host or in a plain browser: { read() → StoredSession or
 * null, write(token, account) → true when the token is kept, remove() }. None of them rejects; a
 * failing store is reported on the console.
 */
function sessionTokenStore(inHost) {
  return inHost ? protectedStore : memoryOnly;
}

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null; // storage refused to this page
  }
}

// The token an earlier run left in localStorage, or null.
function leftoverPageToken() {
  try {
    const value = pageStorage()?.getItem(TOKEN_KEY) ?? null;
    return value === '' ? null : value;
  } catch {
    return null;
  }
}

// Removes the key of an earlier run's token from localStorage, if present.
function removeLeftoverPageToken() {
  try {
    pageStorage()?.removeItem(TOKEN_KEY);
  } catch {
    // Nothing to remove when the page storage cannot be reached.
  }
}

/**
 * The session token's life between runs: loaded once at start, then kept (or removed) at each
 * login and logout, with the account it signs in. Neither operation rejects.
 * @param {boolean} inHost whether the page runs inside the desktop host, which alone keeps it
 * @returns {{load(takeUp: (session: StoredSession|null) => void): Promise<void>,
 *   keep(token: string|null, account?: Account|null): Promise<void>}}
 */
export function sessionTokenKeeper(inHost) {
  const store = sessionTokenStore(inHost);
  let writes = Promise.resolve();
  let keptWhileLoading = false;

  // Writes are chained so a quick login/logout reaches the store in order. The
  // copy an earlier run left in page storage goes with a logout, or once the
  // protected store holds a token: a failed write must not lose the session.
  const write = (token, account = null) => {
    writes = writes.then(async () => {
      if (!token) {
        removeLeftoverPageToken();
        await store.remove();
      } else if (await store.write(token, account)) {
        removeLeftoverPageToken();
      }
    });
    return writes;
  };

  return {
    /** Hands `takeUp` the stored session (or an earlier run's leftover token), unless one was kept meanwhile. */
    async load(takeUp) {
      const stored = await store.read();
      const leftover = leftoverPageToken();
      // A login or logout meanwhile is newer than anything stored.
      if (keptWhileLoading) return;
      takeUp(stored ?? (leftover ? { token: leftover, account: null } : null));
      if (stored || !leftover) removeLeftoverPageToken();
      else await write(leftover);
    },
    /** Stores the token (non-empty) with its account, or removes the stored one; settles when the write is done. */
    keep(token, account = null) {
      keptWhileLoading = true;
      return write(token, account);
    },
  };
}
