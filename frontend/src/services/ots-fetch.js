// The one place where calendars and the block source are reached: every request has a
// deadline and a bound on the answer's size, and a redirect is a failure, so no outside
// server can hold a run or the page.

export class RemoteFailure extends Error {}

async function readBounded(response, maxBytes) {
  const declared = Number(response.headers.get('Content-Length'));
  if (declared > maxBytes) throw new RemoteFailure(`Risposta oltre ${maxBytes} byte.`);
  if (!response.body) return new Uint8Array(0);
  const reader = response.body.getReader();
  const chunks = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > maxBytes) {
      reader.cancel();
      throw new RemoteFailure(`Risposta oltre ${maxBytes} byte.`);
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

/**
 * Answers {status, type, bytes} of a request that ended within `deadlineMs`;
 * a timeout, a dropped connection, a redirect or an oversized answer throw RemoteFailure.
 */
export async function fetchBounded(url, { method = 'GET', body, deadlineMs, maxBytes }) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), deadlineMs);
  try {
    const response = await fetch(url, {
      method, body, credentials: 'omit', redirect: 'error', signal: controller.signal,
    });
    const bytes = await readBounded(response, maxBytes);
    return { status: response.status, type: response.headers.get('Content-Type') ?? '', bytes };
  } catch (error) {
    if (error instanceof RemoteFailure) throw error;
    throw new RemoteFailure(controller.signal.aborted ? `Nessuna risposta entro ${deadlineMs / 1000} s.` : error.message);
  } finally {
    clearTimeout(timer);
  }
}
