// Proofs straight from the public OpenTimestamps calendars, without the
// notarization service.
import { CALENDAR_URLS } from './settings.js';

/** The calendars' submission addresses, in the order they are tried. */
export const OTS_CALENDARS = CALENDAR_URLS.map((url) => `${url.replace(/\/+$/, '')}/digest`);

const NO_CALENDAR_TEXT = 'Nessun calendario OpenTimestamps raggiungibile.';

const OP_SHA256 = 0x08;
const OP_PREPEND_ZERO_BYTE = [0xf1, 0x01, 0x00];
const SHORTEST_REPLY = 11;

function hexToBytes(hex) {
  const bytes = new Uint8Array(hex.length >> 1);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

// Header of a detached OpenTimestamps proof file ("\0OpenTimestamps\0\0Proof\0" and
// a fixed tag), then format version 1.
const PROOF_HEADER = hexToBytes('004f70656e54696d657374616d7073000050726f6f6600bf89e2e884e89294' + '01');

/**
 * The detached proof of a document: the calendar stamped 0x00 ‖ digest, so the
 * reply alone is neither a proof file nor bound to the document's digest. The
 * proof names the SHA-256 digest, prepends the zero byte, then carries the
 * calendar's reply unchanged.
 */
function detachedProof(digest, calendarReply) {
  return new Blob([PROOF_HEADER, Uint8Array.of(OP_SHA256), digest, Uint8Array.from(OP_PREPEND_ZERO_BYTE), calendarReply],
    { type: 'application/octet-stream' });
}

/**
 * Submits the fingerprint to the calendars one after another (one attempt
 * each) and completes with the proof file built on the first usable reply.
 * @param {string} hashHex 64 hexadecimal digits
 * @returns {Promise<Blob>}
 */
export async function stampWithCalendars(hashHex) {
  const digest = hexToBytes(hashHex);
  const body = new Uint8Array(1 + digest.length);
  body.set(digest, 1);
  for (const calendar of OTS_CALENDARS) {
    let reply;
    try {
      const response = await fetch(calendar, { method: 'POST', body, credentials: 'omit' });
      if (!response.ok) continue;
      reply = new Uint8Array(await response.arrayBuffer());
    } catch (error) {
      console.warn(`Calendario OTS ${calendar} non disponibile:`, error);
      continue;
    }
    if (reply.length >= SHORTEST_REPLY) return detachedProof(digest, reply);
  }
  throw new Error(NO_CALENDAR_TEXT);
}
