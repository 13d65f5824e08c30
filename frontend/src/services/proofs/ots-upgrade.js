// Completing pending proofs: each pending attestation names the calendar that holds its
// commitment; that calendar, when it is one the program trusts, is asked for the rest of the
// way to a Bitcoin block, and the answer is merged in where the attestation stands.
import {
  CalendarJunk, UPGRADE_CALENDARS, completedTimestamp, trimmed,
} from './calendars.js';
import { bytesToHex } from '../bytes.js';
import { attestationsOf, mergeTimestamp, parseDetachedProof, serializeDetachedProof } from './ots-codec.js';
import { agreedHeaderAt } from './block-source.js';
import { keepConfirmed, reachesBitcoin } from './proof-trust.js';

/**
 * @typedef {'upgraded'|'pending'|'junk'|'unreachable'|'not-allowed'} CalendarOutcome
 * @typedef {{bytes: Uint8Array, changed: boolean, complete: boolean,
 *   calendars: {uri: string, outcome: CalendarOutcome, reason?: string}[]}} UpgradeResult
 */

async function askCalendar(uri, message, node, allowed, headerAt) {
  if (!allowed.includes(trimmed(uri))) return { uri, outcome: 'not-allowed' };
  try {
    const answer = await completedTimestamp(uri, message);
    if (answer.state === 'pending') return { uri, outcome: 'pending' };
    // The answer starts from the commitment, which is this node's message. A Bitcoin
    // attestation its block does not confirm is not merged: the calendar is asked again later.
    const { confirmed, empty } = await keepConfirmed(answer.timestamp, message, headerAt);
    if (!empty) mergeTimestamp(node, answer.timestamp);
    return { uri, outcome: confirmed > 0 ? 'upgraded' : 'pending' };
  } catch (error) {
    return { uri, outcome: error instanceof CalendarJunk ? 'junk' : 'unreachable', reason: error.message };
  }
}

/**
 * Completes a pending proof from its calendars, one after another; a proof that already
 * reaches Bitcoin, as its block confirms, is given back as it is. Throws OtsFormatError for a
 * damaged proof.
 * @param {Uint8Array} bytes a detached proof
 * @param {Set<string>} answeredPending the questions (calendar and commitment) a calendar has
 *   answered "still pending" in this pass over many proofs: the documents of one calendar
 *   request share their commitment, and are not asked about again one by one
 * @returns {Promise<UpgradeResult>}
 */
export async function upgradeProof(bytes, allowed = UPGRADE_CALENDARS, headerAt = agreedHeaderAt, answeredPending = new Set()) {
  const proof = parseDetachedProof(bytes);
  const { changed, complete, calendars } = await completeProof(proof, allowed, headerAt, answeredPending);
  return {
    bytes: changed ? serializeDetachedProof(proof) : bytes, changed, complete, calendars,
  };
}

/**
 * upgradeProof's work on a proof already read (parseDetachedProof), completed in place: for a
 * caller that goes on checking the same proof, with the same header lookup.
 * @returns {Promise<{changed: boolean, complete: boolean, calendars: UpgradeResult['calendars']}>}
 */
export async function completeProof(proof, allowed = UPGRADE_CALENDARS, headerAt = agreedHeaderAt, answeredPending = new Set()) {
  if (await reachesBitcoin(proof.timestamp, proof.digest, headerAt)) return { changed: false, complete: true, calendars: [] };
  const pending = (await attestationsOf(proof.timestamp, proof.digest)).filter(({ attestation }) => attestation.kind === 'pending');
  const calendars = [];
  const asked = new Set();
  for (const { message, attestation, node } of pending) {
    // One question per calendar and commitment, however often a proof repeats the attestation.
    const question = `${trimmed(attestation.uri)} ${bytesToHex(message)}`;
    if (asked.has(question)) continue;
    asked.add(question);
    if (answeredPending.has(question)) {
      calendars.push({ uri: attestation.uri, outcome: 'pending' });
      continue;
    }
    const answer = await askCalendar(attestation.uri, message, node, allowed.map(trimmed), headerAt);
    if (answer.outcome === 'pending') answeredPending.add(question);
    calendars.push(answer);
  }
  const changed = calendars.some(({ outcome }) => outcome === 'upgraded');
  return { changed, complete: changed, calendars };
}
