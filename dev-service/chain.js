// A simulated Bitcoin chain: blocks whose 80-byte headers carry the Merkle root of
// the calendars' commitments, served through an Esplora-compatible block source so
// that proofs can be checked as against a real explorer.
import { randomBytes } from 'node:crypto';
import { HttpError, sendJson, sendText } from './http.js';
import { merkleTree, sha256 } from './ots.js';

export const ESPLORA_PREFIX = '/esplora/api';
const BLOCK_VERSION = 0x20000000;
// A trivial target (about one hash in two meets it) that is still real proof of work: the page
// checks every header's work, and accepts this target only in builds set for the stand-in.
const BLOCK_BITS = 0x207fffff;
const BLOCK_TARGET = BigInt(0x7fffff) << BigInt(8 * (0x20 - 3));
const HASH_PATTERN = /^[0-9a-f]{64}$/;

// Block hashes and explorers' Merkle roots are shown in reverse byte order of the header's.
const reversedHex = (bytes) => Buffer.from(bytes).reverse().toString('hex');

function blockHeader(merkleRoot, time) {
  const header = Buffer.alloc(80);
  header.writeInt32LE(BLOCK_VERSION, 0);
  merkleRoot.copy(header, 36);
  header.writeUInt32LE(time, 68);
  header.writeUInt32LE(BLOCK_BITS, 72);
  // Mined from a random nonce until the hash, read as a little-endian number, meets the target.
  for (let nonce = randomBytes(4).readUInt32LE(0); ; nonce = (nonce + 1) >>> 0) {
    header.writeUInt32LE(nonce, 76);
    if (BigInt(`0x${reversedHex(sha256(sha256(header)))}`) <= BLOCK_TARGET) return header;
  }
}

export function headerFields(header) {
  return {
    hash: reversedHex(sha256(sha256(header))),
    merkleRoot: header.subarray(36, 68),
    time: header.readUInt32LE(68),
  };
}

export function blockView(block) {
  const { hash, merkleRoot, time } = headerFields(block.header);
  return { block_height: block.height, block_hash: hash, merkle_root: reversedHex(merkleRoot), time };
}

/**
 * Puts the commitments (rows of the commitments table) into a new block at the height,
 * records each one's path to the root and anchors the records they belong to.
 */
export function mintBlock(db, height, commitments) {
  if (db.prepare('SELECT 1 FROM blocks WHERE height = ?').get(height)) {
    throw new HttpError(409, `Esiste già un blocco simulato all'altezza ${height}.`);
  }
  const { root, paths } = merkleTree(commitments.map((row) => row.commitment));
  const header = blockHeader(root, Math.floor(Date.now() / 1000));
  db.prepare('INSERT INTO blocks (height, hash, header) VALUES (?, ?, ?)').run(height, headerFields(header).hash, header);
  const place = db.prepare('UPDATE commitments SET block_height = ?, path = ? WHERE calendar = ? AND commitment = ?');
  const anchor = db.prepare(`UPDATE files SET status = 'anchored', block_height = ? WHERE id = ?`);
  commitments.forEach((row, i) => {
    place.run(height, paths[i], row.calendar, row.commitment);
    if (row.file_id !== null) anchor.run(height, row.file_id);
  });
  return { height, header };
}

export function highestBlockHeight(db) {
  return db.prepare('SELECT MAX(height) AS height FROM blocks').get().height;
}

function blockByHash(db, hash) {
  const block = HASH_PATTERN.test(hash) ? db.prepare('SELECT * FROM blocks WHERE hash = ?').get(hash) : null;
  if (!block) throw new HttpError(404, 'Block not found');
  return block;
}

function hashAtHeight(ctx) {
  const height = /^\d{1,10}$/.test(ctx.params.height) ? Number(ctx.params.height) : -1;
  const block = ctx.db.prepare('SELECT hash FROM blocks WHERE height = ?').get(height);
  if (!block) throw new HttpError(404, 'Block not found');
  sendText(ctx.res, 200, block.hash);
}

function blockJson(ctx) {
  const block = blockByHash(ctx.db, ctx.params.hash);
  const { block_hash: id, merkle_root: merkleRoot, time } = blockView(block);
  sendJson(ctx.res, 200, {
    id, height: block.height, version: BLOCK_VERSION, timestamp: time, merkle_root: merkleRoot,
    bits: BLOCK_BITS, nonce: block.header.readUInt32LE(76), tx_count: 1,
  });
}

function blockHeaderHex(ctx) {
  sendText(ctx.res, 200, blockByHash(ctx.db, ctx.params.hash).header.toString('hex'));
}

export const esploraRoutes = [
  { method: 'GET', pattern: `${ESPLORA_PREFIX}/block-height/:height`, handler: hashAtHeight, errors: 'text' },
  { method: 'GET', pattern: `${ESPLORA_PREFIX}/block/:hash`, handler: blockJson, errors: 'text' },
  { method: 'GET', pattern: `${ESPLORA_PREFIX}/block/:hash/header`, handler: blockHeaderHex, errors: 'text' },
];
