// Storage of accounts, sessions, notarization records and credit orders.
// Records keep a document's fingerprint, name and state, never its content.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { homedir } from 'node:os';
import Database from 'better-sqlite3';

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  nome TEXT NOT NULL,
  password_salt BLOB NOT NULL,
  password_hash BLOB NOT NULL,
  credits INTEGER NOT NULL CHECK (credits >= 0),
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  token_digest TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  filename TEXT NOT NULL,
  hash TEXT NOT NULL,
  method TEXT NOT NULL,
  client_code TEXT NOT NULL,
  uploaded_at TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'anchored')),
  stamp_ops BLOB NOT NULL,
  calendar_uri TEXT NOT NULL,
  block_height INTEGER
);
CREATE INDEX IF NOT EXISTS files_by_hash ON files(hash);
-- What the calendars gave out: each commitment waits for a simulated block, then
-- keeps its path (serialized operations) to that block's Merkle root.
CREATE TABLE IF NOT EXISTS blocks (
  height INTEGER PRIMARY KEY,
  hash TEXT NOT NULL UNIQUE,
  header BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS commitments (
  calendar TEXT NOT NULL,
  commitment BLOB NOT NULL,
  file_id INTEGER REFERENCES files(id) ON DELETE SET NULL,
  block_height INTEGER REFERENCES blocks(height),
  path BLOB,
  PRIMARY KEY (calendar, commitment)
);
CREATE INDEX IF NOT EXISTS commitments_by_file ON commitments(file_id);
CREATE TABLE IF NOT EXISTS orders (
  id INTEGER PRIMARY KEY,
  user_id INTEGER REFERENCES users(id) ON DELETE CASCADE,
  package_id INTEGER NOT NULL,
  credits_amount INTEGER NOT NULL,
  amount_fiat REAL NOT NULL,
  amount_sats INTEGER NOT NULL,
  bolt11 TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('pending', 'paid', 'expired', 'failed')),
  created_at TEXT NOT NULL
);
`;

export function defaultDatabasePath(env = process.env) {
  const dataHome = env.XDG_DATA_HOME || join(homedir(), '.local', 'share');
  return join(dataHome, 'quorvane-dev-service', 'dev.sqlite');
}

export function openDatabase(path) {
  if (path !== ':memory:') mkdirSync(dirname(path), { recursive: true });
  const db = new Database(path);
  db.pragma('foreign_keys = ON');
  if (path !== ':memory:') db.pragma('journal_mode = WAL');
  db.exec(SCHEMA);
  return db;
}

export function clearDatabase(db) {
  db.exec('BEGIN; DELETE FROM sessions; DELETE FROM commitments; DELETE FROM blocks; DELETE FROM files; DELETE FROM orders; DELETE FROM users; COMMIT;');
}
