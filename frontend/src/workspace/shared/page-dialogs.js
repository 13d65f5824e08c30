// The page's own confirmation and message boxes, in place of the browser's confirm() and alert():
// Italian buttons, the texts shown exactly as given (file names with quotes and ampersands
// included), the focus handled by the shared dialog helper. Each box is made when asked and
// removed once answered.
import { closeDialog, openDialog } from './dialog.js';
import { textElement } from './dom.js';

const TEXT = {
  cancel: 'Annulla',
  close: 'Chiudi',
  notice: 'Avviso',
};

let boxCount = 0;

/** A box with its heading, its text and its buttons; answers the overlay. */
function buildBox(title, message, buttons) {
  boxCount += 1;
  const overlay = textElement('div', 'modal-overlay page-dialog');
  const card = textElement('div', 'login-card page-dialog-card');
  const heading = textElement('h3', 'buy-title', title);
  heading.id = `page-dialog-title-${boxCount}`;
  const text = textElement('p', 'page-dialog-text', message);
  text.id = `page-dialog-text-${boxCount}`;
  card.setAttribute('role', 'alertdialog');
  card.setAttribute('aria-modal', 'true');
  card.setAttribute('aria-labelledby', heading.id);
  card.setAttribute('aria-describedby', text.id);
  const actions = textElement('div', 'page-dialog-actions');
  actions.append(...buttons);
  card.append(heading, text, actions);
  overlay.append(card);
  return overlay;
}

function boxButton(style, label) {
  const button = textElement('button', `btn ${style}`, label);
  button.type = 'button';
  return button;
}

/** Shows the box until one of its answers; resolves with the answer (Escape gives `onEscape`). */
function askWith(title, message, answers, escapeAnswer, focused) {
  return new Promise((resolve) => {
    const buttons = answers.map(({ style, label }) => boxButton(style, label));
    const overlay = buildBox(title, message, buttons);
    const answer = (value) => {
      closeDialog(overlay);
      overlay.remove();
      resolve(value);
    };
    answers.forEach(({ value }, index) => buttons[index].addEventListener('click', () => answer(value)));
    document.body.append(overlay);
    openDialog(overlay, { initialFocus: buttons[focused], onEscape: () => answer(escapeAnswer) });
  });
}

/**
 * Asks the user to confirm; resolves true for `confirmLabel`, false for "Annulla" or Escape. The
 * focus starts on "Annulla": Enter pressed by habit takes nothing away.
 */
export function confirmDialog({ title, message, confirmLabel }) {
  return askWith(title, message, [
    { style: 'btn-secondary', label: TEXT.cancel, value: false },
    { style: 'btn-primary', label: confirmLabel, value: true },
  ], false, 0);
}

/** Tells the user something that needs an answer before going on; resolves once closed. */
export function messageDialog(message, title = TEXT.notice) {
  return askWith(title, message, [{ style: 'btn-primary', label: TEXT.close, value: undefined }], undefined, 0);
}
