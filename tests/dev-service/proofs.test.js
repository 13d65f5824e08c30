import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  call, callJson, control, loadOpenTimestamps, signUp, signUpWithCredits, startService, notarizeDocument,
} from './service-fixture.js';
import { pythonReads } from '../services/ots-oracles.js';

const OpenTimestamps = loadOpenTimestamps();
const { DetachedTimestampFile, Notary } = OpenTimestamps;
const MAGIC = Buffer.from('004f70656e54696d657374616d7073000050726f6f6600bf89e2e884e89294', 'hex');
const HAS_PDFTOTEXT = existsSync('/usr/bin/pdftotext');

let service;
let user;
beforeAll(async () => {
  service = await startService();
  user = await signUpWithCredits(service);
});
afterAll(() => service.close());

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();

function parseProof(bytes) {
  const detached = DetachedTimestampFile.deserialize(Buffer.from(bytes));
  return { digest: Buffer.from(detached.fileDigest()).toString('hex'), attestations: [...detached.timestamp.getAttestations()] };
}

async function download(path, token = user.token) {
  const response = await call(service, 'GET', path, { token });
  return { response, bytes: Buffer.from(await response.arrayBuffer()) };
}

async function notarized(content) {
  return (await notarizeDocument(service, user.token, { name: 'perizia.pdf', content })).body.data.file_id;
}

describe('proof of a record', () => {
  it('is a detached proof of the document\'s fingerprint, pending on the service\'s calendar', async () => {
    const content = randomBytes(100);
    const id = await notarized(content);
    const { response, bytes } = await download(`/api/v1/file/${id}/ots`);
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe('application/octet-stream');
    expect(response.headers.get('content-disposition')).toContain('filename="perizia.pdf.ots"');
    const proof = parseProof(bytes);
    expect(proof.digest).toBe(sha256(content).toString('hex'));
    expect(proof.attestations).toHaveLength(1);
    expect(proof.attestations[0]).toBeInstanceOf(Notary.PendingAttestation);
    expect(proof.attestations[0].uri).toBe(`${service.url}/calendar/a`);
  });

  it.each([
    ['the default simulated height', undefined, (id) => 880000 + id],
    ['a given height', { block_height: 850123 }, () => 850123],
  ])('ends in a Bitcoin attestation at %s once anchored', async (_, body, height) => {
    const content = randomBytes(50);
    const id = await notarized(content);
    const anchored = await control(service, 'POST', `/files/${id}/anchor`, body);
    expect(anchored.body.data).toMatchObject({ status: 'anchored', simulated: true, block_height: height(id) });
    const proof = parseProof((await download(`/api/v1/file/${id}/ots`)).bytes);
    expect(proof.digest).toBe(sha256(content).toString('hex'));
    expect(proof.attestations).toHaveLength(1);
    expect(proof.attestations[0]).toBeInstanceOf(Notary.BitcoinBlockHeaderAttestation);
    expect(proof.attestations[0].height).toBe(height(id));
    const files = await callJson(service, 'GET', '/api/v1/files', { token: user.token });
    expect(files.body.data.find((r) => r.id === id).status).toBe('anchored');
  });

  it('is served unchanged by the legacy route to the owner', async () => {
    const id = await notarized('legacy');
    const current = await download(`/api/v1/file/${id}/ots`);
    const legacy = await download(`/download_ots/${id}`);
    expect(legacy.response.status).toBe(200);
    expect(legacy.response.headers.get('content-type')).not.toContain('text/html');
    expect(legacy.bytes.equals(current.bytes)).toBe(true);
  });

  it.each([
    ['no token', null],
    ['an unknown token', 'e'.repeat(64)],
  ])('on the legacy route with %s leads to the HTML sign-in page', async (_, token) => {
    const id = await notarized('senza accesso');
    const { response } = await download(`/download_ots/${id}`, token);
    expect(response.status).toBe(200);
    expect(response.url).toContain('/login');
    expect(response.headers.get('content-type')).toContain('text/html');
  });

  it('is refused to another account, on both routes', async () => {
    const id = await notarized('riservato');
    const stranger = await signUp(service);
    expect((await download(`/api/v1/file/${id}/ots`, stranger.token)).response.status).toBe(404);
    const legacy = await download(`/download_ots/${id}`, stranger.token);
    expect(legacy.response.status).toBe(404);
    expect(legacy.response.headers.get('content-type')).toContain('text/html');
  });
});

describe('calendars', () => {
  // The client sends 00 ‖ digest and saves magic ‖ 01 ‖ 08 ‖ digest ‖ f1 01 00 ‖ reply.
  const asClientProof = (digest, reply) => Buffer.concat([MAGIC, Buffer.from([0x01, 0x08]), digest, Buffer.from([0xf1, 0x01, 0x00]), reply]);

  it.each(['a', 'b', 'c', 'd'])('calendar %s answers a timestamp that makes a valid proof naming itself', async (name) => {
    const digest = sha256(randomBytes(10));
    const response = await call(service, 'POST', `/calendar/${name}/digest`, { body: Buffer.concat([Buffer.from([0]), digest]) });
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe('application/octet-stream');
    const reply = Buffer.from(await response.arrayBuffer());
    expect(reply.length).toBeGreaterThan(10);
    expect(reply.subarray(0, MAGIC.length).equals(MAGIC)).toBe(false);
    const proof = parseProof(asClientProof(digest, reply));
    expect(proof.digest).toBe(digest.toString('hex'));
    expect(proof.attestations.map((a) => a.uri)).toEqual([`${service.url}/calendar/${name}`]);
  });

  it('gives different answers for the same digest (fresh nonce)', async () => {
    const body = Buffer.concat([Buffer.from([0]), sha256(Buffer.from('x'))]);
    const replies = await Promise.all([1, 2].map(async () => Buffer.from(await (await call(service, 'POST', '/calendar/a/digest', { body })).arrayBuffer())));
    expect(replies[0].equals(replies[1])).toBe(false);
  });

  it.each([
    [0, 400], [1, 200], [64, 200], [65, 400],
  ])('answers a body of %i bytes with %i', async (length, status) => {
    const response = await call(service, 'POST', '/calendar/b/digest', { body: randomBytes(length) });
    expect(response.status).toBe(status);
  });

  it('knows only calendars a to d', async () => {
    const response = await call(service, 'POST', '/calendar/e/digest', { body: randomBytes(33) });
    expect(response.status).toBe(404);
  });
});

describe('certificate', () => {
  it('is refused with an Italian message while the record is pending', async () => {
    const id = await notarized('in attesa');
    const answer = await callJson(service, 'GET', `/api/v1/file/${id}/certificate`, { token: user.token });
    expect(answer).toMatchObject({ status: 409, body: { status: 'error', message: expect.stringContaining('attesa di ancoraggio') } });
  });

  it('is a PDF naming the file, its fingerprint and the simulated anchoring once anchored', async () => {
    const content = randomBytes(64);
    const id = (await notarizeDocument(service, user.token, { name: 'atto notarile è 公证.pdf', content })).body.data.file_id;
    await control(service, 'POST', `/files/${id}/anchor`);
    const { response, bytes } = await download(`/api/v1/file/${id}/certificate`);
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe('application/pdf');
    expect(response.headers.get('content-disposition')).toContain(`filename*=UTF-8''${encodeURIComponent('atto notarile è 公证.pdf_Certificato.pdf')}`);
    expect(bytes.subarray(0, 5).toString()).toBe('%PDF-');
    if (!HAS_PDFTOTEXT) return;
    const text = execFileSync('pdftotext', ['-', '-'], { input: bytes }).toString();
    expect(text).toContain(sha256(content).toString('hex'));
    expect(text).toContain('atto notarile è 公证.pdf');
    expect(text).toContain(`blocco n. ${880000 + id}`);
    expect(text).toMatch(/simulat/i);
  });
});

describe('simulated chain', () => {
  const PENDING = 'Pending confirmation in Bitcoin blockchain';
  const asClientProof = (digest, reply) => Buffer.concat([MAGIC, Buffer.from([0x01, 0x08]), digest, Buffer.from([0xf1, 0x01, 0x00]), reply]);
  const reversedHex = (hex) => Buffer.from(hex, 'hex').reverse().toString('hex');

  async function stamp(name) {
    const digest = sha256(randomBytes(16));
    const response = await call(service, 'POST', `/calendar/${name}/digest`, { body: Buffer.concat([Buffer.from([0]), digest]) });
    const proof = asClientProof(digest, Buffer.from(await response.arrayBuffer()));
    const [pending] = pythonReads(proof).attestations;
    return { name, proof, commitment: pending.message };
  }

  async function completion({ name, commitment }) {
    const response = await call(service, 'GET', `/calendar/${name}/timestamp/${commitment}`);
    return { status: response.status, type: response.headers.get('content-type'), bytes: Buffer.from(await response.arrayBuffer()) };
  }

  async function esplora(path) {
    const response = await call(service, 'GET', `/esplora/api${path}`);
    return { status: response.status, text: await response.text() };
  }

  // The header at the height, read back through the block source the way the page reads it.
  async function headerAt(height) {
    const hash = (await esplora(`/block-height/${height}`)).text;
    const header = Buffer.from((await esplora(`/block/${hash}/header`)).text, 'hex');
    const json = JSON.parse((await esplora(`/block/${hash}`)).text);
    return { hash, header, json, merkleRoot: header.subarray(36, 68).toString('hex'), time: header.readUInt32LE(68) };
  }

  // The Python library's reading of the proof with the calendar's completion merged in.
  function completedReading(stamped, completionBytes) {
    return pythonReads(Buffer.concat([stamped.proof.subarray(0, -pendingLength(stamped)), completionBytes]));
  }
  const pendingLength = ({ name }) => 1 + 8 + 2 + `${service.url}/calendar/${name}`.length;

  it('keeps commitments pending, then puts every calendar\'s into one block the block source serves', async () => {
    const stamps = [await stamp('a'), await stamp('b'), await stamp('b')];
    for (const stamped of stamps) {
      expect(await completion(stamped)).toMatchObject({ status: 404 });
      expect((await completion(stamped)).bytes.toString()).toBe(PENDING);
    }
    const { status, body } = await control(service, 'POST', '/calendars/anchor');
    expect(status).toBe(200);
    const block = body.data;
    const header = await headerAt(block.block_height);
    expect(header.hash).toBe(block.block_hash);
    expect(reversedHex(sha256(sha256(header.header)).toString('hex'))).toBe(block.block_hash);
    expect(header.json).toMatchObject({ id: block.block_hash, height: block.block_height, timestamp: block.time });
    expect(header.json.merkle_root).toBe(reversedHex(header.merkleRoot));
    expect(block.merkle_root).toBe(header.json.merkle_root);
    expect(header.time).toBe(block.time);
    for (const stamped of stamps) {
      const answer = await completion(stamped);
      expect(answer).toMatchObject({ status: 200, type: 'application/octet-stream' });
      const reading = completedReading(stamped, answer.bytes);
      expect(reading.attestations).toEqual([{ kind: 'bitcoin', height: block.block_height, message: header.merkleRoot }]);
    }
  });

  it('serves records anchored one by one from blocks whose header holds the proof\'s root', async () => {
    const content = randomBytes(20);
    const id = await notarized(content);
    const anchored = await control(service, 'POST', `/files/${id}/anchor`);
    const height = anchored.body.data.block_height;
    const reading = pythonReads((await download(`/api/v1/file/${id}/ots`)).bytes);
    expect(reading.digest).toBe(sha256(content).toString('hex'));
    expect(reading.attestations).toEqual([{ kind: 'bitcoin', height, message: (await headerAt(height)).merkleRoot }]);
  });

  it('anchors the service\'s own pending records with the calendars\' block', async () => {
    const id = await notarized(randomBytes(20));
    const { body } = await control(service, 'POST', '/calendars/anchor');
    const files = await callJson(service, 'GET', '/api/v1/files', { token: user.token });
    expect(files.body.data.find((r) => r.id === id).status).toBe('anchored');
    const reading = pythonReads((await download(`/api/v1/file/${id}/ots`)).bytes);
    expect(reading.attestations).toEqual([{ kind: 'bitcoin', height: body.data.block_height, message: (await headerAt(body.data.block_height)).merkleRoot }]);
  });

  it.each([
    ['an unknown commitment', () => call(service, 'GET', `/calendar/a/timestamp/${'00'.repeat(44)}`), 404, 'Commitment not found'],
    ['a commitment that is not hexadecimal', () => call(service, 'GET', '/calendar/a/timestamp/zz'), 404, 'Commitment not found'],
    ['an unknown height', () => call(service, 'GET', '/esplora/api/block-height/1'), 404, 'Block not found'],
    ['an unknown block hash', () => call(service, 'GET', `/esplora/api/block/${'ab'.repeat(32)}/header`), 404, 'Block not found'],
  ])('answers %s with %i', async (_, request, status, text) => {
    const response = await request();
    expect(response.status).toBe(status);
    expect(await response.text()).toBe(text);
  });

  it.each([
    ['nothing is pending', async () => {}, undefined],
    ['the height holds a block already', async () => {
      await stamp('c');
      await control(service, 'POST', '/calendars/anchor', { block_height: 700001 });
      await stamp('c');
    }, { block_height: 700001 }],
  ])('refuses to anchor when %s', async (_, before, body) => {
    await control(service, 'POST', '/calendars/anchor');
    await before();
    expect((await control(service, 'POST', '/calendars/anchor', body)).status).toBe(409);
  });
});
