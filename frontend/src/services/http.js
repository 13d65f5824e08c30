// Requests with a deadline and a bound on the answer's size. A peer that never answers, or
// answers without end, fails the one operation that asked instead of holding the page: the
// deadline covers the whole exchange (connection, headers and body), and the body is read
// only up to the bound.

/** The peer sent nothing, or not all of its answer, before the deadline. */
export class RequestTimeoutError extends Error {
  constructor(deadlineMs) {
    const seconds = Math.ceil(deadlineMs / 1000);
    super(`Nessuna risposta dal server entro ${seconds} ${seconds === 1 ? 'secondo' : 'secondi'}.`);
    this.name = 'RequestTimeoutError';
    this.deadlineMs = deadlineMs;
  }
}

/** The answer's body is longer than the operation accepts; `status` is the answer's HTTP status. */
export class AnswerTooLargeError extends Error {
  constructor(maxBytes, status) {
    super(`Risposta del server troppo grande (oltre ${maxBytes} byte).`);
    this.name = 'AnswerTooLargeError';
    this.maxBytes = maxBytes;
    this.status = status;
  }
}

/**
 * A whole answer, read within its bounds. Mirrors the parts of `Response` that callers use;
 * the body is already in memory, so reading it again is free.
 */
class BoundedAnswer {
  constructor(response, bytes) {
    this.ok = response.ok;
    this.status = response.status;
    this.url = response.url;
    this.redirected = response.redirected;
    this.headers = response.headers;
    /** @type {Uint8Array} */
    this.bytes = bytes;
  }

  /** The media type without parameters, lower case ('' when none). */
  get mediaType() {
    return (this.headers.get('content-type') ?? '').split(';')[0].trim().toLowerCase();
  }

  text() {
    return new TextDecoder().decode(this.bytes);
  }

  /** Throws SyntaxError for a body that is not JSON. */
  json() {
    return JSON.parse(this.text());
  }

  blob() {
    return new Blob([this.bytes], { type: this.headers.get('content-type') ?? '' });
  }
}

async function readAtMost(body, maxBytes, status) {
  if (!body) return new Uint8Array(0);
  const reader = body.getReader();
  const chunks = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    length += value.byteLength;
    if (length > maxBytes) throw new AnswerTooLargeError(maxBytes, status);
    chunks.push(value);
  }
  const bytes = new Uint8Array(length);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes;
}

/**
 * `fetch` that completes with the whole answer within `deadlineMs` and at most `maxBytes` of
 * body, or fails with RequestTimeoutError / AnswerTooLargeError. Other failures (no connection,
 * a refused request) are fetch's own. The other options go to fetch unchanged.
 * @param {string} url
 * @param {RequestInit & { deadlineMs: number, maxBytes: number }} options
 * @returns {Promise<BoundedAnswer>}
 */
export async function fetchBounded(url, { deadlineMs, maxBytes, ...init }) {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, deadlineMs);
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    const declared = Number(response.headers.get('content-length'));
    if (declared > maxBytes) throw new AnswerTooLargeError(maxBytes, response.status);
    return new BoundedAnswer(response, await readAtMost(response.body, maxBytes, response.status));
  } catch (error) {
    if (timedOut) throw new RequestTimeoutError(deadlineMs);
    controller.abort(); // stops the transfer of an answer that was refused
    throw error;
  } finally {
    clearTimeout(timer);
  }
}
