// "Richiedi la marca temporale": the RFC 3161 token of a document notarized without one, asked
// afterwards of the firm's authority alone. The service is not asked, so no record is made and no
// credit spent. The token goes as a run's does: checked by the host, kept in the register for the
// archive's report, stamped at the calendars so that it outlives the authority's certificate, and
// written with that proof beside the document, in the set its proof already has there.
import {
  bytesToHex, requestTimestamp, stampFingerprints, timestampAuthoritySet,
} from '../../services/index.js';
import { rowButton } from './dom.js';
import { describeFailure } from './failure.js';
import { proofBesideText, proofPlaceText } from './texts.js';

export const TOKEN_TEXTS = {
  request: 'Richiedi la marca temporale',
  requesting: 'Richiesta in corso...',
  failed: (reason) => `Marca temporale non ottenuta: ${reason}`,
  notSaved: (reason) => `Marca temporale non salvata: ${reason}`,
  proofNotSaved: (reason) => `prova .ots della marca temporale non salvata: ${reason}`,
  oneSaved: (fileName, beside) => `Marca temporale ${fileName} salvata ${beside ? proofBesideText : proofPlaceText}!`,
};

const NOT_KEPT_LOG = 'Marca temporale non conservata nel registro delle prove:';
const PROOF_UNREAD_LOG = 'Prova del documento non letta dal registro, marca temporale salvata senza di essa:';

/**
 * Whether a token may be asked for now: the host asks it, of the authority set in its settings
 * (a page outside the host has no settings that set one).
 */
export function tokenRequestOffered() {
  return timestampAuthoritySet();
}

/** The row's "Richiedi la marca temporale" ('ready'), or its disabled "Richiesta in corso..." ('asking'). */
export function tokenRequestButton(offer) {
  const button = rowButton('btn-secondary', offer === 'asking' ? TOKEN_TEXTS.requesting : TOKEN_TEXTS.request, 'token');
  button.disabled = offer === 'asking';
  return button;
}

/**
 * Asks, checks, keeps and saves the token of the document; never rejects. `document` is its
 * handle when the window holds one, else null (the host's journal knows where it was written).
 * @param {import('../../services/proofs/proof-file-store.js').ProofFileStore} fs
 * @param {{documentName: string, fingerprint: string, document?: string|null}} target
 * @returns {Promise<{saved: boolean, text: string}>} what became of it, as the user is told
 */
export async function requestTokenAfterwards(fs, { documentName, fingerprint, document = null }) {
  let reply;
  let nonce;
  try {
    ({ reply, nonce } = await requestTimestamp(fingerprint));
  } catch (failure) {
    return { saved: false, text: TOKEN_TEXTS.failed(describeFailure(failure)) };
  }
  await fs.register.keepToken(fingerprint, reply).catch((failure) => console.warn(NOT_KEPT_LOG, failure));
  const { files, proofFailure } = await tokenFiles(reply, nonce);
  try {
    const saved = await fs.saveEvidenceSet(documentName, fingerprint, files, { document, proof: await registerProof(fs, fingerprint) });
    const token = saved.files.find((file) => file.kind === '.tsr');
    const missing = proofFailure ? ` (${TOKEN_TEXTS.proofNotSaved(describeFailure(proofFailure))})` : '';
    return { saved: true, text: TOKEN_TEXTS.oneSaved(token.fileName, saved.beside) + missing };
  } catch (failure) {
    return { saved: false, text: TOKEN_TEXTS.notSaved(describeFailure(failure)) };
  }
}

/** The document's proof the register keeps, which puts the token in its set beside it; null when it keeps none. */
async function registerProof(fs, fingerprint) {
  try {
    return (await fs.register.get(fingerprint))?.proof ?? null;
  } catch (failure) {
    console.warn(PROOF_UNREAD_LOG, failure);
    return null;
  }
}

/**
 * The token's files: the reply as ".tsr", with its request's nonce for the host's check as it
 * writes it, and, when the calendars stamp it, its proof as ".tsr.ots".
 */
async function tokenFiles(reply, nonce) {
  const files = [{ kind: '.tsr', bytes: reply, nonce }];
  try {
    const tokenFingerprint = bytesToHex(new Uint8Array(await crypto.subtle.digest('SHA-256', reply)));
    const [proof] = await stampFingerprints([tokenFingerprint]);
    files.push({ kind: '.tsr.ots', bytes: new Uint8Array(await proof.arrayBuffer()) });
    return { files, proofFailure: null };
  } catch (failure) {
    return { files, proofFailure: failure };
  }
}
