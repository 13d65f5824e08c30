// The state badges of the batch queue and the archive: one table for both, since a document
// moves from one to the other. An unknown state shows itself.
import { textElement } from './dom.js';

const BADGES = {
  // The queue's own states, while a document is fingerprinted and sent.
  calculating: ['pending', '⏳ Calcolo SHA-256'],
  ready: ['pending', '🟡 In coda'],
  processing: ['pending', '⚙️ Invio Hash...'],
  pending_anchor: ['pending', '🟡 OTS Avviato (In attesa Ancoraggio)'],
  // The service's states of a record.
  pending: ['pending', '🟡 OTS Avviato (Pending)'],
  anchored: ['anchored', '🟢 Ancorato in Bitcoin'],
};

const ERROR_PREFIX = '🔴 Errore: ';
const UNNAMED_ERROR = 'Generico';

/** The badge of a state; an error names its reason, in full in the tooltip. */
export function statusBadge(state, error = '') {
  if (state === 'error') {
    const badge = textElement('span', 'status-badge error', ERROR_PREFIX + (error || UNNAMED_ERROR));
    badge.title = error;
    return badge;
  }
  const [colour, text] = Object.hasOwn(BADGES, state) ? BADGES[state] : ['pending', state];
  return textElement('span', `status-badge ${colour}`, text);
}
