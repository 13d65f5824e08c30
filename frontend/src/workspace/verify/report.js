// The card's button that saves the report of the check shown.
import { element } from './proof-card.js';

const TEXT = {
  button: 'Scarica rapporto di verifica',
};

/** The button that runs `saveReport` (which never fails) when pressed, and not again until it ends. */
export function reportButton(saveReport) {
  const button = element('button', 'btn btn-secondary report-button', TEXT.button);
  button.type = 'button';
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      await saveReport();
    } finally {
      button.disabled = false;
    }
  });
  return button;
}
