// OpenTimestamps proofs: reading, writing, evaluating and merging them inside the page.
// The official JavaScript library needs Node's crypto, fs and an HTTP client and drags in a
// Bitcoin library, so the page carries this small codec instead; the limits follow the
// reference implementation so that both accept the same proofs.
import {
  createKeccak, createRIPEMD160, createSHA1, createSHA256,
} from 'hash-wasm';
import {
  PROOF_MAGIC, bytesToHex, hexToBytes, sameBytes,
} from '../bytes.js';
const PROOF_VERSION = 1;

const MAX_MESSAGE = 4096;
const MAX_PAYLOAD = 8192;
const MAX_URI = 1000;
const MAX_DEPTH = 256;
// Bounds of one proof, far above what calendars and blocks give (a few attestations, some hundreds
// of operations): every attestation may cost a block lookup, and a proof file of a megabyte
// holds tens of thousands of them.
const MAX_ATTESTATIONS = 100;
const MAX_OPERATIONS = 10000;
// Eight groups of seven bits hold every integer the page can read exactly; a longer varint is
// no height or length a proof carries.
const MAX_VARUINT_BYTES = 8;
const URI_PATTERN = /^[A-Za-z0-9._/:-]*$/;
const TAG_ATTESTATION = 0x00;
const TAG_FORK = 0xff;

export const ATTESTATION_TAGS = {
  pending: '83dfe30d2ef90c8e',
  bitcoin: '0588960d73d71901',
};

const HASH_OPS = {
  0x02: { name: 'sha1', digestLength: 20, create: createSHA1 },
  0x03: { name: 'ripemd160', digestLength: 20, create: createRIPEMD160 },
  0x08: { name: 'sha256', digestLength: 32, create: createSHA256 },
  0x67: { name: 'keccak256', digestLength: 32, create: () => createKeccak(256) },
};
// Hash operations a detached proof may name for the document itself.
const FILE_HASH_OPS = [0x02, 0x03, 0x08];
export const OP_SHA256 = 0x08;
export const OP_APPEND = 0xf0;
export const OP_PREPEND = 0xf1;
const OP_REVERSE = 0xf2;
const OP_HEXLIFY = 0xf3;
const BINARY_OPS = new Set([OP_APPEND, OP_PREPEND]);
const UNARY_OPS = new Set([OP_REVERSE, OP_HEXLIFY, ...Object.keys(HASH_OPS).map(Number)]);

/**
 * @typedef {{kind: 'pending', uri: string}
 *   | {kind: 'bitcoin', height: number}
 *   | {kind: 'unknown', tag: string, payload: Uint8Array}} Attestation
 * @typedef {{tag: number, arg?: Uint8Array}} Op
 * @typedef {{attestations: Attestation[], ops: {op: Op, next: Timestamp}[]}} Timestamp
 * @typedef {{hashOp: number, digest: Uint8Array, timestamp: Timestamp}} DetachedProof
 */

/** A proof or reply that does not follow the format; its message says where. */
export class OtsFormatError extends Error {}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

class Reader {
  constructor(bytes) {
    this.bytes = bytes;
    this.at = 0;
    this.attestations = 0;
    this.operations = 0;
  }

  bytesOf(length) {
    if (this.at + length > this.bytes.length) throw new OtsFormatError('Dati troncati.');
    const out = this.bytes.subarray(this.at, this.at + length);
    this.at += length;
    return out;
  }

  byte() {
    return this.bytesOf(1)[0];
  }

  varuint() {
    let value = 0;
    let scale = 1;
    for (let read = 1; ; read += 1) {
      if (read > MAX_VARUINT_BYTES) throw new OtsFormatError('Intero fuori misura.');
      const byte = this.byte();
      value += (byte & 0x7f) * scale;
      if (value > Number.MAX_SAFE_INTEGER) throw new OtsFormatError('Intero fuori misura.');
      if ((byte & 0x80) === 0) return value;
      scale *= 128;
    }
  }

  varbytes(max, min = 0) {
    const length = this.varuint();
    if (length > max || length < min) throw new OtsFormatError(`Lunghezza non ammessa: ${length}.`);
    return this.bytesOf(length);
  }

  end() {
    if (this.at !== this.bytes.length) throw new OtsFormatError('Byte in eccesso dopo la fine.');
  }
}

class Writer {
  constructor() {
    this.parts = [];
  }

  bytes(bytes) {
    this.parts.push(bytes);
  }

  byte(value) {
    this.parts.push(Uint8Array.of(value));
  }

  varuint(value) {
    const out = [];
    let rest = value;
    do {
      out.push((rest % 128) | (rest >= 128 ? 0x80 : 0));
      rest = Math.floor(rest / 128);
    } while (rest > 0);
    this.bytes(Uint8Array.from(out));
  }

  varbytes(bytes) {
    this.varuint(bytes.length);
    this.bytes(bytes);
  }

  result() {
    return concat(...this.parts);
  }
}

function readAttestation(reader) {
  const tag = bytesToHex(reader.bytesOf(8));
  const payload = reader.varbytes(MAX_PAYLOAD);
  const inner = new Reader(payload);
  let attestation;
  if (tag === ATTESTATION_TAGS.pending) {
    const uri = new TextDecoder().decode(inner.varbytes(MAX_URI));
    if (!URI_PATTERN.test(uri)) throw new OtsFormatError('Indirizzo di calendario non ammesso.');
    attestation = { kind: 'pending', uri };
  } else if (tag === ATTESTATION_TAGS.bitcoin) {
    attestation = { kind: 'bitcoin', height: inner.varuint() };
  } else {
    return { kind: 'unknown', tag, payload: Uint8Array.from(payload) };
  }
  inner.end();
  return attestation;
}

function readOp(reader, tag) {
  if (BINARY_OPS.has(tag)) return { tag, arg: Uint8Array.from(reader.varbytes(MAX_MESSAGE, 1)) };
  if (UNARY_OPS.has(tag)) return { tag };
  throw new OtsFormatError(`Operazione sconosciuta 0x${tag.toString(16).padStart(2, '0')}.`);
}

function readTimestamp(reader, depth) {
  if (depth > MAX_DEPTH) throw new OtsFormatError('Prova annidata troppo in profondità.');
  const node = { attestations: [], ops: [] };
  const readItem = (tag) => {
    if (tag === TAG_ATTESTATION) {
      reader.attestations += 1;
      if (reader.attestations > MAX_ATTESTATIONS) throw new OtsFormatError('Prova con troppe attestazioni.');
      node.attestations.push(readAttestation(reader));
    } else {
      reader.operations += 1;
      if (reader.operations > MAX_OPERATIONS) throw new OtsFormatError('Prova con troppe operazioni.');
      node.ops.push({ op: readOp(reader, tag), next: readTimestamp(reader, depth + 1) });
    }
  };
  let tag = reader.byte();
  while (tag === TAG_FORK) {
    readItem(reader.byte());
    tag = reader.byte();
  }
  readItem(tag);
  return node;
}

/** The timestamp serialized in bytes, which must hold exactly one (a calendar's reply). */
export function parseTimestamp(bytes) {
  const reader = new Reader(bytes);
  const timestamp = readTimestamp(reader, 0);
  reader.end();
  return timestamp;
}

/** A detached proof file: header, version 1, the document hash op and digest, the timestamp. */
export function parseDetachedProof(bytes) {
  const reader = new Reader(bytes);
  if (bytes.length < PROOF_MAGIC.length || !sameBytes(reader.bytesOf(PROOF_MAGIC.length), PROOF_MAGIC)) {
    throw new OtsFormatError('Non è un file di prova OpenTimestamps.');
  }
  if (reader.varuint() !== PROOF_VERSION) throw new OtsFormatError('Versione del file di prova non supportata.');
  const hashOp = reader.byte();
  if (!FILE_HASH_OPS.includes(hashOp)) throw new OtsFormatError('Algoritmo di impronta del documento sconosciuto.');
  const digest = Uint8Array.from(reader.bytesOf(HASH_OPS[hashOp].digestLength));
  const timestamp = readTimestamp(reader, 0);
  reader.end();
  return { hashOp, digest, timestamp };
}

function writeAttestation(writer, attestation) {
  const payload = new Writer();
  if (attestation.kind === 'pending') payload.varbytes(new TextEncoder().encode(attestation.uri));
  else if (attestation.kind === 'bitcoin') payload.varuint(attestation.height);
  else payload.bytes(attestation.payload);
  writer.byte(TAG_ATTESTATION);
  writer.bytes(hexToBytes(ATTESTATION_TAGS[attestation.kind] ?? attestation.tag));
  writer.varbytes(payload.result());
}

function writeTimestamp(writer, node) {
  const items = [
    ...node.attestations.map((attestation) => () => writeAttestation(writer, attestation)),
    ...node.ops.map(({ op, next }) => () => {
      writer.byte(op.tag);
      if (op.arg) writer.varbytes(op.arg);
      writeTimestamp(writer, next);
    }),
  ];
  if (items.length === 0) throw new OtsFormatError('Ramo della prova senza attestazioni.');
  items.forEach((write, i) => {
    if (i < items.length - 1) writer.byte(TAG_FORK);
    write();
  });
}

export function serializeTimestamp(timestamp) {
  const writer = new Writer();
  writeTimestamp(writer, timestamp);
  return writer.result();
}

export function serializeDetachedProof({ hashOp, digest, timestamp }) {
  const writer = new Writer();
  writer.bytes(PROOF_MAGIC);
  writer.varuint(PROOF_VERSION);
  writer.byte(hashOp);
  writer.bytes(digest);
  writeTimestamp(writer, timestamp);
  return writer.result();
}

const hashers = new Map();
function hasherFor(tag) {
  if (!hashers.has(tag)) hashers.set(tag, HASH_OPS[tag].create());
  return hashers.get(tag);
}

/** The message an operation makes of the message it is given. */
export async function applyOp(op, message) {
  if (message.length > MAX_MESSAGE || (op.tag === OP_HEXLIFY && message.length > MAX_MESSAGE / 2)) {
    throw new OtsFormatError('Messaggio troppo lungo per l\'operazione.');
  }
  let result;
  if (op.tag === OP_APPEND) result = concat(message, op.arg);
  else if (op.tag === OP_PREPEND) result = concat(op.arg, message);
  else if (op.tag === OP_REVERSE) result = Uint8Array.from(message).reverse();
  else if (op.tag === OP_HEXLIFY) result = new TextEncoder().encode(bytesToHex(message));
  else {
    const hasher = await hasherFor(op.tag);
    // One synchronous pass: no other caller can interleave with the shared hasher.
    result = hasher.init().update(message).digest('binary');
  }
  if (result.length > MAX_MESSAGE) throw new OtsFormatError('Risultato dell\'operazione troppo lungo.');
  return result;
}

/**
 * Every attestation of the timestamp with the message it attests and the node that holds it,
 * in the order they appear in the proof.
 * @returns {Promise<{message: Uint8Array, attestation: Attestation, node: Timestamp}[]>}
 */
export async function attestationsOf(timestamp, message) {
  const found = timestamp.attestations.map((attestation) => ({ message, attestation, node: timestamp }));
  for (const { op, next } of timestamp.ops) {
    found.push(...await attestationsOf(next, await applyOp(op, message)));
  }
  return found;
}

function sameOp(a, b) {
  return a.tag === b.tag && (a.arg === undefined ? b.arg === undefined : b.arg !== undefined && sameBytes(a.arg, b.arg));
}

function sameAttestation(a, b) {
  if (a.kind !== b.kind) return false;
  if (a.kind === 'pending') return a.uri === b.uri;
  if (a.kind === 'bitcoin') return a.height === b.height;
  return a.tag === b.tag && sameBytes(a.payload, b.payload);
}

/**
 * Adds to `target` every operation and attestation of `source`, a timestamp of the same message;
 * what `target` held stays as it was. Answers whether anything was added.
 */
export function mergeTimestamp(target, source) {
  let added = false;
  for (const attestation of source.attestations) {
    if (target.attestations.some((held) => sameAttestation(held, attestation))) continue;
    target.attestations.push(attestation);
    added = true;
  }
  for (const branch of source.ops) {
    const held = target.ops.find(({ op }) => sameOp(op, branch.op));
    if (held) added = mergeTimestamp(held.next, branch.next) || added;
    else {
      target.ops.push(branch);
      added = true;
    }
  }
  return added;
}

/** A one-step timestamp that prepends `prefix` to its message and continues with `next`. */
export function prependStep(prefix, next) {
  return { attestations: [], ops: [{ op: { tag: OP_PREPEND, arg: prefix }, next }] };
}
