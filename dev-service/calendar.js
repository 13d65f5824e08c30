// OpenTimestamps calendar stand-ins. Each of the four answers POST /digest the
// way public calendars do: the timestamp of the submitted message, ending in
// a pending attestation that names the calendar itself. Each remembers the
// commitments it gave out; once one is in a simulated block, GET /timestamp/
// answers the rest of the way to that block's header.
import { bitcoinAttestation, calendarOps, pendingAttestation } from './ots.js';
import { HttpError, sendBytes, sendText } from './http.js';

export const CALENDAR_NAMES = ['a', 'b', 'c', 'd'];
export const CALENDAR_MAX_MESSAGE = 64;
export const PENDING_TEXT = 'Pending confirmation in Bitcoin blockchain';
const COMMITMENT_PATTERN = /^(?:[0-9a-f]{2}){1,4096}$/;

export function calendarUri(serviceUrl, name) {
  return `${serviceUrl}/calendar/${name}`;
}

/** Keeps a commitment the calendar gave out, with the record (fileId) it stamps, if any. */
export function rememberCommitment(db, name, commitment, fileId = null) {
  db.prepare('INSERT INTO commitments (calendar, commitment, file_id) VALUES (?, ?, ?)').run(name, commitment, fileId);
}

function knownCalendar(name) {
  if (!CALENDAR_NAMES.includes(name)) throw new HttpError(404, 'Calendario sconosciuto.');
  return name;
}

function submitDigest(ctx) {
  const name = knownCalendar(ctx.params.name);
  if (ctx.body.length === 0 || ctx.body.length > CALENDAR_MAX_MESSAGE) {
    throw new HttpError(400, `Il messaggio deve essere lungo da 1 a ${CALENDAR_MAX_MESSAGE} byte.`);
  }
  const { ops, commitment } = calendarOps(ctx.body, ctx.service.calendarSecret);
  rememberCommitment(ctx.db, name, commitment);
  sendBytes(ctx.res, 200, 'application/octet-stream', Buffer.concat([ops, pendingAttestation(calendarUri(ctx.service.url, name))]));
}

function completedTimestamp(ctx) {
  const name = knownCalendar(ctx.params.name);
  const hex = ctx.params.commitment;
  const row = COMMITMENT_PATTERN.test(hex)
    ? ctx.db.prepare('SELECT * FROM commitments WHERE calendar = ? AND commitment = ?').get(name, Buffer.from(hex, 'hex'))
    : null;
  if (!row) throw new HttpError(404, 'Commitment not found');
  if (row.block_height === null) {
    sendText(ctx.res, 404, PENDING_TEXT);
    return;
  }
  sendBytes(ctx.res, 200, 'application/octet-stream', Buffer.concat([row.path, bitcoinAttestation(row.block_height)]));
}

export function pendingCommitments(db) {
  return db.prepare('SELECT * FROM commitments WHERE block_height IS NULL ORDER BY rowid').all();
}

export const calendarRoutes = [
  { method: 'POST', pattern: '/calendar/:name/digest', handler: submitDigest, errors: 'text' },
  { method: 'GET', pattern: '/calendar/:name/timestamp/:commitment', handler: completedTimestamp, errors: 'text' },
];
