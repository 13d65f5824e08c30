// The page's OpenTimestamps codec read against the Python and npm libraries: the same proofs
// give the same attestations on the same messages, what one refuses the other refuses, and
// writing gives back the bytes it read.
import { createHash, randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { bytesToHex } from '../../../frontend/src/services/bytes.js';
import {
  OtsFormatError, attestationsOf, mergeTimestamp, parseDetachedProof, parseTimestamp, serializeDetachedProof, serializeTimestamp,
} from '../../../frontend/src/services/proofs/ots-codec.js';
import { npmReads, pythonReads, pythonSample } from '../ots-oracles.js';
import { calendarOps, detachedProof, pendingAttestation } from '../../../dev-service/ots.js';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();

async function codecReads(bytes) {
  const proof = parseDetachedProof(new Uint8Array(bytes));
  const found = (await attestationsOf(proof.timestamp, proof.digest)).map(({ message, attestation }) => {
    const { kind, uri, height, tag } = attestation;
    return JSON.parse(JSON.stringify({ message: bytesToHex(message), kind, uri, height, tag }));
  });
  found.sort((a, b) => JSON.stringify(a, Object.keys(a).sort()).localeCompare(JSON.stringify(b, Object.keys(b).sort())));
  return { digest: bytesToHex(proof.digest), hash_op: 'sha256', attestations: found };
}

const pendingReply = (message, name = 'a') => Buffer.concat([
  calendarOps(message, Buffer.alloc(32, 1)).ops, pendingAttestation(`http://127.0.0.1:9/x/calendar/${name}`)]);

// A proof that forks: two calendars' replies for the same digest, merged by the npm library.
function npmForkedProof() {
  const digest = sha256(randomBytes(8));
  const files = ['a', 'b'].map((name) => npmReads(detachedProof(digest, pendingReply(digest, name))));
  files[0].timestamp.merge(files[1].timestamp);
  return Buffer.from(files[0].serializeToBytes());
}

describe('reading proofs others wrote', () => {
  it.each([
    ['a pending proof of the stand-in', () => detachedProof(sha256('a'), pendingReply(sha256('a')))],
    ['a forked proof of the npm library', npmForkedProof],
    ['every operation and attestation kind, by the Python library', () => pythonSample(bytesToHex(sha256('b')))],
  ])('%s: same attestations on the same messages as Python; written back byte for byte', async (_, make) => {
    const bytes = make();
    const expected = pythonReads(bytes);
    expect(expected.error).toBeUndefined();
    expect(await codecReads(bytes)).toEqual(expected);
    expect(Buffer.from(serializeDetachedProof(parseDetachedProof(new Uint8Array(bytes))))).toEqual(Buffer.from(bytes));
  });
});

describe('damaged proofs', () => {
  const good = detachedProof(sha256('c'), pendingReply(sha256('c')));
  const edited = (edit) => { const copy = Buffer.from(good); edit(copy); return copy; };
  const uriAt = good.indexOf(Buffer.from('http://'));
  it.each([
    ['an empty file', Buffer.alloc(0)],
    ['a wrong header', edited((b) => { b[1] = 0x41; })],
    ['version 2', edited((b) => { b[31] = 2; })],
    ['an unknown hash of the document', edited((b) => { b[32] = 0x09; })],
    ['the end cut off', good.subarray(0, good.length - 1)],
    ['a byte too many', Buffer.concat([good, Buffer.from([0])])],
    ['an unknown operation', edited((b) => { b[65] = 0x55; })],
    ['a calendar address with a forbidden character', edited((b) => { b[uriAt + 4] = 0x3f; })],
  ])('%s is refused by the codec as by the Python library', (_, bytes) => {
    expect(() => parseDetachedProof(new Uint8Array(bytes))).toThrow(OtsFormatError);
    expect(pythonReads(bytes).error).toBeDefined();
  });

  it('refuses a timestamp nested deeper than the reference limit', () => {
    const deep = Buffer.concat([Buffer.alloc(300, 0x08), pendingReply(sha256('d')).subarray(-50)]);
    expect(() => parseTimestamp(new Uint8Array(deep))).toThrow(OtsFormatError);
  });

  // Proofs no calendar or block gives, made to cost their reader: each refused at once, in bytes
  // a proof may well have (the register keeps proofs up to a megabyte).
  const BITCOIN = Buffer.from('000588960d73d71901', 'hex');
  const bitcoinAt = (height) => Buffer.concat([BITCOIN, Buffer.from([2, 0x80 | (height & 0x7f), height >> 7])]);
  const forked = (branches) => Buffer.concat([...branches.slice(0, -1).flatMap((branch) => [Buffer.from([0xff]), branch]), branches.at(-1)]);
  it.each([
    ['a megabyte of Bitcoin attestations', forked(Array.from({ length: 80000 }, (_, i) => bitcoinAt(900000 + (i % 1000)))), 'Prova con troppe attestazioni.'],
    ['fifty chains of 250 operations', forked(Array.from({ length: 50 }, () => Buffer.concat([Buffer.alloc(250, 0x08), bitcoinAt(900000)]))), 'Prova con troppe operazioni.'],
    ['a height written in 160 continuation bytes', Buffer.concat([BITCOIN.subarray(0, 9), Buffer.from([161]), Buffer.alloc(160, 0x80), Buffer.from([0])]), 'Intero fuori misura.'],
  ])('refuses %s', (_, timestamp, reason) => {
    const bytes = detachedProof(sha256('e'), timestamp);
    expect(() => parseDetachedProof(new Uint8Array(bytes))).toThrow(reason);
  });

  it('refuses a calendar reply that is not a whole timestamp', () => {
    const reply = pendingReply(Buffer.from([0, 1, 2]));
    expect(serializeTimestamp(parseTimestamp(new Uint8Array(reply)))).toEqual(new Uint8Array(reply));
    for (const damaged of [reply.subarray(0, 9), reply.subarray(0, reply.length - 1), Buffer.from('<!doctype html>')]) {
      expect(() => parseTimestamp(new Uint8Array(damaged))).toThrow(OtsFormatError);
    }
  });
});

describe('merging', () => {
  it('adds another timestamp of the same message and keeps what was there; a second merge adds nothing', async () => {
    const digest = sha256('e');
    const [mine, theirs] = ['a', 'b'].map((name) => parseDetachedProof(new Uint8Array(detachedProof(digest, pendingReply(digest, name)))));
    expect(mergeTimestamp(mine.timestamp, theirs.timestamp)).toBe(true);
    expect(mergeTimestamp(mine.timestamp, theirs.timestamp)).toBe(false);
    const merged = serializeDetachedProof(mine);
    const read = pythonReads(merged);
    expect(read.attestations.map((a) => a.uri).sort()).toEqual(['http://127.0.0.1:9/x/calendar/a', 'http://127.0.0.1:9/x/calendar/b']);
    expect([...npmReads(merged).timestamp.allAttestations().values()]).toHaveLength(2);
  });
});
