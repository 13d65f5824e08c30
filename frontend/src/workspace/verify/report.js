// The card's button that saves the report of the check shown.
import { saveVerificationReport } from '../shared/report-print.js';
import { element } from './proof-card.js';

const TEXT = {
  button: 'Scarica rapporto di verifica',
};

/** The button that saves the report made by `makeReport` when pressed. */
export function reportButton(makeReport, notify) {
  const button = element('button', 'btn btn-secondary report-button', TEXT.button);
  button.type = 'button';
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      await saveVerificationReport(makeReport(), notify);
    } finally {
      button.disabled = false;
    }
  });
  return button;
}
