// Development controls under /__dev/: fault switches, anchoring, order
// settlement, reset and the request log. Loopback peers only.
import { pendingCommitments } from './calendar.js';
import { blockView, highestBlockHeight, mintBlock } from './chain.js';
import { clearDatabase } from './db.js';
import { HttpError, parseId, requireJsonObject, sendSuccess } from './http.js';
import { MESSAGES } from './messages.js';
import { ORDER_STATES, orderView, settleOrder } from './orders.js';
import { anchorRecord, getRecord, recordView } from './records.js';

function setFault(ctx) {
  sendSuccess(ctx.res, { fault: ctx.state.faults.set(requireJsonObject(ctx)) });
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
    const height = asked ?? Math.max(CALENDAR_CHAIN_START, (highestBlockHeight(ctx.db) ?? 0) + 1);
    return mintBlock(ctx.db, height, pending);
  })();
  sendSuccess(ctx.res, { data: blockView(block) });
}

function setOrderStatus(ctx) {
  const id = parseId(ctx.params.id, MESSAGES.orderNotFound);
  const { status } = requireJsonObject(ctx);
  if (!ORDER_STATES.includes(status)) throw new HttpError(400, `status deve essere uno di: ${ORDER_STATES.join(', ')}.`);
  const { order, creditsAdded } = settleOrder(ctx.db, id, status);
  sendSuccess(ctx.res, { data: { ...orderView(order), credits_added: creditsAdded } });
}

function reset(ctx) {
  clearDatabase(ctx.db);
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
  { method: 'POST', pattern: '/__dev/files/:id/anchor', handler: anchorFile, errors: 'envelope' },
  { method: 'POST', pattern: '/__dev/calendars/anchor', handler: anchorCalendars, errors: 'envelope' },
  { method: 'POST', pattern: '/__dev/orders/:id/status', handler: setOrderStatus, errors: 'envelope' },
  { method: 'POST', pattern: '/__dev/reset', handler: reset, errors: 'envelope' },
  { method: 'GET', pattern: '/__dev/requests', handler: listRequests, errors: 'envelope' },
];
