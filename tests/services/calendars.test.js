// stampWithCalendars against the stand-in's four calendars (and, for the exact
// length boundary, a loopback calendar answering fixed bodies). The proofs are
// read back with the independent OpenTimestamps library.
import { describe, it, expect, beforeAll, afterAll, beforeEach, afterEach, vi } from 'vitest';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { startStandIn } from './stand-in.js';

// Loaded through Node itself: the package's "main" names a file it does not ship,
// which Node tolerates (falling back to index.js) and Vite does not.
const OpenTimestamps = createRequire(import.meta.url)('opentimestamps');

const NO_CALENDAR = 'Nessun calendario OpenTimestamps raggiungibile.';
const NAMES = ['a', 'b', 'c', 'd'];

let standIn;
let fixedCalendar;
beforeAll(async () => {
  standIn = await startStandIn();
  fixedCalendar = await startFixedCalendar();
});
afterAll(async () => {
  await standIn.close();
  fixedCalendar.close();
});
beforeEach(() => standIn.reset());
afterEach(() => {
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

// Answers POST /{n}/digest with n bytes, to put the length test to the byte.
function startFixedCalendar() {
  const server = createServer((req, res) => {
    const length = Number(req.url.split('/')[1]);
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(Buffer.alloc(length, 0xab));
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() });
    });
  });
}

// The calendar list is a build setting, read when the module loads.
async function stamperFor(calendarUrls) {
  vi.stubEnv('VITE_CALENDAR_URLS', calendarUrls.join(','));
  vi.resetModules();
  return import('../../frontend/src/services/calendars.js');
}

const standInCalendars = () => NAMES.map((name) => `${standIn.url}/calendar/${name}`);
const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
const calendarsAsked = async () => (await standIn.requests())
  .filter((entry) => entry.path.startsWith('/calendar/')).map((entry) => entry.path.split('/')[2]);

function warnings() {
  return vi.spyOn(console, 'warn').mockImplementation(() => {});
}

function parseProof(bytes) {
  return OpenTimestamps.DetachedTimestampFile.deserialize(Array.from(bytes));
}

describe('stampWithCalendars: order and acceptance', () => {
  it('submits 0x00 and the 32 digest bytes to the first calendar and stops there', async () => {
    const { stampWithCalendars } = await stamperFor(standInCalendars());
    const digest = sha256('documento');
    const proof = await stampWithCalendars(digest.toString('hex'));
    expect(proof.type).toBe('application/octet-stream');
    expect(await calendarsAsked()).toEqual(['a']);
    const [request] = await standIn.requestsTo('POST /calendar/a/digest');
    expect(request.body_hex).toBe(`00${digest.toString('hex')}`);
    expect(request.body_length).toBe(33);
    expect(request.headers).toMatchObject({ authorization: null, content_type: null });
  });

  it.each([
    // faults on a, b, c, d → calendar that gives the proof, calendars asked, warnings
    [['close', null, null, null], 'b', ['a', 'b'], 1],
    [['500', 'short', 'close', null], 'd', ['a', 'b', 'c', 'd'], 1],
    [['short', '500-message', '500', null], 'd', ['a', 'b', 'c', 'd'], 0],
  ])('calendar faults %j → proof from %s', async (faults, winner, asked, warningCount) => {
    const warn = warnings();
    for (const [i, mode] of faults.entries()) {
      if (mode) await standIn.fault(`POST /calendar/${NAMES[i]}/digest`, mode);
    }
    const { stampWithCalendars } = await stamperFor(standInCalendars());
    const proof = parseProof(new Uint8Array(await (await stampWithCalendars(sha256('x').toString('hex'))).arrayBuffer()));
    expect(OpenTimestamps.info(proof)).toContain(`${standIn.url}/calendar/${winner}`);
    expect(await calendarsAsked()).toEqual(asked);
    expect(warn).toHaveBeenCalledTimes(warningCount);
  });

  it('warns with the calendar address for each unreachable calendar, then fails', async () => {
    const warn = warnings();
    for (const name of NAMES) await standIn.fault(`POST /calendar/${name}/digest`, 'close');
    const { stampWithCalendars, OTS_CALENDARS } = await stamperFor(standInCalendars());
    await expect(stampWithCalendars(sha256('y').toString('hex'))).rejects.toHaveProperty('message', NO_CALENDAR);
    expect(warn.mock.calls.map(([text]) => text)).toEqual(
      OTS_CALENDARS.map((calendar) => `Calendario OTS ${calendar} non disponibile:`));
    expect(OTS_CALENDARS).toEqual(standInCalendars().map((url) => `${url}/digest`));
    expect(warn.mock.calls.every(([, error]) => error instanceof Error)).toBe(true);
  });

  it('fails silently past error statuses and short bodies', async () => {
    const warn = warnings();
    const modes = ['500', 'short', '500-message', 'short'];
    for (const [i, mode] of modes.entries()) await standIn.fault(`POST /calendar/${NAMES[i]}/digest`, mode);
    const { stampWithCalendars } = await stamperFor(standInCalendars());
    await expect(stampWithCalendars(sha256('z').toString('hex'))).rejects.toHaveProperty('message', NO_CALENDAR);
    expect(warn).not.toHaveBeenCalled();
  });

  it('passes over a 10-byte reply and accepts an 11-byte one, unchanged at the end of the proof', async () => {
    const { stampWithCalendars } = await stamperFor([`${fixedCalendar.url}/10`, `${fixedCalendar.url}/11`]);
    const bytes = Buffer.from(await (await stampWithCalendars(sha256('w').toString('hex'))).arrayBuffer());
    expect(bytes.subarray(-12)).toEqual(Buffer.concat([Buffer.from([0x00]), Buffer.alloc(11, 0xab)]));
    expect(bytes.length).toBe(32 + 1 + 32 + 3 + 11);
  });
});

describe('stampWithCalendars: the saved proof', () => {
  async function stampedProof(document) {
    const { stampWithCalendars } = await stamperFor(standInCalendars());
    const bytes = new Uint8Array(await (await stampWithCalendars(sha256(document).toString('hex'))).arrayBuffer());
    return { bytes, proof: parseProof(bytes) };
  }

  it('is a detached proof file of the document digest, pending at the calendar', async () => {
    const document = Buffer.from('contratto di locazione, versione firmata');
    const { proof } = await stampedProof(document);
    expect(Buffer.from(proof.fileDigest())).toEqual(sha256(document));
    expect(proof.fileHashOp).toBeInstanceOf(OpenTimestamps.Ops.OpSHA256);
    const attestations = [...proof.timestamp.allAttestations().values()];
    expect(attestations).toHaveLength(1);
    expect(attestations[0]).toBeInstanceOf(OpenTimestamps.Notary.PendingAttestation);
    expect(attestations[0].uri).toBe(`${standIn.url}/calendar/a`);
  });

  it('commits the document digest to exactly what the calendar timestamped (0x00 ‖ digest)', async () => {
    const document = Buffer.from('verbale di assemblea');
    const digest = sha256(document);
    const { bytes, proof } = await stampedProof(document);
    // The reply on its own is the calendar's timestamp of the message it was sent.
    const reply = bytes.subarray(32 + 1 + 32 + 3);
    const message = [0x00, ...digest];
    const calendarTimestamp = OpenTimestamps.Timestamp.deserialize(
      new OpenTimestamps.Context.StreamDeserialization(Array.from(reply)), message);
    const [calendarCommitment] = calendarTimestamp.allAttestations().keys();
    const [proofCommitment] = proof.timestamp.allAttestations().keys();
    expect(Buffer.from(proofCommitment)).toEqual(Buffer.from(calendarCommitment));
  });

  it('verifies against its own document and fails against a different one', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const document = Buffer.from('atto notarile');
    const { proof } = await stampedProof(document);
    const original = (bytes) => OpenTimestamps.DetachedTimestampFile.fromBytes(new OpenTimestamps.Ops.OpSHA256(), Array.from(bytes));
    await expect(OpenTimestamps.verify(proof, original(document), { ignoreBitcoinNode: true })).resolves.toBeDefined();
    await expect(OpenTimestamps.verify(proof, original(Buffer.from('atto notarile modificato')), { ignoreBitcoinNode: true }))
      .rejects.toThrow('File does not match original!');
  });
});
