// Development controls under /__dev/: fault switches, anchoring, order
// settlement, the TSA's credentials, reset and the request log. Local programs only: loopback peers, no page.
import { pendingCommitments } from './calendar.js';
import { blockView, highestBlockHeight, mintBlock } from './chain.js';
import { clearDatabase } from './db.js';
import { HttpError, parseId, requireJsonObject, sendSuccess } from './http.js';
import { MESSAGES } from './messages.js';
import { ORDER_STATES, orderView, settleOrder } from './orders.js';
import {
  HASH_PATTERN, addRecords, anchorRecord, checkFilename, getRecord, recordView,
} from './records.js';

function setFault(ctx) {
  sendSuccess(ctx.res, { fault: ctx.state.faults.set(requireJsonObject(ctx)) });
}

function releaseHeld(ctx) {
  const { target } = requireJsonObject(ctx);
  sendSuccess(ctx.res, { data: { released: ctx.state.faults.release(target) } });
}

function clearFaults(ctx) {
  ctx.state.faults.clear();
  sendSuccess(ctx.res);
}

function optionalBody(ctx) {
  return ctx.body.length === 0 ? {} : requireJsonObject(ctx);
}

// Heights the calendars' blocks take when none is asked: above those of anchored records.
const CALENDAR_CHAIN_START = 900000;
const nextCalendarHeight = (db) => Math.max(CALENDAR_CHAIN_START, (highestBlockHeight(db) ?? 0) + 1);
// A long register is some ten thousand records of about a hundred bytes each.
const RECORDS_BODY_LIMIT = 16 * 1024 * 1024;
const RECORD_STATES = ['pending', 'anchored'];

function requestedHeight(ctx) {
  const { block_height: blockHeight } = optionalBody(ctx);
  if (blockHeight !== undefined && !(Number.isInteger(blockHeight) && blockHeight >= 0 && blockHeight < 2 ** 31)) {
    throw new HttpError(400, 'block_height deve essere un intero non negativo.');
  }
  return blockHeight;
}

function anchorFile(ctx) {
  const id = parseId(ctx.params.id, MESSAGES.recordNotFound);
  const blockHeight = requestedHeight(ctx);
  if (!getRecord(ctx.db, id)) throw new HttpError(404, MESSAGES.recordNotFound);
  const record = anchorRecord(ctx.db, id, blockHeight);
  sendSuccess(ctx.res, { data: { ...recordView(record), block_height: record.block_height, simulated: true } });
}

function anchorCalendars(ctx) {
  const asked = requestedHeight(ctx);
  const block = ctx.db.transaction(() => {
    const pending = pendingCommitments(ctx.db);
    if (pending.length === 0) throw new HttpError(409, 'Nessun impegno in attesa presso i calendari.');
    const height = asked ?? nextCalendarHeight(ctx.db);
    return mintBlock(ctx.db, height, pending);
  })();
  sendSuccess(ctx.res, { data: blockView(block) });
}

function recordsToAdd(records) {
  if (!Array.isArray(records) || records.length === 0) throw new HttpError(400, 'records deve essere una lista non vuota.');
  return records.map((record) => {
    const filename = checkFilename(record?.filename);
    if (typeof record.hash !== 'string' || !HASH_PATTERN.test(record.hash)) throw new HttpError(400, MESSAGES.hashInvalid);
    if (!RECORD_STATES.includes(record.status)) throw new HttpError(400, `status deve essere uno di: ${RECORD_STATES.join(', ')}.`);
    return { filename, hash: record.hash, status: record.status };
  });
}

function addAccountRecords(ctx) {
  const body = requireJsonObject(ctx);
  const user = ctx.db.prepare('SELECT id FROM users WHERE email = ?').get(String(body.email).trim().toLowerCase());
  if (!user) throw new HttpError(404, 'Account non trovato.');
  const ids = addRecords(ctx, user.id, recordsToAdd(body.records), nextCalendarHeight(ctx.db));
  sendSuccess(ctx.res, { data: { ids } });
}

function setOrderStatus(ctx) {
  const id = parseId(ctx.params.id, MESSAGES.orderNotFound);
  const { status } = requireJsonObject(ctx);
  if (!ORDER_STATES.includes(status)) throw new HttpError(400, `status deve essere uno di: ${ORDER_STATES.join(', ')}.`);
  const { order, creditsAdded } = settleOrder(ctx.db, id, status);
  sendSuccess(ctx.res, { data: { ...orderView(order), credits_added: creditsAdded } });
}

// The time-stamping authority asks for its demo account's credentials, or for none.
function setTsaCredentials(ctx) {
  const { required } = requireJsonObject(ctx);
  if (typeof required !== 'boolean') throw new HttpError(400, 'required deve essere true o false.');
  ctx.state.tsa.credentialsRequired = required;
  sendSuccess(ctx.res, { data: { required } });
}

function reset(ctx) {
  clearDatabase(ctx.db);
  ctx.state.tsa.credentialsRequired = false;
  ctx.state.faults.clear();
  ctx.state.log.clear();
  sendSuccess(ctx.res);
}

function listRequests(ctx) {
  sendSuccess(ctx.res, { requests: ctx.state.log.list() });
}

export const devRoutes = [
  { method: 'POST', pattern: '/__dev/fault', handler: setFault, errors: 'envelope' },
  { method: 'DELETE', pattern: '/__dev/fault', handler: clearFaults, errors: 'envelope' },
  { method: 'POST', pattern: '/__dev/fault/release', handler: releaseHeld, errors: 'envelope' },
  { method: 'POST', pattern: '/__dev/records', handler: addAccountRecords, errors: 'envelope', bodyLimit: RECORDS_BODY_LIMIT },
  { method: 'POST', pattern: '/__dev/files/:id/anchor', handler: anchorFile, errors: 'envelope' },
  { method: 'POST', pattern: '/__dev/calendars/anchor', handler: anchorCalendars, errors: 'envelope' },
  { method: 'POST', pattern: '/__dev/orders/:id/status', handler: setOrderStatus, errors: 'envelope' },
  { method: 'POST', pattern: '/__dev/tsa/credentials', handler: setTsaCredentials, errors: 'envelope' },
  { method: 'POST', pattern: '/__dev/reset', handler: reset, errors: 'envelope' },
  { method: 'GET', pattern: '/__dev/requests', handler: listRequests, errors: 'envelope' },
];
