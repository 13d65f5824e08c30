// The verify screen's boxes: the proof's own check (commitment, attestations, independence), the
// host's check of an RFC 3161 token, and the shared look of every result box. Outside text
// (names, addresses) goes in as text.

// The looks of a result box and of its lines, as classes of the style sheet.
export const LOOKS = { good: 'good', bad: 'bad', waiting: 'waiting' };

const TEXT = {
  confirmedTitle: '✅ Prova OpenTimestamps verificata su Bitcoin',
  pendingTitle: '🟡 Prova OpenTimestamps in attesa di conferma',
  uncheckedTitle: '🟡 Prova OpenTimestamps non verificata',
  mismatchTitle: '❌ Prova OpenTimestamps non valida',
  otherDocumentTitle: '❌ La prova non riguarda questo documento',
  damagedTitle: '❌ Prova .ots non leggibile',
  proof: 'Prova:',
  document: 'Documento:',
  commits: '✅ La prova si riferisce a questo documento',
  proofOnly: 'non fornito: verificata la sola prova',
  documentHash: (algorithm) => `${algorithm} del documento:`,
  proofHash: (algorithm) => `${algorithm} nella prova:`,
  weakAlgorithm: '⚠️ La prova usa SHA-1, un algoritmo di impronta debole: '
    + 'è possibile costruire due documenti diversi con la stessa impronta SHA-1.',
  attestations: 'Attestazioni:',
  pending: (uri) => `⏳ In attesa presso il calendario ${uri}`,
  confirmed: (height, time) => `🟢 Blocco Bitcoin n. ${height}: radice di Merkle confermata dall'intestazione del blocco. `
    + `Il documento esisteva non più tardi del ${time}.`,
  mismatch: (height) => `❌ Blocco Bitcoin n. ${height}: l'intestazione del blocco non corrisponde alla prova.`,
  unknownBlock: (height) => `⚠️ Blocco Bitcoin n. ${height}: blocco sconosciuto alla fonte dei blocchi.`,
  unreachable: (height) => `⚠️ Blocco Bitcoin n. ${height}: fonte dei blocchi non raggiungibile, attestazione non verificata.`,
  refused: (height, reason) => `❌ Blocco Bitcoin n. ${height}: intestazione respinta. ${reason} Attestazione non verificata.`,
  disagreement: (height) => `❌ Blocco Bitcoin n. ${height}: le fonti dei blocchi danno intestazioni diverse, attestazione non verificata.`,
  unknownKind: (tag) => `❔ Attestazione di tipo sconosciuto (${tag}): non verificata.`,
  calendarJunk: (uri) => `⚠️ Il calendario ${uri} ha risposto con dati non validi: la prova resta in attesa.`,
  calendarUnreachable: (uri) => `⚠️ Calendario ${uri} non raggiungibile: la prova resta in attesa.`,
  calendarNotAllowed: (uri) => `⚠️ Calendario ${uri} non compreso tra quelli configurati: non contattato.`,
  independence: 'Indipendente dal servizio:',
  independent: (sources) => (sources.length === 1
    ? `✅ Sì: intestazione del blocco verificata con una sola fonte dei blocchi (${sources[0]})`
    : `✅ Sì: intestazione del blocco verificata con ${sources.length} fonti dei blocchi concordi (${sources.join(', ')})`),
  dependent: 'No: nessuna attestazione Bitcoin verificata sulla fonte dei blocchi',
  tokenValidTitle: '✅ Marca temporale RFC 3161 valida',
  tokenInvalidTitle: '❌ Marca temporale RFC 3161 non valida',
  tokenUncheckedTitle: '🟡 Marca temporale RFC 3161 non verificata',
  token: 'Marca temporale:',
  tokenTime: 'Data e ora della marca:',
  tsa: 'Autorità di marcatura temporale:',
  serial: 'Numero di serie:',
  policy: 'Politica:',
  hashAlgorithm: 'Algoritmo dell\'impronta:',
  anchor: 'Certificato di fiducia raggiunto:',
  anchorOrigin: { firm: 'certificato dello studio', system: 'certificato di sistema' },
  anchorFingerprint: 'SHA-256 del certificato di fiducia:',
  tokenValid: '✅ Firma, impronta e catena dei certificati verificate',
  tokenOnlyInHost: 'La marca temporale si può verificare solo nell\'applicazione desktop.',
  chooseCertificate: 'Scegli il certificato dell\'autorità…',
};

const CALENDAR_NOTES = { junk: TEXT.calendarJunk, unreachable: TEXT.calendarUnreachable, 'not-allowed': TEXT.calendarNotAllowed };

/** An element of the given classes ('' for none) holding the children, texts as text. */
export function element(tag, className, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  node.append(...children);
  return node;
}

export function hashCode(hash) {
  return element('span', 'hash-code', hash);
}

export function resultBox(look, title, ...lines) {
  return element('div', `result-box ${look}`, element('div', 'result-title', title), ...lines);
}

/** A file name, drawn as it is (runs of spaces included). */
export function fileName(name) {
  return element('span', 'file-name', name);
}

export function labelledLine(label, value) {
  return element('div', 'result-line', element('strong', '', label), ' ', value);
}

function noteLine(text, look = '') {
  return element('div', `result-line proof-line ${look}`.trim(), text);
}

function attestationLine(attestation, formatTime) {
  if (attestation.kind === 'pending') return noteLine(TEXT.pending(attestation.uri));
  if (attestation.kind === 'unknown') return noteLine(TEXT.unknownKind(attestation.tag));
  const { height, outcome } = attestation;
  if (outcome === 'confirmed') return noteLine(TEXT.confirmed(height, formatTime(attestation.time)), LOOKS.good);
  if (outcome === 'mismatch') return noteLine(TEXT.mismatch(height), LOOKS.bad);
  if (outcome === 'refused') return noteLine(TEXT.refused(height, attestation.reason), LOOKS.bad);
  if (outcome === 'disagreement') return noteLine(TEXT.disagreement(height), LOOKS.bad);
  return noteLine(outcome === 'unknown-block' ? TEXT.unknownBlock(height) : TEXT.unreachable(height), LOOKS.waiting);
}

/** The block sources of the confirmed attestation that the fewest of them vouched for. */
function fewestSources(check) {
  const confirmed = check.attestations.filter((a) => a.kind === 'bitcoin' && a.outcome === 'confirmed');
  return confirmed.reduce((fewest, { sources }) => (sources.length < fewest.length ? sources : fewest), confirmed[0].sources);
}

function verdict(check) {
  const bitcoin = check.attestations.filter((a) => a.kind === 'bitcoin');
  if (bitcoin.some((a) => a.outcome === 'mismatch')) return [LOOKS.bad, TEXT.mismatchTitle];
  if (bitcoin.some((a) => a.outcome === 'confirmed')) return [LOOKS.good, TEXT.confirmedTitle];
  return [LOOKS.waiting, bitcoin.length > 0 ? TEXT.uncheckedTitle : TEXT.pendingTitle];
}

/**
 * The box of a checked proof. `check` from checkProof, `calendars` the outcomes of the upgrade
 * tried first, `formatTime` turns a block's Unix time into the page's date and time.
 */
export function proofBox({
  proofName, documentName, documentHash, check, calendars, formatTime,
}) {
  const lines = [labelledLine(TEXT.proof, fileName(proofName))];
  if (check.commits === false) {
    return resultBox(LOOKS.bad, TEXT.otherDocumentTitle, ...lines, labelledLine(TEXT.document, fileName(documentName)),
      labelledLine(TEXT.documentHash(check.algorithm), hashCode(documentHash)),
      labelledLine(TEXT.proofHash(check.algorithm), hashCode(check.digest)));
  }
  lines.push(labelledLine(TEXT.document, check.commits ? fileName(`${documentName}: ${TEXT.commits}`) : TEXT.proofOnly));
  lines.push(labelledLine(TEXT.proofHash(check.algorithm), hashCode(check.digest)));
  if (check.algorithm === 'SHA-1') lines.push(noteLine(TEXT.weakAlgorithm, LOOKS.waiting));
  lines.push(element('div', 'result-section', TEXT.attestations));
  lines.push(...check.attestations.map((attestation) => attestationLine(attestation, formatTime)));
  for (const { uri, outcome } of calendars) {
    if (CALENDAR_NOTES[outcome]) lines.push(noteLine(CALENDAR_NOTES[outcome](uri), LOOKS.waiting));
  }
  lines.push(labelledLine(TEXT.independence, check.independent ? TEXT.independent(fewestSources(check)) : TEXT.dependent));
  const [look, title] = verdict(check);
  return resultBox(look, title, ...lines);
}

/** The box of a proof file that cannot be read. */
export function damagedProofBox(proofName, reason) {
  return resultBox(LOOKS.bad, TEXT.damagedTitle, labelledLine(TEXT.proof, fileName(proofName)), noteLine(reason));
}

/** A button that runs `action` when clicked. */
function actionButton(label, action) {
  const button = element('button', 'btn btn-secondary btn-sm', label);
  button.type = 'button';
  button.addEventListener('click', action);
  return button;
}

/**
 * The box of a token held beside the document. `checked` is the host's answer ({fields} for a good
 * token, {failure} with its reason otherwise), null where no host can check it; `chooseCertificate`,
 * when given, lets the user pick the authority's certificate for a token without it; `formatTime`
 * turns the token's time (ms) into the page's date and time.
 */
export function tokenBox({
  tokenName, checked, chooseCertificate = null, formatTime,
}) {
  const name = labelledLine(TEXT.token, fileName(tokenName));
  if (!checked) return resultBox(LOOKS.waiting, TEXT.tokenUncheckedTitle, name, noteLine(TEXT.tokenOnlyInHost));
  if (!checked.fields) {
    const choice = chooseCertificate ? [element('div', 'result-actions', actionButton(TEXT.chooseCertificate, chooseCertificate))] : [];
    return resultBox(LOOKS.bad, TEXT.tokenInvalidTitle, name, noteLine(checked.failure, LOOKS.bad), ...choice);
  }
  const { fields } = checked;
  return resultBox(
    LOOKS.good,
    TEXT.tokenValidTitle,
    name,
    labelledLine(TEXT.tokenTime, formatTime(fields.time)),
    labelledLine(TEXT.tsa, fields.tsa),
    labelledLine(TEXT.serial, hashCode(fields.serial)),
    labelledLine(TEXT.policy, fields.policy),
    labelledLine(TEXT.hashAlgorithm, fields.hashAlgorithm),
    labelledLine(TEXT.anchor, `${fields.anchor.subject} (${TEXT.anchorOrigin[fields.anchor.origin]})`),
    labelledLine(TEXT.anchorFingerprint, hashCode(fields.anchor.fingerprint)),
    noteLine(TEXT.tokenValid, LOOKS.good),
  );
}
