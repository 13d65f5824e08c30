// The OpenTimestamps calendars, without the notarization service: stamping a fingerprint,
// and asking a calendar for the completed timestamp of a commitment it gave out.
import { CALENDAR_URLS, PUBLIC_CALENDAR_SERVERS } from '../settings.js';
import { fetchBounded } from '../http.js';
import { bytesToHex, hexToBytes } from '../bytes.js';
import { OP_SHA256, parseTimestamp, prependStep, serializeDetachedProof } from './ots-codec.js';

/** A calendar's address as the program compares and asks it: without trailing slashes. */
export const trimmed = (url) => url.replace(/\/+$/, '');

/** The calendars' submission addresses, in the order they are tried. */
export const OTS_CALENDARS = CALENDAR_URLS.map((url) => `${trimmed(url)}/digest`);

/** Calendars a proof may be completed from: the configured ones and the public pools' servers. */
export const UPGRADE_CALENDARS = [...new Set([...CALENDAR_URLS, ...PUBLIC_CALENDAR_SERVERS].map(trimmed))];

const NO_CALENDAR_TEXT = 'Nessun calendario OpenTimestamps raggiungibile.';
const CALENDAR_DEADLINE_MS = 5000;
// The reference client's bound on a calendar's answer; real ones are a few hundred bytes.
const CALENDAR_MAX_REPLY = 10000;
const TIMESTAMP_TYPE = 'application/octet-stream';
const ZERO_BYTE = Uint8Array.of(0);

/** A calendar answered, but not with a timestamp: an HTML page, a wrong type, junk. */
export class CalendarJunk extends Error {}

// Calendars are reached without credentials, and a redirect is a failure, not a second request.
const CALENDAR_REQUEST = { credentials: 'omit', redirect: 'error', deadlineMs: CALENDAR_DEADLINE_MS, maxBytes: CALENDAR_MAX_REPLY };

/** The timestamp a calendar's answer holds; anything that is not a whole timestamp throws. */
function timestampOf({ status, mediaType, bytes }) {
  if (status !== 200) throw new CalendarJunk(`Stato HTTP ${status}.`);
  if (mediaType !== TIMESTAMP_TYPE) throw new CalendarJunk(`Tipo di contenuto inatteso: ${mediaType || 'nessuno'}.`);
  try {
    return parseTimestamp(bytes);
  } catch (error) {
    throw new CalendarJunk(`Risposta non valida: ${error.message}`);
  }
}

/**
 * Submits the digest to the calendars one after another (one attempt each, with a deadline)
 * and completes with the timestamp of the digest built on the first reply that is a timestamp.
 * The calendar stamps 0x00 ‖ digest, so the timestamp prepends the zero byte, then carries the
 * calendar's timestamp.
 * @param {Uint8Array} digest
 */
export async function calendarTimestampOf(digest) {
  const body = new Uint8Array(1 + digest.length);
  body.set(digest, 1);
  for (const calendar of OTS_CALENDARS) {
    try {
      const reply = await fetchBounded(calendar, { ...CALENDAR_REQUEST, method: 'POST', body });
      return prependStep(ZERO_BYTE, timestampOf(reply));
    } catch (error) {
      console.warn(`Calendario OTS ${calendar} non disponibile:`, error);
    }
  }
  throw new Error(NO_CALENDAR_TEXT);
}

/**
 * The proof file of a fingerprint stamped on its own at the calendars.
 * @param {string} hashHex 64 hexadecimal digits
 * @returns {Promise<Blob>}
 */
export async function stampWithCalendars(hashHex) {
  const digest = hexToBytes(hashHex);
  const timestamp = await calendarTimestampOf(digest);
  return proofBlob(serializeDetachedProof({ hashOp: OP_SHA256, digest, timestamp }));
}

export function proofBlob(bytes) {
  return new Blob([bytes], { type: 'application/octet-stream' });
}

/**
 * What the calendar knows of a commitment it gave out: {state: 'found', timestamp} or
 * {state: 'pending'} (404). Junk answers throw CalendarJunk; a calendar that cannot be reached
 * in time throws what fetchBounded throws.
 */
export async function completedTimestamp(calendarUri, commitment) {
  const reply = await fetchBounded(`${trimmed(calendarUri)}/timestamp/${bytesToHex(commitment)}`, CALENDAR_REQUEST);
  if (reply.status === 404) return { state: 'pending' };
  return { state: 'found', timestamp: timestampOf(reply) };
}
