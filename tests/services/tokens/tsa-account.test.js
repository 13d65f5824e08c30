// The time-stamping authority's account between the settings screen and the protected store:
// what cannot go into an HTTP Basic header is refused with its reason, and a stored text that is
// not a whole account is no account; inside the host it is kept under its own key as JSON, read
// back at start, where the host reads it for its requests; where the store fails or there is no
// host, not kept at all (the host could not send it); the store's failures logged without the
// password.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  accountOfText, accountProblem, createTsaAccount,
} from '../../../frontend/src/services/tokens/tsa-account.js';

const ACCOUNT = { user: 'studio-demo', password: 'marca-temporale-àè' };
const STORE_DOWN = 'Archivio credenziali non disponibile: The name org.freedesktop.secrets was not provided';

describe('accountProblem', () => {
  it.each([
    ['a user and a password', { user: 'studio-demo', password: 'marca-temporale-demo' }, null],
    ['a password with colons and spaces', { user: 'studio', password: ' a:b c ' }, null],
    ['no user', { user: '', password: 'x' }, 'Inserisci il nome utente dell\'autorità di marcatura temporale.'],
    ['a colon in the user', { user: 'studio:rossi', password: 'x' }, 'Il nome utente non può contenere i due punti (:).'],
    ['no password', { user: 'studio', password: '' }, 'Inserisci la password dell\'autorità di marcatura temporale.'],
  ])('%s', (_case, account, problem) => {
    expect(accountProblem(account)).toBe(problem);
  });
});

describe('accountOfText', () => {
  it.each([
    ['an account', '{"user":"studio","password":"p:à"}', { user: 'studio', password: 'p:à' }],
    ['an account with more fields, taken without them', '{"user":"studio","password":"p","extra":1}', { user: 'studio', password: 'p' }],
    ['not JSON', 'studio:p', null],
    ['JSON null', 'null', null],
    ['a password that is not text', '{"user":"studio","password":7}', null],
    ['no user', '{"password":"p"}', null],
    ['an account that could not be sent', '{"user":"a:b","password":"p"}', null],
  ])('%s', (_case, text, account) => {
    expect(accountOfText(text)).toEqual(account);
  });
});

/** A host whose credential commands keep entries in a map, or fail with `failure`. */
function hostKeeping(entries, failure = null) {
  const calls = [];
  globalThis.qvHost = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      if (failure) throw failure;
      if (command === 'credential_get') return entries.get(args.key) ?? null;
      if (command === 'credential_set') entries.set(args.key, args.value);
      if (command === 'credential_delete') entries.delete(args.key);
      return null;
    },
  };
  return calls;
}

afterEach(() => {
  delete globalThis.qvHost;
  vi.restoreAllMocks();
});

describe('the TSA account inside the host', () => {
  it('is kept under its own key as JSON, read back by the next page, and removed', async () => {
    const entries = new Map([['qv_auth_token', 'token']]);
    const calls = hostKeeping(entries);
    const first = createTsaAccount();
    expect(await first.state()).toBe('none');
    expect(await first.save(ACCOUNT)).toBe(true);
    expect(await first.state()).toBe('kept');
    expect(JSON.parse(entries.get('qv_tsa_credentials'))).toEqual(ACCOUNT);

    const next = createTsaAccount();
    expect(await next.state()).toBe('kept');
    await next.remove();
    expect(await next.state()).toBe('none');
    expect([...entries.keys()]).toEqual(['qv_auth_token']);
    expect(calls.every(([, args]) => args.key === 'qv_tsa_credentials')).toBe(true);
  });

  it('an entry that is no account is none', async () => {
    hostKeeping(new Map([['qv_tsa_credentials', 'studio-demo:segreta']]));
    expect(await createTsaAccount().state()).toBe('none');
  });

  it('with the store down, is not kept, and the log carries the store\'s text, not the password', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    hostKeeping(new Map(), STORE_DOWN);
    const account = createTsaAccount();
    expect(await account.save(ACCOUNT)).toBe(false);
    expect(await account.state()).toBe('none');
    const logged = JSON.stringify(warn.mock.calls);
    expect(logged).toContain(STORE_DOWN);
    expect(logged).not.toContain(ACCOUNT.password);
  });
});

describe('the TSA account outside the host', () => {
  it('is not kept: no host would send it', async () => {
    const account = createTsaAccount();
    expect(await account.save(ACCOUNT)).toBe(false);
    expect(await account.state()).toBe('none');
  });
});
