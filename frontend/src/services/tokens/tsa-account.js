// The account of the firm's time-stamping authority, for an authority that asks for one: kept in
// the user's Secret Service through the host's credential commands (one entry, the account as
// JSON), where the host reads it for each request it sends the authority (timestamp-authority.js).
// Without a Secret Service it is not kept at all: the host could not send it. Only a page inside
// the host has one (frame.js sets it up there alone). The settings screen shows whether an account
// is saved, never the account.
import { invokeHost } from '../host/bridge.js';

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
  try {
    const text = await invokeHost('credential_get', { key: ACCOUNT_KEY });
    return typeof text === 'string' ? accountOfText(text) : null;
  } catch (failure) {
    warnStoreFailure(failure);
    return null;
  }
}

async function writeStored(account) {
  try {
    await invokeHost('credential_set', { key: ACCOUNT_KEY, value: JSON.stringify(account) });
    return true;
  } catch (failure) {
    warnStoreFailure(failure);
    return false;
  }
}

/**
 * The page's TSA account: state() whether one is kept, 'kept' or 'none'; save(account) resolves
 * whether it was kept; remove(). None rejects: a failing store is reported on the console.
 */
export function createTsaAccount() {
  let kept = false;
  // Read when first needed: a page that never shows the settings never asks the keyring.
  let reading = null;
  const loaded = () => {
    reading ??= readStored().then((stored) => {
      kept = stored !== null;
    });
    return reading;
  };
  return {
    async state() {
      await loaded();
      return kept ? 'kept' : 'none';
    },
    async save(account) {
      await loaded();
      kept = await writeStored({ user: account.user, password: account.password });
      return kept;
    },
    async remove() {
      await loaded();
      kept = false;
      try {
        await invokeHost('credential_delete', { key: ACCOUNT_KEY });
      } catch (failure) {
        warnStoreFailure(failure);
      }
    },
  };
}
