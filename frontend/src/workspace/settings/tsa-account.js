// The settings screen's section for the firm's time-stamping authority, inside the desktop host:
// its address and the policy its tokens must carry, the firm's trust anchors for it (added from a
// certificate file the host asks for, listed, removable), and the account the host sends it,
// tried with a time-stamp of a throw-away fingerprint when saved. The saved account is never
// shown again, only that there is one.
import {
  accountProblem, addAuthorityAnchor, authoritySettings, removeAuthorityAnchor, requestTimestamp,
  setAuthority,
} from '../../services/index.js';
import { describeFailure } from '../shared/failure.js';
import { textElement } from '../shared/dom.js';
import { formatDateTime } from '../shared/format.js';

const TEXT = {
  noAuthority: 'Nessuna autorità di marcatura temporale impostata: indica qui sotto l\'indirizzo dell\'autorità scelta dallo studio, '
    + 'i suoi certificati di fiducia e, se li richiede, le credenziali dell\'account, per ottenere le marche temporali RFC 3161.',
  authority: (url) => `Le marche temporali vengono richieste a ${url}.`,
  policy: (policy) => ` Ogni marca deve portare la politica ${policy}.`,
  authoritySaved: 'Autorità di marcatura temporale salvata.',
  authorityRemoved: 'Nessuna autorità di marcatura temporale impostata.',
  noAnchors: 'Nessun certificato dello studio: valgono solo i certificati di sistema.',
  expires: (date) => `Scade il ${date}`,
  expired: (date) => `Scaduto il ${date}`,
  removeAnchor: 'Rimuovi',
  anchorsAdded: (count) => (count === 1 ? 'Certificato di fiducia aggiunto.' : `${count} certificati di fiducia aggiunti.`),
  anchorKnown: 'Il certificato è già tra quelli di fiducia dello studio.',
  anchorRemoved: 'Certificato di fiducia rimosso.',
  kept: 'Credenziali salvate nel portachiavi di sistema: vengono usate per ogni marca temporale.',
  none: 'Nessuna credenziale salvata: le marche temporali vengono richieste senza account.',
  notKept: 'Credenziali non salvate: il portachiavi di sistema non è disponibile.',
  removed: 'Credenziali dell\'autorità di marcatura temporale rimosse.',
  trying: 'Credenziali salvate: prova in corso con una marca temporale di prova…',
  tried: 'Credenziali salvate e verificate: l\'autorità ha rilasciato una marca temporale di prova valida.',
  notTried: (reason) => `Credenziali salvate, ma la prova non è riuscita: ${reason}`,
  untried: 'Credenziali salvate: verranno provate quando sarà impostata un\'autorità.',
};

const ELEMENT_IDS = {
  card: 'tsa-account-card',
  authorityState: 'tsa-authority-state',
  authorityForm: 'tsa-authority-form',
  address: 'tsa-address',
  policy: 'tsa-policy',
  authorityError: 'tsa-authority-error',
  anchors: 'tsa-anchors',
  anchorsError: 'tsa-anchors-error',
  addAnchorBtn: 'tsa-anchor-add-btn',
  state: 'tsa-account-state',
  form: 'tsa-account-form',
  user: 'tsa-user',
  password: 'tsa-password',
  error: 'tsa-account-error',
  removeBtn: 'tsa-remove-btn',
  check: 'tsa-account-check',
};

/**
 * The section's state and elements, wired; `account` keeps the credentials
 * (services/tokens/tsa-account.js), `notify` shows a notice. Set up only inside the desktop host
 * (frame.js), which keeps the settings and asks the authority: elsewhere the card stays hidden.
 */
export function createTsaAccountSection({ account, notify }) {
  const section = { account, notify, settings: null };
  for (const [field, id] of Object.entries(ELEMENT_IDS)) section[field] = document.getElementById(id);
  section.card.style.display = 'grid';
  section.authorityForm.addEventListener('submit', (event) => {
    event.preventDefault();
    saveAuthority(section);
  });
  section.addAnchorBtn.addEventListener('click', () => addAnchor(section));
  section.anchors.addEventListener('click', (event) => {
    const button = event.target.closest('button[data-fingerprint]');
    if (button) removeAnchor(section, button.dataset.fingerprint);
  });
  section.form.addEventListener('submit', (event) => {
    event.preventDefault();
    saveAccount(section);
  });
  section.removeBtn.addEventListener('click', () => removeAccount(section));
  authoritySettings().then((settings) => showSettings(section, settings, true), (failure) => {
    section.authorityError.textContent = describeFailure(failure);
  });
  showAccountState(section);
  return section;
}

/** Shows the settings the host answered; the form takes them when `fillForm`. */
function showSettings(section, settings, fillForm) {
  section.settings = settings;
  if (fillForm) {
    section.address.value = settings.url;
    section.policy.value = settings.policy;
  }
  section.authorityState.textContent = settings.url === ''
    ? TEXT.noAuthority
    : TEXT.authority(settings.url) + (settings.policy ? TEXT.policy(settings.policy) : '');
  section.anchors.replaceChildren(...(settings.anchors.length > 0
    ? settings.anchors.map(anchorRow)
    : [textElement('li', '', TEXT.noAnchors)]));
}

function anchorRow({ subject, fingerprint, notAfter, expired }) {
  const date = formatDateTime(new Date(notAfter).toISOString());
  const remove = textElement('button', 'btn btn-secondary btn-sm', TEXT.removeAnchor);
  remove.type = 'button';
  remove.dataset.fingerprint = fingerprint;
  const row = textElement('li', 'tsa-anchor');
  row.append(
    textElement('strong', 'tsa-anchor-subject', subject),
    remove,
    textElement('span', 'hash-code', `SHA-256 ${fingerprint}`),
    textElement('span', expired ? 'expired' : '', expired ? TEXT.expired(date) : TEXT.expires(date)),
  );
  return row;
}

async function saveAuthority(section) {
  section.authorityError.textContent = '';
  try {
    const settings = await setAuthority({ url: section.address.value.trim(), policy: section.policy.value.trim() });
    showSettings(section, settings, true);
    section.notify(settings.url === '' ? TEXT.authorityRemoved : TEXT.authoritySaved, 'info');
  } catch (failure) {
    section.authorityError.textContent = describeFailure(failure);
  }
}

async function addAnchor(section) {
  section.anchorsError.textContent = '';
  try {
    const settings = await addAuthorityAnchor();
    if (!settings) return;
    showSettings(section, settings, false);
    section.notify(settings.added > 0 ? TEXT.anchorsAdded(settings.added) : TEXT.anchorKnown, 'info');
  } catch (failure) {
    section.anchorsError.textContent = describeFailure(failure);
  }
}

async function removeAnchor(section, fingerprint) {
  section.anchorsError.textContent = '';
  try {
    showSettings(section, await removeAuthorityAnchor(fingerprint), false);
    section.notify(TEXT.anchorRemoved, 'info');
  } catch (failure) {
    section.anchorsError.textContent = describeFailure(failure);
  }
}

async function saveAccount(section) {
  const entered = { user: section.user.value.trim(), password: section.password.value };
  const problem = accountProblem(entered);
  section.error.textContent = problem ?? '';
  if (problem) return;
  const kept = await section.account.save(entered);
  // The password is not left in the form once it is kept.
  section.user.value = '';
  section.password.value = '';
  await showAccountState(section);
  if (!kept) {
    section.check.textContent = TEXT.notKept;
    section.notify(TEXT.notKept, 'error');
    return;
  }
  await tryAccount(section);
}

/** One time-stamp of a throw-away fingerprint: whether the authority takes the account saved. */
async function tryAccount(section) {
  if (!section.settings || section.settings.url === '') {
    section.check.textContent = TEXT.untried;
    return;
  }
  section.check.textContent = TEXT.trying;
  const throwAway = Array.from(crypto.getRandomValues(new Uint8Array(32)), (byte) => byte.toString(16).padStart(2, '0')).join('');
  try {
    await requestTimestamp(throwAway);
    section.check.textContent = TEXT.tried;
    section.notify(TEXT.tried, 'info');
  } catch (failure) {
    section.check.textContent = TEXT.notTried(describeFailure(failure));
    section.notify(section.check.textContent, 'error');
  }
}

async function removeAccount(section) {
  await section.account.remove();
  section.error.textContent = '';
  section.check.textContent = '';
  await showAccountState(section);
  section.notify(TEXT.removed, 'info');
}

async function showAccountState(section) {
  const state = await section.account.state();
  section.state.textContent = TEXT[state];
  section.removeBtn.disabled = state === 'none';
}
