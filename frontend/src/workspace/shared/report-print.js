// The verification report as the page lays it out for printing: its content (see
// verification-report.js) as text in a section that only the print style shows, laid in A4 page
// blocks of a fixed height, each numbered, printed to PDF by the host into the downloads folder,
// or through the browser's print dialog outside it. The verify screen and the archive make the
// same report of a document from what each has checked of it.
import {
  checkTimestampReply, saveReportPdf, tsaTrustAnchors,
} from '../../services/index.js';
import { describeFailure, messageOfFailure } from './failure.js';
import { textElement } from './dom.js';
import { serviceMoment } from './format.js';
import { verificationReport } from './verification-report.js';

const TEXT = {
  saved: (name) => `Rapporto di verifica salvato nella cartella Download: ${name}`,
  notSaved: (reason) => `Rapporto di verifica non salvato: ${reason}`,
  page: (number, count) => `Pagina ${number} di ${count}`,
};

// The height a page block gives its content, in CSS pixels: of the 267 mm an A4 page holds inside
// the host's margins of 15 mm (src/program/web_page.cpp), the block takes 262 (style.css: a hair laid
// taller in print than on screen must not spill onto a page of its own), and its number the last 7.
const MM = 96 / 25.4;
const PAGE_HEIGHT = 255 * MM;
// Looser lines, or closer ones when they save a page.
const DENSITIES = ['', 'print-report-dense'];
// The least a last page holds of its height, when the page before can spare blocks.
const NEARLY_EMPTY = 0.25;

function withChildren(node, ...children) {
  node.append(...children);
  return node;
}

// A fingerprint or block hash: printed in the code font, whole on one line, to be read and compared.
const HEX_VALUE = /^[0-9a-f]{64}$/;

/** A section's heading with its first row, then each further row: the blocks a page break may fall between. */
function sectionBlocks({ heading, rows }) {
  const row = ([label, value]) => withChildren(textElement('dl', ''), textElement('dt', '', label),
    textElement('dd', HEX_VALUE.test(value) ? 'report-hex' : '', value));
  const [first, ...rest] = rows;
  return [
    withChildren(textElement('div', 'report-block'), textElement('h2', '', heading), row(first)),
    ...rest.map((each) => withChildren(textElement('div', 'report-block'), row(each))),
  ];
}

/** The report's blocks, in order; the commands stay one block, whole on one page. */
function reportBlocks(report) {
  return [
    withChildren(textElement('div', 'report-block'), textElement('h1', '', report.title),
      ...report.verdict.map((line) => textElement('p', 'report-verdict', line))),
    ...report.sections.flatMap(sectionBlocks),
    withChildren(textElement('div', 'report-block'), textElement('h2', '', report.commandsHeading),
      textElement('p', '', report.commandsIntro), textElement('pre', 'report-commands', report.commands.join('\n'))),
    ...report.notes.map((note) => withChildren(textElement('div', 'report-block'), textElement('p', '', note))),
  ];
}

const filled = (page, heights) => page.reduce((sum, index) => sum + heights[index], 0) / PAGE_HEIGHT;

/**
 * The blocks in pages: each page takes blocks while they fit (a block taller than a page alone),
 * then the last page, if it would hold little, takes blocks from the end of the one before, as
 * long as that one keeps as much.
 */
function packedPages(heights) {
  const pages = [];
  let room = 0;
  heights.forEach((height, index) => {
    if (pages.length === 0 || height > room) {
      pages.push([]);
      room = PAGE_HEIGHT;
    }
    pages.at(-1).push(index);
    room -= height;
  });
  if (pages.length > 1) {
    const [before, last] = pages.slice(-2);
    const moved = () => heights[before.at(-1)] / PAGE_HEIGHT;
    while (filled(last, heights) < NEARLY_EMPTY && before.length > 1
      && filled(before, heights) - moved() >= filled(last, heights) + moved()) {
      last.unshift(before.pop());
    }
  }
  return pages;
}

/** The report's blocks in pages, measured as printed in the article laid out at the page's width. */
function measuredLayout(article, report, density) {
  const blocks = reportBlocks(report);
  article.className = `print-report print-report-measuring ${density}`.trim();
  article.replaceChildren(...blocks);
  return { blocks, density, pages: packedPages(blocks.map((block) => block.getBoundingClientRect().height)) };
}

/** The article in numbered page blocks: in the fewest pages either density gives, the looser at equal count. */
async function layOut(article, report) {
  article.className = 'print-report print-report-measuring';
  article.replaceChildren(...reportBlocks(report));
  // Measured in the fonts the page prints with, once they are in.
  await document.fonts.ready;
  const best = DENSITIES.map((density) => measuredLayout(article, report, density))
    .reduce((fewest, layout) => (layout.pages.length < fewest.pages.length ? layout : fewest));
  const count = best.pages.length;
  article.className = `print-report ${best.density}`.trim();
  article.replaceChildren(...best.pages.map((indexes, i) => withChildren(
    textElement('div', 'report-page'),
    withChildren(textElement('div', 'report-page-body'), ...indexes.map((index) => best.blocks[index])),
    textElement('div', 'report-page-number', TEXT.page(i + 1, count)),
  )));
}

/** Lays the report out for printing, prints it, then takes it away; answers the saved file's name (none outside the host). */
async function printReport(report, inHost) {
  const article = textElement('article', 'print-report');
  document.body.append(article);
  try {
    await layOut(article, report);
    if (!inHost) {
      window.print();
      return null;
    }
    return await saveReportPdf(report.fileName);
  } finally {
    article.remove();
  }
}

/** Prints the report and says where it went, or why it did not; never fails. */
async function saveVerificationReport(report, { notify, inHost }) {
  try {
    const saved = await printReport(report, inHost);
    if (saved) notify(TEXT.saved(saved), 'info');
  } catch (failure) {
    notify(TEXT.notSaved(describeFailure(failure)), 'error');
  }
}

/** The certificates the host trusts for time-stamps, or why they cannot be named. */
async function trustAnchors() {
  try {
    return { list: await tsaTrustAnchors(), failure: null };
  } catch (failure) {
    return { list: null, failure: messageOfFailure(failure) || describeFailure(failure) };
  }
}

/** The firm the report is made for: the signed-in account's name, else its e-mail; null when unknown. */
function firmOf(account) {
  return account ? account.name || account.email || null : null;
}

/** A record of the service's as the report states its registration. */
export function recordRegistration(record) {
  return {
    registered: true, id: record.id, registeredAt: serviceMoment(record.uploaded_at), clientCode: String(record.client_code ?? ''),
  };
}

/**
 * The service's registration of a fingerprint: the signed-in user's own record of it (the
 * earliest), else what the public lookup answered (`lookup`, null when it was not answered).
 */
export async function registrationOf(api, fingerprint, lookup) {
  if (api.token) {
    try {
      const own = (await api.getUserFiles())
        .filter((record) => String(record.hash ?? '').toLowerCase() === fingerprint)
        .sort((a, b) => (serviceMoment(a.uploaded_at) ?? Infinity) - (serviceMoment(b.uploaded_at) ?? Infinity));
      if (own.length > 0) return recordRegistration(own[0]);
    } catch {
      // The public lookup below says what the service knows of the fingerprint.
    }
  }
  if (!lookup) return null;
  return lookup.found === true
    ? { registered: true, id: null, registeredAt: serviceMoment(lookup.uploaded_at), clientCode: '' }
    : { registered: false, id: null, registeredAt: null, clientCode: '' };
}

/**
 * The host's check of a token kept for the document: {fileName, fields, failure} as the report
 * takes it.
 */
export async function checkedToken(fileName, tokenBytes, fingerprint) {
  try {
    const fields = await checkTimestampReply(tokenBytes, fingerprint);
    return { fileName, fields, failure: null };
  } catch (failure) {
    return { fileName, fields: null, failure: messageOfFailure(failure) || describeFailure(failure) };
  }
}

/**
 * Makes the report of a document from what was checked of it (see verificationReport: document,
 * record, proof, token, checkedAt), with the firm signed in and the certificates the host trusts,
 * and prints it; never fails.
 */
export async function saveDocumentReport({ api, notify, inHost }, facts) {
  const anchors = facts.token?.fields ? await trustAnchors() : null;
  await saveVerificationReport(verificationReport({ ...facts, firm: firmOf(api.account), anchors }), { notify, inHost });
}
