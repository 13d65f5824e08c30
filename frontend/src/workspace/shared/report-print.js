// The verification report as the page lays it out for printing: the report's content (see
// services/verification-report.js) as text in a section that only the print style shows, printed
// to PDF by the host into the downloads folder, or through the browser's print dialog outside it.
// The verify screen prints the report of the check it just made, the archive that of a record.
import { hostAvailable, saveReportPdf } from '../../services/index.js';
import { describeFailure } from './failure.js';
import { textElement } from './dom.js';

const TEXT = {
  saved: (name) => `Rapporto di verifica salvato nella cartella Download: ${name}`,
  notSaved: (reason) => `Rapporto di verifica non salvato: ${reason}`,
};

function withChildren(node, ...children) {
  node.append(...children);
  return node;
}

function reportSection(report) {
  const sections = report.sections.map(({ heading, rows }) => withChildren(
    textElement('section', ''),
    textElement('h2', '', heading),
    withChildren(textElement('dl', ''), ...rows.flatMap(([label, value]) => [textElement('dt', '', label), textElement('dd', '', value)])),
  ));
  return withChildren(
    textElement('article', 'print-report'),
    textElement('h1', '', report.title),
    ...sections,
    textElement('h2', '', report.commandsHeading),
    ...report.commands.map((command) => textElement('pre', '', command)),
    ...report.notes.map((note) => textElement('p', '', note)),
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

/** Prints the report and says where it went, or why it did not; never fails. */
export async function saveVerificationReport(report, notify) {
  try {
    const saved = await printReport(report);
    if (saved) notify(TEXT.saved(saved), 'info');
  } catch (failure) {
    notify(TEXT.notSaved(describeFailure(failure)), 'error');
  }
}
