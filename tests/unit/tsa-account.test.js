// The time-stamping authority's account as the settings screen takes it and the protected store
// gives it back: what cannot go into an HTTP Basic header is refused with its reason, and a stored
// text that is not a whole account is no account.
import { describe, expect, it } from 'vitest';
import { accountOfText, accountProblem } from '../../frontend/src/services/tokens/tsa-account.js';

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
