// The verification report a lawyer files: what was checked of a document, of its OpenTimestamps
// proof and of its RFC 3161 token, when, and the commands with which anyone checks it all again
// with public tools. Plain data: the screen lays it out as text and the host prints it.

const TEXT = {
  title: 'Rapporto di verifica',
  fileName: (name) => `${name} - rapporto di verifica.pdf`,
  documentHeading: 'Documento',
  name: 'Nome',
  size: 'Dimensione',
  bytes: (size) => `${size} byte`,
  sizeUnknown: 'sconosciuta (il documento non è stato letto in questa verifica)',
  fingerprint: 'Impronta SHA-256',
  checkedAt: 'Verifica eseguita il',
  proofHeading: (fileName) => `Prova OpenTimestamps (${fileName})`,
  otherDocument: 'La prova non riguarda questo documento: le sue attestazioni non sono state controllate.',
  digestAlgorithm: 'Algoritmo dell\'impronta nella prova',
  pending: 'In attesa presso il calendario',
  block: 'Blocco Bitcoin',
  blockNumber: (height) => `n. ${height}`,
  blockHash: 'Hash del blocco',
  blockTime: 'Orario del blocco',
  merkleRoot: 'Radice di Merkle (come la scrivono gli esploratori di blocchi)',
  howChecked: 'Come è stato controllato',
  checkedHeader: 'L\'intestazione del blocco, ottenuta dalla fonte dei blocchi, è stata verificata da questo programma '
    + '(doppio SHA-256, prova di lavoro e difficoltà minima per l\'altezza); la radice di Merkle è il valore a cui '
    + 'conduce la prova partendo dall\'impronta del documento.',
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
  tokenValid: 'Esito',
  tokenValidText: 'Valida: firma, impronta e catena dei certificati verificate.',
  tokenInvalidText: (why) => `Non valida: ${why}`,
  commandsHeading: 'Per ripetere la verifica con strumenti pubblici',
  blockTimeNote: 'L\'orario di un blocco è quello scritto da chi lo ha prodotto: la rete Bitcoin lo accetta se è '
    + 'successivo alla mediana degli 11 blocchi precedenti e non più di due ore avanti rispetto all\'ora della rete. '
    + 'La prova dimostra che il documento esisteva prima di quel blocco, con una tolleranza di alcune ore sull\'orario.',
  utc: (date) => `${date.toLocaleString('it-IT', { timeZone: 'UTC' })} UTC`,
};

/** A word for a POSIX shell: the text between single quotes, each quote written as '\''. */
export function shellWord(text) {
  return `'${String(text).replaceAll('\'', '\'\\\'\'')}'`;
}

// A file in the current folder as a command's argument: "./" before a name that starts with "-",
// which a command would otherwise take for an option.
const fileWord = (name) => shellWord(name.startsWith('-') ? `./${name}` : name);

const utcTime = (milliseconds) => TEXT.utc(new Date(milliseconds));

// A command too long for the printed line: one argument a line, every line but the last ended by
// a backslash, so that the command reads the same to a shell when copied as printed, and a page
// that would otherwise wrap it after any "-" has no need to.
const overLines = (...parts) => parts.join(' \\\n  ');

function attestationRows(attestation) {
  if (attestation.kind === 'pending') return [[TEXT.pending, attestation.uri]];
  if (attestation.kind === 'unknown') return [[TEXT.attestation, TEXT.unknownAttestation(attestation.tag)]];
  if (attestation.outcome !== 'confirmed') {
    return [[TEXT.attestation, TEXT.notConfirmed(attestation.height, TEXT.outcomes[attestation.outcome] ?? attestation.outcome)]];
  }
  return [
    [TEXT.block, TEXT.blockNumber(attestation.height)],
    [TEXT.blockHash, attestation.hash],
    [TEXT.blockTime, utcTime(attestation.time * 1000)],
    [TEXT.merkleRoot, attestation.merkleRoot],
    [TEXT.howChecked, TEXT.checkedHeader],
  ];
}

function proofSection({ fileName, check }) {
  const rows = [[TEXT.digestAlgorithm, check.algorithm]];
  if (check.commits === false) rows.push([TEXT.attestation, TEXT.otherDocument]);
  for (const attestation of check.attestations) rows.push(...attestationRows(attestation));
  return { heading: TEXT.proofHeading(fileName), rows };
}

function tokenSection({ fileName, fields, failure }) {
  const rows = [[TEXT.tokenValid, failure ? TEXT.tokenInvalidText(failure) : TEXT.tokenValidText]];
  if (fields) {
    rows.push(
      [TEXT.tokenTime, utcTime(fields.time)],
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

function recheckCommands(document, proof, token) {
  const commands = [`sha256sum ${fileWord(document.name)}`];
  if (proof) commands.push(`ots verify -f ${fileWord(document.name)} ${fileWord(proof.fileName)}`);
  if (token) {
    commands.push(`openssl ts -reply -in ${fileWord(token.fileName)} -text`);
    // The host names the trusted file only with a token it found good.
    if (token.caFile) {
      commands.push(overLines('openssl ts -verify', `-data ${fileWord(document.name)}`, `-in ${fileWord(token.fileName)}`, `-CAfile ${fileWord(token.caFile)}`));
    }
  }
  return commands;
}

/**
 * The report of one check, for the document as it was read now, or as the archive knows it (its
 * size null: the document itself is not there).
 * @param {{name: string, size: number|null, fingerprint: string}} document
 * @param {{fileName: string, check: import('./proof-check.js').ProofCheck}|null} proof
 * @param {{fileName: string, caFile: string|null, fields: object|null, failure: string|null}|null} token
 *   caFile and fields come with a token the host found good, failure with one it refused
 * @param {Date} checkedAt
 * @returns {{title: string, fileName: string, sections: {heading: string, rows: string[][]}[],
 *   commandsHeading: string, commands: string[], notes: string[]}}
 */
export function verificationReport({
  document, proof = null, token = null, checkedAt,
}) {
  const sections = [{
    heading: TEXT.documentHeading,
    rows: [
      [TEXT.name, document.name],
      [TEXT.size, document.size === null ? TEXT.sizeUnknown : TEXT.bytes(document.size)],
      [TEXT.fingerprint, document.fingerprint],
      [TEXT.checkedAt, utcTime(checkedAt.getTime())],
    ],
  }];
  if (proof) sections.push(proofSection(proof));
  if (token) sections.push(tokenSection(token));
  const anchored = proof?.check.attestations.some((a) => a.kind === 'bitcoin' && a.outcome === 'confirmed');
  return {
    title: TEXT.title,
    fileName: TEXT.fileName(document.name),
    sections,
    commandsHeading: TEXT.commandsHeading,
    commands: recheckCommands(document, proof, token),
    notes: anchored ? [TEXT.blockTimeNote] : [],
  };
}
