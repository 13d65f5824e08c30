// Accounts and bearer sessions. Passwords are kept as salted scrypt hashes and
// sessions by the SHA-256 of their token, so the database holds no secret in clear.
import { createHash, randomBytes, scrypt, timingSafeEqual } from 'node:crypto';
import { promisify } from 'node:util';
import { HttpError } from './http.js';
import { MESSAGES } from './messages.js';

const scryptAsync = promisify(scrypt);
const KEY_LENGTH = 32;
// Accounts here are throw-away test accounts and every client test signs up:
// a quarter of Node's default cost keeps those suites fast.
const SCRYPT_OPTIONS = { N: 4096, r: 8, p: 1 };

export async function hashPassword(password) {
  const salt = randomBytes(16);
  return { salt, hash: await scryptAsync(password, salt, KEY_LENGTH, SCRYPT_OPTIONS) };
}

export async function passwordMatches(password, salt, hash) {
  const candidate = await scryptAsync(password, salt, KEY_LENGTH, SCRYPT_OPTIONS);
  return timingSafeEqual(candidate, hash);
}

const tokenDigest = (token) => createHash('sha256').update(token).digest('hex');

export function openSession(db, userId, now) {
  const token = randomBytes(32).toString('hex');
  db.prepare('INSERT INTO sessions (token_digest, user_id, created_at) VALUES (?, ?, ?)').run(tokenDigest(token), userId, now);
  return token;
}

export function bearerToken(req) {
  const match = /^Bearer (\S+)$/.exec(req.headers.authorization || '');
  return match ? match[1] : null;
}

// The signed-in user of a request, or null when it carries no valid token.
export function sessionUser(db, req) {
  const token = bearerToken(req);
  if (!token) return null;
  return db.prepare('SELECT users.* FROM sessions JOIN users ON users.id = sessions.user_id WHERE sessions.token_digest = ?')
    .get(tokenDigest(token)) || null;
}

export function requireUser(db, req) {
  if (!req.headers.authorization) throw new HttpError(401, MESSAGES.authMissing);
  const user = sessionUser(db, req);
  if (!user) throw new HttpError(401, MESSAGES.authInvalid);
  return user;
}
