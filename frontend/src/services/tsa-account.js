// The account of the firm's time-stamping authority, for an authority that asks for one. Inside
// the desktop host it is kept in the user's Secret Service through the host's credential commands
// (one entry, the account as JSON); in a plain browser, as the session token, only in the page's
// memory. The password leaves this module only in the authority's Authorization header
// (timestamp-authority.js): the settings screen shows whether an account is saved, never the account.
import { hostAvailable, invokeHost } from './bridge.js';

const ACCOUNT_KEY = 'qv_tsa_credentials';

const TEXTS = {
  userMissing: 'Inserisci il nome utente dell\'autorità di marcatura temporale.',
  // HTTP Basic separates user and password with the first colon: one in the user would cut it.
  userColon: 'Il nome utente non può contenere i due punti (:).',
  passwordMissing: 'Inserisci la password dell\'autorità di marcatura temporale.',
  storeFailedLog: 'Archivio credenziali protetto non disponibile per l\'account della marcatura temporale:',
};

/** Why the account cannot be used, in Italian; null when it can. */
export function accountProblem({ user, password }) {
  if (user === '') return TEXTS.userMissing;
  if (user.includes(':')) return TEXTS.userColon;
  if (password === '') return TEXTS.passwordMissing;
  return null;
}

/** The account a stored text holds, or null for anything that is not a usable account. */
export function accountOfText(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value?.user !== 'string' || typeof value?.password !== 'string') return null;
  const account = { user: value.user, password: value.password };
  return accountProblem(account) ? null : account;
}

// The store's failure is logged with its own text, never with the account.
function warnStoreFailure(failure) {
  console.warn(TEXTS.storeFailedLog, String(failure?.message ?? failure));
}

async function readStored() {
  if (!hostAvailable()) return null;
  try {
    const text = await invokeHost('credential_get', { key: ACCOUNT_KEY });
    return typeof text === 'string' ? accountOfText(text) : null;
  } catch (failure) {
    warnStoreFailure(failure);
    return null;
  }
}

async function writeStored(account) {
  if (!hostAvailable()) return false;
  try {
    await invokeHost('credential_set', { key: ACCOUNT_KEY, value: JSON.stringify(account) });
    return true;
  } catch (failure) {
    warnStoreFailure(failure);
    return false;
  }
}

/**
 * The page's TSA account: credentials() answers it or null; state() whether there is one and
 * where: 'kept' (in the protected store), 'session' (in memory only, until the window closes) or
 * 'none'; save(account) and remove(). None rejects: a failing store is reported on the console.
 */
export function createTsaAccount() {
  let current = null;
  let kept = false;
  // Read when first needed: a build without an authority never asks the keyring for its entry.
  let reading = null;
  const loaded = () => {
    reading ??= readStored().then((stored) => {
      current = stored;
      kept = stored !== null;
    });
    return reading;
  };
  return {
    async credentials() {
      await loaded();
      return current;
    },
    async state() {
      await loaded();
      if (!current) return 'none';
      return kept ? 'kept' : 'session';
    },
    async save(account) {
      await loaded();
      current = { user: account.user, password: account.password };
      kept = await writeStored(current);
    },
    async remove() {
      await loaded();
      current = null;
      kept = false;
      if (!hostAvailable()) return;
      try {
        await invokeHost('credential_delete', { key: ACCOUNT_KEY });
      } catch (failure) {
        warnStoreFailure(failure);
      }
    },
  };
}
