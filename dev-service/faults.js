// Fault switches: make one route misbehave so clients can be tested against
// the failures a real network and service produce.
import { randomBytes } from 'node:crypto';
import { HttpError, sendHtml, sendJson, sendText, sendBytes } from './http.js';
import { compilePattern } from './router.js';
import { MESSAGES } from './messages.js';
import { TSA_FAULT_MODES, answerTimestampQuery } from './tsa.js';

const TARGET = /^(GET|POST|DELETE|PUT|PATCH|OPTIONS) (\/[^\s?#]*)$/;
// A calendar answer cut short: the start of a timestamp and nothing after it.
const SHORT_BODY_LENGTH = 9;
// Far beyond any answer the app accepts; sent in pieces without a declared length, so only a
// client that bounds what it reads stops it early.
const OVERSIZED_BODY_LENGTH = 256 * 1024 * 1024;
const OVERSIZED_PIECE = Buffer.alloc(64 * 1024, 0x20);

function sendOversized(res) {
  res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
  let sent = 0;
  const writeMore = () => {
    while (sent < OVERSIZED_BODY_LENGTH && !res.destroyed) {
      sent += OVERSIZED_PIECE.length;
      if (!res.write(OVERSIZED_PIECE)) {
        res.once('drain', writeMore);
        return;
      }
    }
    if (!res.destroyed) res.end();
  };
  writeMore();
}
// Where the redirect fault points: a path the request log shows if a client follows it.
export const REDIRECT_TARGET = '/__redirected';

const MODES = {
  '500': (ctx) => sendJson(ctx.res, 500, { status: 'error' }),
  '500-message': (ctx) => sendJson(ctx.res, 500, { status: 'error', message: MESSAGES.simulatedError }),
  html: (ctx) => sendHtml(ctx.res, 200, 'Errore del server', 'Pagina HTML restituita al posto della risposta attesa.'),
  'not-json': (ctx) => sendText(ctx.res, 200, 'questa risposta non è JSON'),
  close: (ctx) => ctx.req.socket.destroy(),
  hang: () => {},
  redirect: (ctx) => sendBytes(ctx.res, 307, 'text/plain; charset=utf-8', Buffer.from('Spostato.'), { Location: REDIRECT_TARGET }),
  short: (ctx) => sendBytes(ctx.res, 200, 'application/octet-stream',
    Buffer.concat([Buffer.from([0xf0, 0x10]), randomBytes(SHORT_BODY_LENGTH - 2)])),
  oversized: (ctx) => sendOversized(ctx.res),
  json: (ctx, fault) => sendJson(ctx.res, 200, fault.json),
  error: (ctx, fault) => sendJson(ctx.res, fault.status, { status: 'error', message: fault.message }),
  // The time-stamping authority's own defects, for "POST /tsa".
  ...Object.fromEntries(TSA_FAULT_MODES.map((mode) => [mode, (ctx) => answerTimestampQuery(ctx, mode)])),
};

// "hold" answers nothing itself: the request waits until it is released, then its route answers it.
const HOLD = 'hold';
const MODE_NAMES = [...Object.keys(MODES), HOLD];

// The fields a mode takes besides target and times; a field given to another mode is refused.
const MODE_FIELDS = { json: ['json'], error: ['status', 'message'] };

function checkModeFields(body) {
  const allowed = MODE_FIELDS[body.mode] ?? [];
  for (const [mode, fields] of Object.entries(MODE_FIELDS)) {
    for (const field of fields) {
      if (Object.hasOwn(body, field) !== allowed.includes(field)) {
        throw new HttpError(400, `${field} va dato con il mode "${mode}", e solo con quello.`);
      }
    }
  }
  if (body.mode === 'error') {
    if (!(Number.isInteger(body.status) && body.status >= 400 && body.status <= 599)) {
      throw new HttpError(400, 'status deve essere un codice HTTP di errore (400-599).');
    }
    if (typeof body.message !== 'string' || body.message === '') throw new HttpError(400, 'message deve essere un testo non vuoto.');
  }
}

function parseFault(body) {
  const target = TARGET.exec(typeof body?.target === 'string' ? body.target : '');
  if (!target) throw new HttpError(400, 'target deve essere "<METODO> <percorso>", per esempio "POST /api/v1/login".');
  if (!MODE_NAMES.includes(body.mode)) throw new HttpError(400, `mode deve essere uno di: ${MODE_NAMES.join(', ')}.`);
  const times = body.times ?? null;
  if (times !== null && !(Number.isInteger(times) && times > 0)) throw new HttpError(400, 'times deve essere un intero positivo.');
  checkModeFields(body);
  return {
    target: body.target,
    method: target[1],
    match: compilePattern(target[2]),
    mode: body.mode,
    times,
    json: body.json,
    status: body.status,
    message: body.message,
  };
}

export function createFaults() {
  let faults = [];
  // Requests waiting on a "hold" fault: the target that holds each, and what lets it go on.
  let held = [];
  const releaseWhere = (isReleased) => {
    const released = held.filter(isReleased);
    held = held.filter((request) => !isReleased(request));
    for (const request of released) request.goOn();
    return released.length;
  };
  return {
    set(body) {
      const fault = parseFault(body);
      faults = faults.filter((f) => f.target !== fault.target).concat(fault);
      return { target: fault.target, mode: fault.mode, times: fault.times };
    },
    // Held requests go on to their routes: nothing waits on a fault that is gone.
    clear() {
      faults = [];
      releaseWhere(() => true);
    },
    // The fault that applies to this request, if any; a counted fault wears off.
    take(method, path) {
      const fault = faults.find((f) => f.method === method && f.match(path));
      if (!fault) return null;
      if (fault.times !== null && --fault.times === 0) faults = faults.filter((f) => f !== fault);
      return fault;
    },
    /** Lets every request held by this target go on to its route; answers how many did. */
    release(target) {
      return releaseWhere((request) => request.target === target);
    },
    /**
     * Answers the request as the fault says, and resolves true (or rejects with what kept it from
     * answering); or, for a "hold" fault, resolves false once the request is released, for its
     * route to answer.
     */
    async apply(fault, ctx) {
      if (fault.mode !== HOLD) {
        await MODES[fault.mode](ctx, fault);
        return true;
      }
      return new Promise((resolve) => {
        held.push({ target: fault.target, goOn: () => resolve(false) });
      });
    },
  };
}
