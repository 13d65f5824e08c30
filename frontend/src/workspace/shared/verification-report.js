// The verification report a firm hands over, one per document, the same from the verify screen
// and from the archive: first the verdict, the earliest moment the evidence proves; then the firm,
// the client code and the registration at the service; each piece of evidence with its own
// outcome; the certificates the token check trusted, by subject and fingerprint; the program that
// checked; and the commands with which anyone checks it all again with public tools. Plain data:
// report-print.js lays it out and has it printed.
import { PROGRAM_VERSION } from '../../services/index.js';
import { formatEvidenceMoment, formatUtc, italianParts } from './format.js';

// The name under which the commands expect the authority's certificate, beside the document.
const CA_FILE = 'certificato-autorita.pem';

const TEXT = {
  title: 'Rapporto di verifica',
  fileName: (name) => `${name} - rapporto di verifica.pdf`,
  verdict: ({ date, time }, utc) => `Il documento esisteva, identico a questo file, non oltre il ${date} alle ${time} (ora italiana; ${utc})`,
  verdictByBlock: (height) => `Lo prova l'attestazione Bitcoin del blocco n. ${height}.`,
  verdictByToken: (tsa) => `Lo prova la marca temporale RFC 3161 dell'autorità ${tsa}.`,
  noVerdict: 'Nessuna prova è stata verificata: questo rapporto non attesta da quando il documento esiste.',
  documentHeading: 'Documento',
  name: 'Nome',
  size: 'Dimensione',
  bytes: (size) => `${size} byte`,
  sizeUnknown: 'sconosciuta (il documento non è stato letto in questa verifica)',
  fingerprint: 'Impronta SHA-256',
  firm: 'Studio',
  clientCode: 'Codice cliente',
  registration: 'Registrazione',
  registeredRecord: (id, moment) => `documento n. ${id} del servizio di notarizzazione, registrato il ${moment}`,
  registeredAt: (moment) => `presso il servizio di notarizzazione dal ${moment}`,
  notRegistered: 'non registrato presso il servizio di notarizzazione',
  proofHeading: (fileName) => `Attestazione Bitcoin (prova OpenTimestamps ${fileName})`,
  digestAlgorithm: 'Algoritmo dell\'impronta nella prova',
  otherDocument: 'La prova non riguarda questo documento: le sue attestazioni non sono state controllate.',
  pending: 'In attesa presso il calendario',
  block: 'Blocco Bitcoin',
  blockNumber: (height) => `n. ${height}`,
  blockHash: 'Hash del blocco',
  blockTime: 'Orario del blocco',
  merkleRoot: 'Radice di Merkle (come la scrivono gli esploratori di blocchi)',
  blockSources: 'Fonti dei blocchi',
  oneSource: (source) => `una sola fonte: ${source}`,
  agreeingSources: (sources) => `${sources.length} fonti concordi: ${sources.join(', ')}`,
  outcome: 'Esito',
  confirmed: 'Confermata: la prova conduce dall\'impronta del documento alla radice di Merkle dell\'intestazione del blocco, '
    + 'che questo programma ha verificato (doppio SHA-256 e prova di lavoro alla difficoltà del blocco).',
  notConfirmed: (height, why) => `Blocco n. ${height}: attestazione non confermata (${why}).`,
  outcomes: {
    mismatch: 'l\'intestazione del blocco non corrisponde alla prova',
    'unknown-block': 'blocco sconosciuto alla fonte dei blocchi',
    unreachable: 'fonte dei blocchi non raggiungibile',
    refused: 'intestazione del blocco respinta dai controlli',
    disagreement: 'le fonti dei blocchi danno intestazioni diverse',
  },
  unknownAttestation: (tag) => `Attestazione di tipo sconosciuto (${tag}), non controllata.`,
  attestation: 'Attestazione',
  tokenHeading: (fileName) => `Marca temporale RFC 3161 (${fileName})`,
  tokenTime: 'Data e ora della marca',
  tsa: 'Autorità di marcatura temporale',
  serial: 'Numero di serie',
  policy: 'Politica',
  hashAlgorithm: 'Algoritmo dell\'impronta',
  signer: 'Certificato del firmatario',
  issuer: 'Emesso da',
  tokenValidText: 'Valida: firma, impronta e catena dei certificati verificate.',
  tokenInvalidText: (why) => `Non valida: ${why}`,
  anchorsHeading: 'Ancore di fiducia della marca temporale',
  anchor: 'Certificato',
  anchorFingerprint: 'Impronta SHA-256 del certificato',
  anchorFile: 'Per ripetere la verifica',
  anchorFileText: `il certificato, come lo pubblica l'autorità, salvato come ${CA_FILE} nella cartella del documento`,
  anchorsUnknown: (why) => `Certificati non indicati: ${why}`,
  programHeading: 'Verifica',
  program: 'Programma',
  programName: (version) => (version ? `Quorvane Desktop Enterprise ${version}`
    : 'Quorvane Desktop Enterprise, pagina servita a parte (versione non indicata)'),
  checkedAt: 'Eseguita il',
  commandsHeading: 'Per ripetere la verifica con strumenti pubblici',
  commandsIntro: 'Comandi per bash, da eseguire nella cartella del documento: le prime righe danno un nome a ciascun file, '
    + 'i comandi li usano.',
  blockTimeNote: 'L\'orario di un blocco è quello scritto da chi lo ha prodotto: la rete Bitcoin lo accetta se è '
    + 'successivo alla mediana degli 11 blocchi precedenti e non più di due ore avanti rispetto all\'ora della rete. '
    + 'La prova dimostra che il documento esisteva prima di quel blocco, con una tolleranza di alcune ore sull\'orario.',
};

/** The longest line of the commands: no printed line wraps one, and none is longer. */
export const COMMAND_WIDTH = 78;

// Characters a name keeps in its command as they are, inside single quotes: printable ASCII but the
// quote, and letters of the Latin, Greek and Cyrillic alphabets, each one column wide and read back
// from a printed page as itself. Any other is written as its UTF-8 bytes ($'\xNN').
const AS_IS = /^[\x20-\x26\x28-\x7e]$|^[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}]$/u;
const asIs = (character) => AS_IS.test(character) && character.normalize('NFKC') === character;

function escapedBytes(character) {
  const hex = [...new TextEncoder().encode(character)].map((byte) => `\\x${byte.toString(16).padStart(2, '0')}`);
  return `$'${hex.join('')}'`;
}

/**
 * A text as the parts of a shell word: runs of characters kept as they are (to be single-quoted,
 * and split anywhere) and the words of the others, a quote as \' and any other as its bytes.
 */
function wordParts(text) {
  const parts = [];
  for (const character of text) {
    if (asIs(character)) {
      if (parts.at(-1)?.run !== undefined) parts.at(-1).run.push(character);
      else parts.push({ run: [character] });
    } else {
      parts.push({ word: character === '\'' ? '\\\'' : escapedBytes(character) });
    }
  }
  return parts;
}

/**
 * The lines that set the shell variable `name` to `value` (POSIX, and bash for the bytes of an
 * unusual character), none longer than COMMAND_WIDTH: each a whole command of its own, the first
 * `name=...` and any next `name="$name"...` adding to it, so that no line of them needs another
 * to be read the same and no indentation a copy adds changes them.
 */
export function assignmentLines(name, value) {
  const lines = [];
  let line = `${name}=`;
  const nextLine = () => {
    lines.push(line);
    line = `${name}="$${name}"`;
  };
  for (const part of wordParts(value)) {
    if (part.word !== undefined) {
      if (line.length + part.word.length > COMMAND_WIDTH) nextLine();
      line += part.word;
      continue;
    }
    let rest = part.run;
    while (rest.length > 0) {
      if (line.length + 3 > COMMAND_WIDTH) nextLine();
      const taken = rest.slice(0, COMMAND_WIDTH - line.length - 2);
      line += `'${taken.join('')}'`;
      rest = rest.slice(taken.length);
    }
  }
  lines.push(line);
  return lines;
}

// A file in the current folder as a command's argument: "./" before a name that starts with "-",
// which a command would otherwise take for an option.
const fileArgument = (name) => (name.startsWith('-') ? `./${name}` : name);

const confirmedBitcoin = (proof) => (proof?.check.attestations ?? []).filter((a) => a.kind === 'bitcoin' && a.outcome === 'confirmed');

/** The earliest moment the evidence proves, in ms, and what proves it; null when nothing does. */
function earliestProof(proof, token) {
  const proofs = confirmedBitcoin(proof).map((a) => ({ at: a.time * 1000, by: TEXT.verdictByBlock(a.height) }));
  if (token?.fields) proofs.push({ at: token.fields.time, by: TEXT.verdictByToken(token.fields.tsa) });
  return proofs.reduce((earliest, each) => (earliest === null || each.at < earliest.at ? each : earliest), null);
}

function verdictLines(proof, token) {
  const earliest = earliestProof(proof, token);
  if (!earliest) return [TEXT.noVerdict];
  return [TEXT.verdict(italianParts(earliest.at), formatUtc(earliest.at)), earliest.by];
}

function registrationText(record) {
  if (!record.registered) return TEXT.notRegistered;
  const moment = formatEvidenceMoment(record.registeredAt);
  return record.id === null ? TEXT.registeredAt(moment) : TEXT.registeredRecord(record.id, moment);
}

function documentSection(document, firm, record) {
  const rows = [
    [TEXT.name, document.name],
    [TEXT.size, document.size === null ? TEXT.sizeUnknown : TEXT.bytes(document.size)],
    [TEXT.fingerprint, document.fingerprint],
  ];
  if (firm) rows.push([TEXT.firm, firm]);
  if (record?.clientCode) rows.push([TEXT.clientCode, record.clientCode]);
  if (record) rows.push([TEXT.registration, registrationText(record)]);
  return { heading: TEXT.documentHeading, rows };
}

const sourcesText = (sources) => (sources.length === 1 ? TEXT.oneSource(sources[0]) : TEXT.agreeingSources(sources));

function attestationRows(attestation) {
  if (attestation.kind === 'pending') return [[TEXT.pending, attestation.uri]];
  if (attestation.kind === 'unknown') return [[TEXT.attestation, TEXT.unknownAttestation(attestation.tag)]];
  if (attestation.outcome !== 'confirmed') {
    return [[TEXT.attestation, TEXT.notConfirmed(attestation.height, TEXT.outcomes[attestation.outcome] ?? attestation.outcome)]];
  }
  return [
    [TEXT.block, TEXT.blockNumber(attestation.height)],
    [TEXT.blockHash, attestation.hash],
    [TEXT.blockTime, formatEvidenceMoment(attestation.time * 1000)],
    [TEXT.merkleRoot, attestation.merkleRoot],
    [TEXT.blockSources, sourcesText(attestation.sources)],
    [TEXT.outcome, TEXT.confirmed],
  ];
}

function proofSection(proof) {
  const rows = [[TEXT.digestAlgorithm, proof.check.algorithm]];
  if (proof.check.commits === false) rows.push([TEXT.outcome, TEXT.otherDocument]);
  // A calendar still waited on says nothing once a block confirms the proof.
  const anchored = confirmedBitcoin(proof).length > 0;
  for (const attestation of proof.check.attestations) {
    if (!(anchored && attestation.kind === 'pending')) rows.push(...attestationRows(attestation));
  }
  return { heading: TEXT.proofHeading(proof.fileName), rows };
}

function tokenSection({ fileName, fields, failure }) {
  const rows = [[TEXT.outcome, failure ? TEXT.tokenInvalidText(failure) : TEXT.tokenValidText]];
  if (fields) {
    rows.push(
      [TEXT.tokenTime, formatEvidenceMoment(fields.time)],
      [TEXT.tsa, fields.tsa],
      [TEXT.serial, fields.serial],
      [TEXT.policy, fields.policy],
      [TEXT.hashAlgorithm, fields.hashAlgorithm],
      [TEXT.signer, fields.signer],
      [TEXT.issuer, fields.issuer],
    );
  }
  return { heading: TEXT.tokenHeading(fileName), rows };
}

function anchorsSection({ list, failure }) {
  if (!list) return { heading: TEXT.anchorsHeading, rows: [[TEXT.anchor, TEXT.anchorsUnknown(failure)]] };
  const rows = list.flatMap(({ subject, sha256 }) => [[TEXT.anchor, subject], [TEXT.anchorFingerprint, sha256]]);
  rows.push([TEXT.anchorFile, TEXT.anchorFileText]);
  return { heading: TEXT.anchorsHeading, rows };
}

function programSection(checkedAt) {
  return {
    heading: TEXT.programHeading,
    rows: [[TEXT.program, TEXT.programName(PROGRAM_VERSION)], [TEXT.checkedAt, formatEvidenceMoment(checkedAt.getTime())]],
  };
}

/** The commands, each file named once on lines of its own that every command after them uses. */
function recheckCommands(document, proof, token, anchors) {
  const verifiable = Boolean(token?.fields && anchors?.list);
  const lines = assignmentLines('DOC', fileArgument(document.name));
  if (proof) lines.push(...assignmentLines('OTS', fileArgument(proof.fileName)));
  if (token) lines.push(...assignmentLines('TSR', fileArgument(token.fileName)));
  if (verifiable) lines.push(...assignmentLines('CA', CA_FILE));
  lines.push('sha256sum -- "$DOC"');
  if (proof) lines.push('ots verify -f "$DOC" "$OTS"');
  if (token) lines.push('openssl ts -reply -in "$TSR" -text');
  if (verifiable) {
    lines.push('openssl x509 -in "$CA" -noout -subject -fingerprint -sha256', 'openssl ts -verify -data "$DOC" -in "$TSR" -CAfile "$CA"');
  }
  return lines;
}

/**
 * The report of one document.
 * @param {{name: string, size: number|null, fingerprint: string}} document  size null for a
 *   document not read (the archive's)
 * @param {string|null} firm  the account's name
 * @param {{registered: boolean, id: (number|string|null), registeredAt: number|null, clientCode: string}|null} record
 *   the service's registration of the fingerprint (id null when only the public lookup knows it);
 *   null when the service could not be asked
 * @param {{fileName: string, check: import('../../services/proofs/proof-check.js').ProofCheck}|null} proof
 * @param {{fileName: string, fields: object|null, failure: string|null}|null} token  fields for a
 *   token the host found good, failure with the reason of one it refused
 * @param {{list: {subject: string, sha256: string}[]|null, failure: string|null}|null} anchors  the
 *   certificates the host trusts, asked with a good token
 * @param {Date} checkedAt
 * @returns {{title: string, fileName: string, verdict: string[], sections: {heading: string, rows: string[][]}[],
 *   commandsHeading: string, commandsIntro: string, commands: string[], notes: string[]}}
 */
export function verificationReport({
  document, firm = null, record = null, proof = null, token = null, anchors = null, checkedAt,
}) {
  const sections = [documentSection(document, firm, record)];
  if (proof) sections.push(proofSection(proof));
  if (token) sections.push(tokenSection(token));
  if (token?.fields && anchors) sections.push(anchorsSection(anchors));
  sections.push(programSection(checkedAt));
  return {
    title: TEXT.title,
    fileName: TEXT.fileName(document.name),
    verdict: verdictLines(proof, token),
    sections,
    commandsHeading: TEXT.commandsHeading,
    commandsIntro: TEXT.commandsIntro,
    commands: recheckCommands(document, proof, token, anchors),
    notes: confirmedBitcoin(proof).length > 0 ? [TEXT.blockTimeNote] : [],
  };
}
