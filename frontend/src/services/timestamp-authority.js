// The firm's RFC 3161 time-stamping authority (TSA): asking it for a time-stamp of a document's
// fingerprint. The page only carries the exchange; whether the reply is a good token for this
// fingerprint and request is the host's check (check_timestamp_reply), made with OpenSSL.
import { fetchBounded, RequestTimeoutError, AnswerTooLargeError } from './http.js';
import { bytesToHex, hexToBytes } from './ots-codec.js';

const TSA_QUERY_TYPE = 'application/timestamp-query';
const TSA_REPLY_TYPE = 'application/timestamp-reply';
const TSA_DEADLINE_MS = 10000;
// A token with its signer's certificate is one or two kilobytes; with a long chain, a few more.
export const TSA_MAX_REPLY = 64 * 1024;
const FINGERPRINT_PATTERN = /^[0-9a-f]{64}$/i;
const NONCE_BYTES = 8;

// The TimeStampReq, DER, with its two holes: the fingerprint and the nonce.
//   30 44                          TimeStampReq
//     02 01 01                       version 1
//     30 31                          messageImprint
//       30 0d 06 09 608648016503040201 05 00   hashAlgorithm SHA-256, NULL parameters
//       04 20 <32 bytes>             hashedMessage: the fingerprint            (offset 24)
//     02 09 00 <8 bytes>             nonce, a positive INTEGER                 (offset 59)
//     01 01 ff                       certReq TRUE: the token carries the signer's certificate
// The nonce's first byte always has its top bit set, so the 00 before it is the one DER asks
// for to keep the number positive, and the template never changes length: 63 random bits.
const QUERY_TEMPLATE = hexToBytes(
  '3044020101'
  + '3031300d060960864801650304020105000420' + '00'.repeat(32)
  + '020900' + '00'.repeat(NONCE_BYTES)
  + '0101ff',
);
const FINGERPRINT_AT = 24;
const NONCE_AT = 59;

const TEXTS = {
  badFingerprint: 'Impronta del documento non valida: servono 64 cifre esadecimali.',
  unreachable: 'Autorità di marcatura temporale non raggiungibile',
  timeout: (seconds) => `L'autorità di marcatura temporale non ha risposto entro ${seconds} ${seconds === 1 ? 'secondo' : 'secondi'}.`,
  tooLarge: 'La risposta dell\'autorità di marcatura temporale è troppo grande.',
  credentialsMissing: 'L\'autorità di marcatura temporale richiede le credenziali dell\'account.',
  credentialsRefused: 'L\'autorità di marcatura temporale non ha accettato le credenziali dell\'account.',
  status: (status) => `L'autorità di marcatura temporale ha risposto con lo stato HTTP ${status}.`,
  type: (type) => `L'autorità di marcatura temporale ha risposto con un contenuto di tipo inatteso: ${type || 'nessuno'}.`,
  unreadable: 'La risposta dell\'autorità di marcatura temporale non è una marca temporale leggibile.',
};

/**
 * The DER TimeStampReq for a fingerprint: SHA-256 imprint, a fresh random nonce, the signer's
 * certificate asked for.
 * @param {string} fingerprintHex the document's SHA-256, 64 hexadecimal digits
 * @returns {{query: Uint8Array, nonce: string}} nonce: its hexadecimal digits, for the host's check
 */
export function timestampQueryOf(fingerprintHex) {
  if (typeof fingerprintHex !== 'string' || !FINGERPRINT_PATTERN.test(fingerprintHex)) throw new Error(TEXTS.badFingerprint);
  const nonce = crypto.getRandomValues(new Uint8Array(NONCE_BYTES));
  nonce[0] |= 0x80;
  const query = QUERY_TEMPLATE.slice();
  query.set(hexToBytes(fingerprintHex), FINGERPRINT_AT);
  query.set(nonce, NONCE_AT);
  return { query, nonce: bytesToHex(nonce) };
}

// Whether the bytes are one DER SEQUENCE and nothing more: the outer shape of a TimeStampResp.
function isOneDerSequence(bytes) {
  if (bytes.length < 2 || bytes[0] !== 0x30) return false;
  const first = bytes[1];
  if (first < 0x80) return 2 + first === bytes.length;
  const lengthBytes = first & 0x7f;
  if (lengthBytes === 0 || lengthBytes > 4 || bytes.length < 2 + lengthBytes) return false;
  let length = 0;
  for (let i = 0; i < lengthBytes; i += 1) length = length * 256 + bytes[2 + i];
  return 2 + lengthBytes + length === bytes.length;
}

function basicAuthorization({ user, password }) {
  const utf8 = new TextEncoder().encode(`${user}:${password}`);
  return `Basic ${btoa(String.fromCharCode(...utf8))}`;
}

async function post(url, query, credentials, deadline) {
  const headers = { 'Content-Type': TSA_QUERY_TYPE };
  if (credentials) headers.Authorization = basicAuthorization(credentials);
  try {
    // The account goes in the header only: no cookies, and a redirect is a failure, not a second request.
    return await fetchBounded(url, {
      method: 'POST', headers, body: query, credentials: 'omit', redirect: 'error', deadlineMs: deadline, maxBytes: TSA_MAX_REPLY,
    });
  } catch (error) {
    if (error instanceof RequestTimeoutError) throw new Error(TEXTS.timeout(Math.ceil(deadline / 1000)), { cause: error });
    if (error instanceof AnswerTooLargeError) throw new Error(TEXTS.tooLarge, { cause: error });
    throw new Error(`${TEXTS.unreachable}: ${error.message}`, { cause: error });
  }
}

function replyOf(answer, credentials) {
  if (answer.status === 401 || answer.status === 403) {
    throw new Error(credentials ? TEXTS.credentialsRefused : TEXTS.credentialsMissing);
  }
  if (answer.status !== 200) throw new Error(TEXTS.status(answer.status));
  if (answer.mediaType !== TSA_REPLY_TYPE) throw new Error(TEXTS.type(answer.mediaType));
  if (!isOneDerSequence(answer.bytes)) throw new Error(TEXTS.unreadable);
  return answer.bytes;
}

/**
 * Asks the TSA at url for a time-stamp of the fingerprint, in one attempt within the deadline.
 * @param {string} url the TSA's address (POST)
 * @param {string} fingerprintHex
 * @param {{user: string, password: string} | null} credentials the firm's account, sent as HTTP Basic
 * @param {{deadline?: number}} [options] deadline: ms for the whole exchange
 * @returns {Promise<{reply: Uint8Array, nonce: string}>} the DER TimeStampResp as the TSA sent it,
 *   and the nonce of the request; throws an Error with an Italian text on any failure
 */
export async function requestTimestampReply(url, fingerprintHex, credentials, { deadline = TSA_DEADLINE_MS } = {}) {
  const { query, nonce } = timestampQueryOf(fingerprintHex);
  const answer = await post(url, query, credentials, deadline);
  return { reply: replyOf(answer, credentials), nonce };
}
