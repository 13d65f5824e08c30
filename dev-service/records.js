// Notarization records: one per registered document, with the service's own
// calendar stamp of its fingerprint.
import { bitcoinAttestation, calendarOps, detachedProof, pendingAttestation } from './ots.js';
import { calendarUri, rememberCommitment } from './calendar.js';
import { mintBlock } from './chain.js';
import { HttpError, utcNow } from './http.js';
import { MESSAGES } from './messages.js';

export const METHODS = { OTS: 'OTS', OP_RETURN: 'OP_RETURN' };
const SERVICE_CALENDAR = 'a';
// Simulated heights: a plausible block number, distinct for every record.
const SIMULATED_HEIGHT_BASE = 880000;

export const HASH_PATTERN = /^[0-9a-fA-F]{64}$/;
// eslint-disable-next-line no-control-regex -- control characters are exactly what it looks for
const CONTROL_CHARACTER = /[\u0000-\u001f\u007f]/;

export function checkFilename(filename) {
  if (typeof filename !== 'string' || filename.trim() === '' || filename.length > 255 || CONTROL_CHARACTER.test(filename)) {
    throw new HttpError(400, MESSAGES.filenameInvalid);
  }
  return filename;
}

export function checkMethod(method) {
  if (method === METHODS.OP_RETURN) throw new HttpError(403, MESSAGES.opReturnDisabled);
  if (method !== METHODS.OTS) throw new HttpError(400, MESSAGES.methodInvalid);
  return method;
}

// Stores the record with the service's calendar stamp of its fingerprint; answers its id.
function insertRecord(ctx, userId, { hash, filename, method, clientCode }) {
  const { db, service } = ctx;
  const { ops, commitment } = calendarOps(Buffer.from(hash, 'hex'), service.calendarSecret);
  const { lastInsertRowid } = db.prepare(`INSERT INTO files
    (user_id, filename, hash, method, client_code, uploaded_at, status, stamp_ops, calendar_uri)
    VALUES (?, ?, ?, ?, ?, ?, 'pending', ?, ?)`)
    .run(userId, filename, hash.toLowerCase(), method, clientCode, utcNow(), ops, calendarUri(service.url, SERVICE_CALENDAR));
  const id = Number(lastInsertRowid);
  rememberCommitment(db, SERVICE_CALENDAR, commitment, id);
  return id;
}

// One credit per notarization, taken in the same transaction that stores the record.
export function registerDocument(ctx, userId, fields) {
  const { db } = ctx;
  return db.transaction(() => {
    const { credits } = db.prepare('SELECT credits FROM users WHERE id = ?').get(userId);
    if (credits < 1) throw new HttpError(402, MESSAGES.creditsExhausted);
    db.prepare('UPDATE users SET credits = credits - 1 WHERE id = ?').run(userId);
    const id = insertRecord(ctx, userId, fields);
    return { record: getRecord(db, id), creditsLeft: credits - 1 };
  })();
}

/**
 * Stores records ({filename, hash, status}) in the account as given, each newer than the one
 * before, without taking credits; answers their ids. The anchored ones go into one new simulated
 * block at blockHeight.
 */
export function addRecords(ctx, userId, records, blockHeight) {
  return ctx.db.transaction(() => {
    const ids = records.map(({ filename, hash }) => insertRecord(ctx, userId, {
      hash, filename, method: METHODS.OTS, clientCode: '',
    }));
    const anchored = ids.filter((id, i) => records[i].status === 'anchored');
    if (anchored.length > 0) mintBlock(ctx.db, blockHeight, anchored.map((id) => commitmentOf(ctx.db, { id })));
    return ids;
  })();
}

export function getRecord(db, id) {
  return db.prepare('SELECT * FROM files WHERE id = ?').get(id) || null;
}

export function recordView(record) {
  return {
    id: record.id,
    filename: record.filename,
    hash: record.hash,
    uploaded_at: record.uploaded_at,
    status: record.status,
    method: record.method,
    client_code: record.client_code,
  };
}

function commitmentOf(db, record) {
  const row = db.prepare('SELECT * FROM commitments WHERE file_id = ?').get(record.id);
  if (!row) throw new HttpError(409, 'Record senza impegno di calendario: dati di una versione precedente (POST /__dev/reset).');
  return row;
}

/** The record's detached proof: pending at the service's calendar, or the path to its block once anchored. */
export function proofOf(db, record) {
  const tail = record.status === 'anchored'
    ? Buffer.concat([commitmentOf(db, record).path, bitcoinAttestation(record.block_height)])
    : pendingAttestation(record.calendar_uri);
  return detachedProof(Buffer.from(record.hash, 'hex'), Buffer.concat([record.stamp_ops, tail]));
}

/** Puts a pending record's commitment alone into a new simulated block; an anchored record stays as it is. */
export function anchorRecord(db, id, blockHeight) {
  db.transaction(() => {
    const record = getRecord(db, id);
    if (record.status === 'pending') mintBlock(db, blockHeight ?? SIMULATED_HEIGHT_BASE + id, [commitmentOf(db, record)]);
  })();
  return getRecord(db, id);
}
