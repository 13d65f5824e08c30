// Notarization routes below /api/v1, the legacy proof route below the root
// address and the sign-in page that legacy route redirects to.
import { hashPassword, openSession, passwordMatches, requireUser, sessionUser } from './auth.js';
import {
  HttpError, attachmentHeader, parseId, requireJsonObject, sendBytes, sendHtml, sendJson, sendSuccess, utcNow,
} from './http.js';
import { MESSAGES } from './messages.js';
import { certificatePdf } from './pdf.js';
import {
  HASH_PATTERN, checkFilename, checkMethod, getRecord, proofOf, recordView, registerDocument,
} from './records.js';

const NEW_ACCOUNT_CREDITS = 3;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const MIN_PASSWORD_LENGTH = 6;
const MAX_CLIENT_CODE_LENGTH = 100;
// A real hash to compare against when the e-mail is unknown, so a failed
// sign-in takes as long whether or not the account exists.
const DECOY = hashPassword('decoy-password');

function status(ctx) {
  sendJson(ctx.res, 200, { status: 'online', message: 'Servizio di sviluppo locale attivo' });
}

function credentialsFrom(body) {
  const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
  if (!EMAIL_PATTERN.test(email) || email.length > 254) throw new HttpError(400, MESSAGES.emailInvalid);
  if (typeof body.password !== 'string' || body.password === '') throw new HttpError(400, MESSAGES.passwordShort);
  return { email, password: body.password };
}

function sessionAnswer(ctx, user, status, message) {
  const token = openSession(ctx.db, user.id, utcNow());
  sendSuccess(ctx.res, { message, auth_token: token, user: { email: user.email, nome: user.nome }, credits: user.credits }, status);
}

async function register(ctx) {
  const body = requireJsonObject(ctx);
  const { email, password } = credentialsFrom(body);
  if (password.length < MIN_PASSWORD_LENGTH) throw new HttpError(400, MESSAGES.passwordShort);
  const nome = body.nome ?? '';
  if (typeof nome !== 'string' || nome.length > 200) throw new HttpError(400, MESSAGES.nameInvalid);
  const { salt, hash } = await hashPassword(password);
  const insert = ctx.db.prepare(`INSERT INTO users (email, nome, password_salt, password_hash, credits, created_at)
    VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (email) DO NOTHING`)
    .run(email, nome.trim(), salt, hash, NEW_ACCOUNT_CREDITS, utcNow());
  if (insert.changes === 0) throw new HttpError(409, MESSAGES.emailTaken);
  const user = ctx.db.prepare('SELECT * FROM users WHERE id = ?').get(insert.lastInsertRowid);
  sessionAnswer(ctx, user, 201, 'Registrazione completata');
}

async function login(ctx) {
  const { email, password } = credentialsFrom(requireJsonObject(ctx));
  const user = ctx.db.prepare('SELECT * FROM users WHERE email = ?').get(email);
  const stored = user ? { salt: user.password_salt, hash: user.password_hash } : await DECOY;
  const matches = await passwordMatches(password, stored.salt, stored.hash);
  if (!user || !matches) throw new HttpError(401, MESSAGES.loginFailed);
  sessionAnswer(ctx, user, 200, 'Accesso effettuato');
}

function userCredits(ctx) {
  const user = requireUser(ctx.db, ctx.req);
  sendSuccess(ctx.res, { credits: user.credits });
}

function notarizedAnswer(ctx, { record, creditsLeft }) {
  sendSuccess(ctx.res, {
    message: 'Documento registrato: prova OpenTimestamps in attesa di ancoraggio',
    data: { file_id: record.id, ...recordView(record), credits_remaining: creditsLeft },
  });
}

function checkHash(hash) {
  if (typeof hash !== 'string' || !HASH_PATTERN.test(hash)) throw new HttpError(400, MESSAGES.hashInvalid);
  return hash.toLowerCase();
}

function notarizeHash(ctx) {
  const user = requireUser(ctx.db, ctx.req);
  const body = requireJsonObject(ctx);
  const hash = checkHash(body.hash);
  const filename = checkFilename(body.filename);
  const method = checkMethod(body.method);
  const clientCode = body.client_code ?? '';
  if (typeof clientCode !== 'string' || clientCode.length > MAX_CLIENT_CODE_LENGTH) throw new HttpError(400, MESSAGES.clientCodeInvalid);
  if (body.notarize !== true) throw new HttpError(400, MESSAGES.notarizeFlag);
  notarizedAnswer(ctx, registerDocument(ctx, user.id, { hash, filename, method, clientCode: clientCode.trim() }));
}

function listFiles(ctx) {
  const user = requireUser(ctx.db, ctx.req);
  const records = ctx.db.prepare('SELECT * FROM files WHERE user_id = ? ORDER BY id DESC').all(user.id);
  sendSuccess(ctx.res, { data: records.map(recordView) });
}

function ownedRecord(ctx, user) {
  const record = getRecord(ctx.db, parseId(ctx.params.id, MESSAGES.recordNotFound));
  if (!record || record.user_id !== user.id) throw new HttpError(404, MESSAGES.recordNotFound);
  return record;
}

function deleteFile(ctx) {
  const user = requireUser(ctx.db, ctx.req);
  const record = ownedRecord(ctx, user);
  ctx.db.prepare('DELETE FROM files WHERE id = ?').run(record.id);
  sendSuccess(ctx.res, { message: MESSAGES.recordDeleted });
}

function sendProof(ctx, record) {
  sendBytes(ctx.res, 200, 'application/octet-stream', proofOf(ctx.db, record), {
    'Content-Disposition': attachmentHeader(`${record.filename}.ots`),
  });
}

function downloadProof(ctx) {
  sendProof(ctx, ownedRecord(ctx, requireUser(ctx.db, ctx.req)));
}

async function downloadCertificate(ctx) {
  const record = ownedRecord(ctx, requireUser(ctx.db, ctx.req));
  if (record.status !== 'anchored') throw new HttpError(409, MESSAGES.certificatePending);
  sendBytes(ctx.res, 200, 'application/pdf', await certificatePdf(record), {
    'Content-Disposition': attachmentHeader(`${record.filename}_Certificato.pdf`),
  });
}

function verifyHash(ctx) {
  const hash = checkHash(requireJsonObject(ctx).hash);
  const found = ctx.db.prepare(`SELECT MIN(uploaded_at) AS uploaded_at, MAX(status = 'anchored') AS anchored, COUNT(*) AS count
    FROM files WHERE hash = ?`).get(hash);
  sendSuccess(ctx.res, {
    data: { found: found.count > 0, uploaded_at: found.uploaded_at, anchored: found.anchored === 1 },
  });
}

// The legacy route behaves like the old web application: without a valid
// session it sends the browser to the sign-in page instead of an error.
function legacyDownloadProof(ctx) {
  const user = sessionUser(ctx.db, ctx.req);
  if (!user) {
    ctx.res.writeHead(302, { Location: `/login?next=${encodeURIComponent(ctx.path)}`, 'Content-Length': 0 });
    ctx.res.end();
    return;
  }
  const record = getRecord(ctx.db, parseId(ctx.params.id, MESSAGES.recordNotFound));
  if (!record || record.user_id !== user.id) throw new HttpError(404, MESSAGES.recordNotFound);
  sendProof(ctx, record);
}

function legacyLoginPage(ctx) {
  sendHtml(ctx.res, 200, 'Accesso richiesto', 'Effettua l\'accesso per scaricare la prova.');
}

export const notaryRoutes = [
  { method: 'GET', pattern: '/api/v1/status', handler: status, errors: 'envelope' },
  { method: 'POST', pattern: '/api/v1/register', handler: register, errors: 'envelope' },
  { method: 'POST', pattern: '/api/v1/login', handler: login, errors: 'envelope' },
  { method: 'GET', pattern: '/api/v1/user/credits', handler: userCredits, errors: 'envelope' },
  { method: 'POST', pattern: '/api/v1/notarize-hash', handler: notarizeHash, errors: 'envelope' },
  { method: 'GET', pattern: '/api/v1/files', handler: listFiles, errors: 'envelope' },
  { method: 'DELETE', pattern: '/api/v1/file/:id', handler: deleteFile, errors: 'envelope' },
  { method: 'GET', pattern: '/api/v1/file/:id/ots', handler: downloadProof, errors: 'envelope' },
  { method: 'GET', pattern: '/api/v1/file/:id/certificate', handler: downloadCertificate, errors: 'envelope' },
  { method: 'POST', pattern: '/api/v1/verify-hash', handler: verifyHash, errors: 'envelope' },
  { method: 'GET', pattern: '/download_ots/:id', handler: legacyDownloadProof, errors: 'html' },
  { method: 'GET', pattern: '/login', handler: legacyLoginPage, errors: 'html' },
];
