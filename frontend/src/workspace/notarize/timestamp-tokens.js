// The documents' RFC 3161 time-stamps in a notarize run, when the user asked for them: for each
// document the service accepted, a token of its fingerprint from the firm's authority, asked and
// checked by the host and saved beside the document as "{name}.tsr". The token's fingerprint then
// joins its chunk's calendar tree (batch-run.js), and the token's own proof is saved as "{name}.tsr.ots":
// the token keeps its worth after the authority's certificate expires. Tokens are asked for while
// the run goes on sending, a few at a time, each within its deadline: a slow or hung authority
// costs the documents their tokens, never the run its pace.
import {
  bytesToHex, hostAvailable, requestTimestamp, timestampAuthoritySet,
} from '../../services/index.js';
import { describeFailure } from '../shared/failure.js';
import { proofBesideText, proofPlaceText } from '../shared/texts.js';
import { requestQueueRender } from './queue-view.js';

// Requests to the authority under way at once: enough to keep pace with the service's answers,
// few enough not to flood an authority that serves a whole firm.
const TOKENS_IN_FLIGHT = 4;

const TEXT = {
  saved: (fileName) => `Marca temporale RFC 3161 salvata: ${fileName}`,
  failed: (reason) => `Marca temporale non ottenuta: ${reason}`,
  notAsked: (reason) => `Marca temporale non richiesta, l'autorità non risponde: ${reason}`,
  notSaved: (reason) => `Marca temporale non salvata: ${reason}`,
  notObtained: (names) => `Marca temporale RFC 3161 non ottenuta per: ${names.join(', ')}`,
  proofNotSaved: (reason) => `prova .ots della marca temporale non salvata: ${reason}`,
  oneSaved: (fileName, beside) => `Marca temporale ${fileName} salvata ${beside ? proofBesideText : proofPlaceText}!`,
  manySaved: (count, beside) => `${count} marche temporali salvate ${beside ? proofBesideText : proofPlaceText}!`,
};

/**
 * @typedef {object} SavedToken
 * @property {object} item          the queue item of the document
 * @property {{fileName: string, beside: boolean}} saved  where the ".tsr" was written
 * @property {string} fingerprint   the SHA-256 of the token's bytes, 64 hex digits
 */

/** Whether a run may ask for time-stamps: the host asks them, of the authority set in its settings. */
export function timestampTokensAvailable() {
  return hostAvailable() && timestampAuthoritySet();
}

/** The screen offers time-stamps while they may be asked for. */
export function showTimestampChoice(notarize) {
  notarize.tsaChoice.style.display = timestampTokensAvailable() ? '' : 'none';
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
 * The run's tokens: ask(item) starts getting and saving the token of an accepted document;
 * savedOf(items) waits for those items' tokens and answers the ones saved, as SavedToken, after
 * one error notice naming the documents whose token could not be had.
 */
export function timestampTokens(notarize) {
  const inFlight = slotsOf(TOKENS_IN_FLIGHT);
  const tokens = new Map();
  // Once the authority has let a request run out its deadline, the documents still waiting are
  // not sent to it: a hung authority would otherwise hold each chunk's proofs a deadline for
  // every few documents.
  const run = { unresponsive: null };
  return {
    ask(item) {
      tokens.set(item, inFlight(() => savedTokenOf(notarize, item, run)));
    },
    async savedOf(items) {
      const outcomes = await Promise.all(items.map((item) => tokens.get(item) ?? null));
      const missing = items.filter((item, index) => tokens.has(item) && !outcomes[index]);
      if (missing.length > 0) notarize.notify(TEXT.notObtained(missing.map((item) => item.file.name)), 'error');
      return outcomes.filter(Boolean);
    },
  };
}

/** The document's token asked for, checked by the host and saved; null, with the item saying why, when any step fails. */
async function savedTokenOf(notarize, item, run) {
  if (run.unresponsive) {
    noteToken(notarize, item, TEXT.notAsked(describeFailure(run.unresponsive)));
    return null;
  }
  let reply;
  try {
    ({ reply } = await requestTimestamp(item.hash));
  } catch (failure) {
    if (failure.code === 'timeout') run.unresponsive ??= failure;
    noteToken(notarize, item, TEXT.failed(describeFailure(failure)));
    return null;
  }
  let saved;
  try {
    saved = await notarize.fs.saveCoLocated(item.file, '.tsr', new Blob([reply]), item.file.handle);
  } catch (failure) {
    noteToken(notarize, item, TEXT.notSaved(describeFailure(failure)));
    return null;
  }
  noteToken(notarize, item, TEXT.saved(saved.fileName));
  const fingerprint = bytesToHex(new Uint8Array(await crypto.subtle.digest('SHA-256', reply)));
  return { item, saved, fingerprint };
}

/**
 * Saves the token's proof, an outcome of the chunk's stamping ({proof} or {failure}), as
 * "{name}.tsr.ots"; one that cannot be had or written is told on the item.
 * @param {SavedToken} token
 */
export async function saveTokenProof(notarize, token, { proof, failure }) {
  const { item } = token;
  try {
    if (!proof) throw failure;
    await notarize.fs.saveCoLocated(item.file, '.tsr.ots', proof, item.file.handle);
  } catch (notSaved) {
    noteToken(notarize, item, `${item.tokenNote} (${TEXT.proofNotSaved(describeFailure(notSaved))})`);
  }
}

/** One notice for a chunk's tokens, as for its proofs: how many were saved, and where. */
export function tellTokensSaved(notarize, tokens) {
  for (const beside of [true, false]) {
    const here = tokens.filter((token) => token.saved.beside === beside);
    if (here.length === 1) notarize.notify(TEXT.oneSaved(here[0].saved.fileName, beside), 'info');
    else if (here.length > 1) notarize.notify(TEXT.manySaved(here.length, beside), 'info');
  }
}

function noteToken(notarize, item, text) {
  item.tokenNote = text;
  requestQueueRender(notarize);
}
