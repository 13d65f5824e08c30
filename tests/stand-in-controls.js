// The one client of the stand-in's development controls (/__dev/), for every suite: fault
// switches, held requests, records, anchoring, order states, the TSA's credentials, reset and the
// request log; and the account every suite makes. Every control that fails throws, and the
// request log is read only through readRequestLog, which refuses an answer of another shape: a
// check that the page "sent nothing" must not pass because the log was not read.

const LOG_ENTRY_FIELDS = {
  at: 'string', method: 'string', path: 'string', query: 'object', headers: 'object',
};

/** The entries of a /__dev/requests answer; throws on anything but a list of log entries. */
export function readRequestLog(answer) {
  if (answer?.status !== 'success' || !Array.isArray(answer.requests)) {
    throw new Error(`the request log answered ${JSON.stringify(answer)?.slice(0, 200)}`);
  }
  for (const entry of answer.requests) {
    for (const [field, type] of Object.entries(LOG_ENTRY_FIELDS)) {
      if (typeof entry?.[field] !== type || entry[field] === null) {
        throw new Error(`a request log entry has no ${type} "${field}": ${JSON.stringify(entry)}`);
      }
    }
  }
  return answer.requests;
}

/**
 * Whether a log entry answers a target "METHOD /path": the path exactly, or, when the target ends
 * in "*", every path that starts with what comes before it ("GET /api/v1/file/*").
 */
function matchesTarget(entry, target) {
  const [method, path] = target.split(' ');
  if (entry.method !== method) return false;
  return path.endsWith('*') ? entry.path.startsWith(path.slice(0, -1)) : entry.path === path;
}

/** The controls of the stand-in at serviceUrl (its root address, without /api/v1). */
export function standInControls(serviceUrl) {
  const call = async (method, route, body) => {
    const response = await fetch(`${serviceUrl}/__dev/${route}`, {
      method,
      headers: body ? { 'Content-Type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const answer = await response.json().catch(() => null);
    if (!response.ok) throw new Error(`${method} /__dev/${route} answered ${response.status}: ${answer?.message}`);
    return answer;
  };
  const requests = async ({ since } = {}) => {
    const entries = readRequestLog(await call('GET', 'requests'));
    return since ? entries.filter((entry) => entry.at >= since) : entries;
  };
  return {
    /** The route misbehaves in this mode (see dev-service/README.md), `times` requests or until cleared. */
    fault: (target, mode, times) => call('POST', 'fault', { target, mode, ...(times ? { times } : {}) }),
    /** The route answers 200 with this JSON value instead of its own. */
    answerWith: (target, json) => call('POST', 'fault', { target, mode: 'json', json }),
    /** The route answers an error envelope with this HTTP status and message. */
    failWith: (target, status, message, times) => call('POST', 'fault', {
      target, mode: 'error', status, message, ...(times ? { times } : {}),
    }),
    /**
     * The route's requests (the next `times`, or all until cleared) wait until release(target),
     * then the route answers them.
     */
    hold: (target, times) => call('POST', 'fault', { target, mode: 'hold', ...(times ? { times } : {}) }),
    /** Lets the requests held by the target go on; answers how many did. */
    release: async (target) => (await call('POST', 'fault/release', { target })).data.released,
    /** Removes every fault switch; held requests go on to their routes. */
    clearFaults: () => call('DELETE', 'fault'),
    /**
     * Stores records ({filename, hash, status}) in the account of that e-mail, each newer than the
     * one before, without taking credits; answers their ids in the same order.
     */
    addRecords: async (email, records) => (await call('POST', 'records', { email, records })).data.ids,
    anchor: async (id, body) => (await call('POST', `files/${encodeURIComponent(id)}/anchor`, body)).data,
    anchorCalendars: async (body) => (await call('POST', 'calendars/anchor', body)).data,
    /** The time-stamping authority asks for its demo account's Basic credentials (true), or for none. */
    requireTsaCredentials: (required) => call('POST', 'tsa/credentials', { required }),
    setOrderStatus: async (id, status) => (await call('POST', `orders/${encodeURIComponent(id)}/status`, { status })).data,
    reset: () => call('POST', 'reset'),
    /** Every logged request, or those since an ISO time (see now()). */
    requests,
    /** The logged requests to one target (see matchesTarget), optionally since an ISO time. */
    requestsTo: async (target, options) => (await requests(options)).filter((entry) => matchesTarget(entry, target)),
  };
}

/**
 * Waits until the stand-in has seen the requests the page started so far: the page sends one
 * more of its own (to a path no route answers, so no check counts it) and waits for the answer,
 * which the stand-in gives after logging it. A test that asserts the page sent nothing more
 * reads the log after this.
 */
export async function pageRequestsSettled(page, serviceUrl) {
  const status = await page.evaluate((url) => fetch(url).then((answer) => answer.status), `${serviceUrl}/__settled`);
  if (status !== 404) throw new Error(`the stand-in answered ${status} to the page's settling request`);
}

/**
 * Gives the account of the token at least `credits` more credits, bought as the stand-in's
 * largest package and marked paid, as a practice stocks up before a large batch.
 */
export async function buyCredits(serviceUrl, token, credits) {
  const controls = standInControls(serviceUrl);
  for (let bought = 0; bought < credits;) {
    const response = await fetch(`${serviceUrl}/api/v1/create-order`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ package_id: STUDIO_PACKAGE }),
    });
    const order = (await response.json()).data;
    if (!response.ok || !order) throw new Error(`the order for credits failed: ${response.status}`);
    await controls.setOrderStatus(order.order_id, 'paid');
    bought += order.credits_amount;
  }
}
const STUDIO_PACKAGE = 4;

/** Registers an account through the stand-in's own route; answers the new session token. */
export async function registerAccount(serviceUrl, { email = 'studio@example.it', password = 'segreta-123', nome = '' } = {}) {
  const response = await fetch(`${serviceUrl}/api/v1/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password, nome }),
  });
  const body = await response.json();
  if (response.status !== 201 || typeof body.auth_token !== 'string') {
    throw new Error(`registration of ${email} failed: ${response.status} ${JSON.stringify(body)}`);
  }
  return body.auth_token;
}

/**
 * A mark in the request log's time, for requests({ since }). The log keeps milliseconds: a request
 * answered just before the mark may carry the mark's own millisecond, so the mark is taken in the
 * next one.
 */
export function now() {
  const called = Date.now();
  while (Date.now() === called) { /* the next millisecond is at most one away */ }
  return new Date().toISOString();
}
