// The settings screen's section for the firm's time-stamping authority, shown when the build
// names one: its address, whether an account is saved for it, and the form that saves or
// removes the account. The saved account is never shown again, only that there is one.
import { TSA_URL, accountProblem } from '../../services/index.js';

const TEXT = {
  kept: 'Credenziali salvate nel portachiavi di sistema: vengono usate per ogni marca temporale.',
  session: 'Credenziali in uso solo fino alla chiusura del programma: il portachiavi di sistema non è disponibile.',
  none: 'Nessuna credenziale salvata: le marche temporali vengono richieste senza account.',
  saved: 'Credenziali dell\'autorità di marcatura temporale salvate.',
  savedForSession: 'Credenziali dell\'autorità di marcatura temporale in uso solo per questa sessione.',
  removed: 'Credenziali dell\'autorità di marcatura temporale rimosse.',
};

const ELEMENT_IDS = {
  card: 'tsa-account-card',
  address: 'tsa-address',
  state: 'tsa-account-state',
  form: 'tsa-account-form',
  user: 'tsa-user',
  password: 'tsa-password',
  error: 'tsa-account-error',
  removeBtn: 'tsa-remove-btn',
};

/**
 * The section's state and elements, wired; `account` keeps the credentials
 * (services/tsa-account.js), `notify` shows a notice. Hidden when no authority is configured.
 */
export function createTsaAccountSection({ account, notify }) {
  const section = { account, notify };
  for (const [field, id] of Object.entries(ELEMENT_IDS)) section[field] = document.getElementById(id);
  if (TSA_URL === '') return section;
  section.card.style.display = 'grid';
  section.address.value = TSA_URL;
  section.form.addEventListener('submit', (event) => {
    event.preventDefault();
    saveAccount(section);
  });
  section.removeBtn.addEventListener('click', () => removeAccount(section));
  showAccountState(section);
  return section;
}

async function saveAccount(section) {
  const entered = { user: section.user.value.trim(), password: section.password.value };
  const problem = accountProblem(entered);
  section.error.textContent = problem ?? '';
  if (problem) return;
  await section.account.save(entered);
  // The password is not left in the form once it is kept.
  section.user.value = '';
  section.password.value = '';
  const state = await showAccountState(section);
  section.notify(state === 'kept' ? TEXT.saved : TEXT.savedForSession, state === 'kept' ? 'info' : 'warning');
}

async function removeAccount(section) {
  await section.account.remove();
  section.error.textContent = '';
  await showAccountState(section);
  section.notify(TEXT.removed, 'info');
}

async function showAccountState(section) {
  const state = await section.account.state();
  section.state.textContent = TEXT[state];
  section.removeBtn.disabled = state === 'none';
  return state;
}
