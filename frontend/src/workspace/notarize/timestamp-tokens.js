// The documents' RFC 3161 time-stamps in a notarize run, when the user asked for them: for each
// fingerprint the service accepted, a token from the firm's authority, checked by the host and
// held until its chunk's proofs come, then written with them as one set (evidence-sets.js): the
// token as "{name}.tsr" and its own proof, from the same calendar tree as the documents', as
// "{name}.tsr.ots", so the token keeps its worth after the authority's certificate expires.
// Tokens are asked for while the run goes on sending, a few at a time, each within its deadline:
// a slow or hung authority costs the documents their tokens, never the run its pace.
import {
  bytesToHex, isHostDocument, requestTimestamp,
} from '../../services/index.js';
import { describeFailure } from '../shared/failure.js';
import { proofBesideText, proofPlaceText } from '../shared/texts.js';
import { TOKEN_TEXTS, requestTokenAfterwards, tokenRequestOffered } from '../shared/token-request.js';
import { requestQueueRender } from './queue-view.js';

// Requests to the authority under way at once: enough to keep pace with the service's answers,
// few enough not to flood an authority that serves a whole firm.
const TOKENS_IN_FLIGHT = 4;

const TEXT = {
  saved: (fileName) => `Marca temporale RFC 3161 salvata: ${fileName}`,
  notKeptLog: 'Marca temporale non conservata nel registro delle prove:',
  notAsked: (reason) => `Marca temporale non richiesta, l'autorità non risponde: ${reason}`,
  notObtained: (names) => `Marca temporale RFC 3161 non ottenuta per: ${names.join(', ')}`,
  manySaved: (count, beside) => `${count} marche temporali salvate ${beside ? proofBesideText : proofPlaceText}!`,
};

/**
 * @typedef {object} CheckedToken
 * @property {import('./evidence-sets.js').AcceptedGroup} group the fingerprint's documents
 * @property {Uint8Array} reply       the TimeStampResp as the authority sent it, checked by the host
 * @property {string} nonce           its request's nonce, hex, for the host's check when it saves it
 * @property {string} fingerprint   the SHA-256 of the reply's bytes, 64 hex digits
 */

/** The screen offers time-stamps, for a run and for its rows notarized without one, while they may be asked for. */
export function showTimestampChoice(notarize) {
  notarize.tsaChoice.style.display = tokenRequestOffered() ? '' : 'none';
  requestQueueRender(notarize, true);
}

/**
 * Runs tasks with at most `limit` of them under way at once, the others waiting their turn in
 * the order they came; answers a function that takes a task and resolves as it does.
 */
export function slotsOf(limit) {
  let running = 0;
  const waiting = [];
  const startNext = () => {
    if (running >= limit || waiting.length === 0) return;
    running += 1;
    waiting.shift()();
  };
  return (task) => new Promise((resolve, reject) => {
    waiting.push(() => {
      Promise.resolve().then(task).then(resolve, reject).finally(() => {
        running -= 1;
        startNext();
      });
    });
    startNext();
  });
}

/**
 * The run's tokens: ask(group) starts getting and checking the token of an accepted fingerprint;
 * repliesOf(groups) waits for those groups' tokens and answers the ones checked, as CheckedToken.
 * One error notice names the documents whose token could not be had.
 */
export function timestampTokens(notarize) {
  const inFlight = slotsOf(TOKENS_IN_FLIGHT);
  const tokens = new Map();
  // Once the authority has let a request run out its deadline, the documents still waiting are
  // not sent to it: a hung authority would otherwise hold each chunk's proofs a deadline for
  // every few documents.
  const run = { unresponsive: null };
  return {
    ask(group) {
      tokens.set(group, inFlight(() => checkedTokenOf(notarize, group, run)));
    },
    async repliesOf(groups) {
      const outcomes = await Promise.all(groups.map((group) => tokens.get(group) ?? null));
      const missing = groups.filter((group, index) => tokens.has(group) && !outcomes[index]);
      if (missing.length > 0) {
        const names = missing.flatMap((group) => group.members.map((member) => member.item.file.name));
        notarize.notify(TEXT.notObtained(names), 'error');
      }
      return outcomes.filter(Boolean);
    },
  };
}

/** The fingerprint's token asked for and checked by the host; null, with its rows saying why, when a step fails. */
async function checkedTokenOf(notarize, group, run) {
  const items = group.members.map((member) => member.item);
  if (run.unresponsive) {
    noteToken(notarize, items, TEXT.notAsked(describeFailure(run.unresponsive)));
    return null;
  }
  try {
    const { reply, nonce } = await requestTimestamp(group.hash);
    // Kept beside the document's proof for the archive's report; a failure there stops nothing.
    notarize.fs.register.keepToken(group.hash, reply).catch((failure) => console.warn(TEXT.notKeptLog, failure));
    const fingerprint = bytesToHex(new Uint8Array(await crypto.subtle.digest('SHA-256', reply)));
    return {
      group, reply, nonce, fingerprint,
    };
  } catch (failure) {
    if (failure.code === 'timeout') run.unresponsive ??= failure;
    noteToken(notarize, items, TOKEN_TEXTS.failed(describeFailure(failure)));
    return null;
  }
}

/** The row says where its token was written, once it was; and why the token's proof was not, when it was not. */
export function noteTokenSaved(notarize, item, fileName, proofFailure) {
  const proofMissing = proofFailure ? ` (${TOKEN_TEXTS.proofNotSaved(describeFailure(proofFailure))})` : '';
  item.hasToken = true;
  noteToken(notarize, [item], TEXT.saved(fileName) + proofMissing);
}

/** The row says why its token ('.tsr'), or the token's proof ('.tsr.ots'), was not written. */
export function noteTokenNotSaved(notarize, item, kind, failure) {
  const reason = describeFailure(failure);
  noteToken(notarize, [item], kind === '.tsr' ? TOKEN_TEXTS.notSaved(reason) : `${item.tokenNote} (${TOKEN_TEXTS.proofNotSaved(reason)})`);
}

/**
 * One notice for a chunk's tokens, as for its proofs: how many were saved, and where.
 * @param {{fileName: string, beside: boolean}[]} saved
 */
export function tellTokensSaved(notarize, saved) {
  for (const beside of [true, false]) {
    const here = saved.filter((token) => token.beside === beside);
    if (here.length === 1) notarize.notify(TOKEN_TEXTS.oneSaved(here[0].fileName, beside), 'info');
    else if (here.length > 1) notarize.notify(TEXT.manySaved(here.length, beside), 'info');
  }
}

/**
 * "Richiedi la marca temporale" on a row notarized without a token: the firm's authority alone is
 * asked, and the token saved beside the document; the row and a notice say what became of it.
 */
export async function requestRowToken(notarize, id) {
  const item = notarize.batchQueue.find((queued) => queued.id === id);
  if (!item || item.tokenAsking || item.hasToken) return;
  item.tokenAsking = true;
  requestQueueRender(notarize, true);
  const outcome = await requestTokenAfterwards(notarize.fs, {
    documentName: item.file.name,
    fingerprint: item.hash,
    document: isHostDocument(item.file) ? item.file.handle : null,
  });
  item.tokenAsking = false;
  item.hasToken = outcome.saved;
  noteToken(notarize, [item], outcome.text);
  notarize.notify(outcome.text, outcome.saved ? 'info' : 'error');
}

function noteToken(notarize, items, text) {
  for (const item of items) item.tokenNote = text;
  requestQueueRender(notarize);
}
