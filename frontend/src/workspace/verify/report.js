// The verification report as the page lays it out for printing: the report's content (see
// services/verification-report.js) as text in a section that only the print style shows, printed
// to PDF by the host into the downloads folder, or through the browser's print dialog outside it.
import { hostAvailable, saveReportPdf } from '../../services/index.js';
import { element } from './proof-card.js';

const TEXT = {
  button: 'Scarica rapporto di verifica',
  saved: (name) => `Rapporto di verifica salvato nella cartella Download: ${name}`,
  notSaved: (reason) => `Rapporto di verifica non salvato: ${reason}`,
};

function reportSection(report) {
  const sections = report.sections.map(({ heading, rows }) => element(
    'section',
    '',
    element('h2', '', heading),
    element('dl', '', ...rows.flatMap(([label, value]) => [element('dt', '', label), element('dd', '', value)])),
  ));
  return element(
    'article',
    'print-report',
    element('h1', '', report.title),
    ...sections,
    element('h2', '', report.commandsHeading),
    ...report.commands.map((command) => element('pre', '', command)),
    ...report.notes.map((note) => element('p', '', note)),
  );
}

/** Lays the report out for printing, prints it, then takes it away; answers the saved file's name. */
async function printReport(report) {
  const section = reportSection(report);
  document.body.append(section);
  try {
    if (!hostAvailable()) {
      window.print();
      return null;
    }
    return await saveReportPdf(report.fileName);
  } finally {
    section.remove();
  }
}

/** The card's button that saves the report made by `makeReport` when pressed. */
export function reportButton(makeReport, notify) {
  const button = element('button', 'btn btn-secondary report-button', TEXT.button);
  button.type = 'button';
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      const saved = await printReport(makeReport());
      if (saved) notify(TEXT.saved(saved), 'info');
    } catch (failure) {
      notify(TEXT.notSaved(failure?.message ?? String(failure)), 'error');
    } finally {
      button.disabled = false;
    }
  });
  return button;
}
