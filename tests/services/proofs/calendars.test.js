// stampWithCalendars against the stand-in's four calendars (and, for answers no fault switch
// gives, a loopback calendar answering fixed bodies). Every proof is read back with the
// independent Python and npm libraries.
import { describe, it, expect, beforeAll, afterAll, beforeEach, afterEach, vi } from 'vitest';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { startStandIn } from '../stand-in.js';
import { OpenTimestamps, npmReads, pythonReads } from '../ots-oracles.js';
import { REDIRECT_TARGET } from '../../../dev-service/faults.js';
import { calendarOps, pendingAttestation } from '../../../dev-service/ots.js';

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

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
const timestampOf = (message) => Buffer.concat([
  calendarOps(message, Buffer.alloc(32)).ops, pendingAttestation('http://127.0.0.1:1/calendar/fisso')]);

// Answers POST /{case}/digest with a fixed body and type: what a misbehaving server may send.
const FIXED_ANSWERS = {
  valid: () => ['application/octet-stream', timestampOf(Buffer.alloc(33))],
  'valid-as-html': () => ['text/html', timestampOf(Buffer.alloc(33))],
  oversized: () => ['application/octet-stream', Buffer.alloc(10001, 0x08)],
  'eleven-bytes': () => ['application/octet-stream', Buffer.alloc(11, 0xab)],
};

function startFixedCalendar() {
  const server = createServer((req, res) => {
    const [type, body] = FIXED_ANSWERS[req.url.split('/')[1]]();
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': type });
      res.end(body);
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
  return import('../../../frontend/src/services/proofs/calendars.js');
}

const standInCalendars = () => NAMES.map((name) => `${standIn.url}/calendar/${name}`);
const calendarsAsked = async () => (await standIn.requests())
  .filter((entry) => entry.path.startsWith('/calendar/')).map((entry) => entry.path.split('/')[2]);

function warnings() {
  return vi.spyOn(console, 'warn').mockImplementation(() => {});
}

async function stampedBytes(stampWithCalendars, document) {
  return Buffer.from(await (await stampWithCalendars(sha256(document).toString('hex'))).arrayBuffer());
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
    // a bad calendar first: the proof comes from the next one
    ['hang', 'a hung calendar (past its deadline)', 'Nessuna risposta dal server entro 5 secondi.'],
    ['html', 'an HTML page with status 200', 'Tipo di contenuto inatteso: text/html'],
    ['redirect', 'a redirect', ''],
    ['not-json', 'junk text with status 200', 'Tipo di contenuto inatteso: text/plain'],
    ['short', 'a timestamp cut short', 'Risposta non valida: Dati troncati.'],
    ['close', 'a dropped connection', ''],
    ['500', 'an error status', 'Stato HTTP 500.'],
  ])('a bad calendar (%s: %s) is passed over with a warning; the proof comes from the next', async (mode, _, reason) => {
    const warn = warnings();
    await standIn.fault('POST /calendar/a/digest', mode);
    const { stampWithCalendars } = await stamperFor(standInCalendars());
    const started = Date.now();
    const bytes = await stampedBytes(stampWithCalendars, 'x');
    expect(Date.now() - started).toBeLessThan(8000);
    expect(pythonReads(bytes).attestations.map((a) => a.uri)).toEqual([`${standIn.url}/calendar/b`]);
    expect(await calendarsAsked()).toEqual(['a', 'b']);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe(`Calendario OTS ${standIn.url}/calendar/a/digest non disponibile:`);
    expect(String(warn.mock.calls[0][1].message)).toContain(reason);
    expect((await standIn.requests()).some((entry) => entry.path === REDIRECT_TARGET)).toBe(false);
  });

  it.each([
    ['a valid timestamp sent as text/html', 'valid-as-html'],
    ['an answer past 10 000 bytes', 'oversized'],
    ['eleven bytes of junk', 'eleven-bytes'],
  ])('refuses %s and takes the next calendar', async (_, name) => {
    warnings();
    const { stampWithCalendars } = await stamperFor([`${fixedCalendar.url}/${name}`, `${fixedCalendar.url}/valid`]);
    const bytes = await stampedBytes(stampWithCalendars, 'w');
    expect(pythonReads(bytes).attestations.map((a) => a.uri)).toEqual(['http://127.0.0.1:1/calendar/fisso']);
  });

  it('warns with the calendar address for each failed calendar, then fails', async () => {
    const warn = warnings();
    const modes = ['close', 'short', '500-message', 'html'];
    for (const [i, mode] of modes.entries()) await standIn.fault(`POST /calendar/${NAMES[i]}/digest`, mode);
    const { stampWithCalendars, OTS_CALENDARS } = await stamperFor(standInCalendars());
    await expect(stampWithCalendars(sha256('y').toString('hex'))).rejects.toHaveProperty('message', NO_CALENDAR);
    expect(warn.mock.calls.map(([text]) => text)).toEqual(
      OTS_CALENDARS.map((calendar) => `Calendario OTS ${calendar} non disponibile:`));
    expect(OTS_CALENDARS).toEqual(standInCalendars().map((url) => `${url}/digest`));
    expect(warn.mock.calls.every(([, error]) => error instanceof Error)).toBe(true);
  });
});

describe('stampWithCalendars: the saved proof', () => {
  async function stampedProof(document) {
    const { stampWithCalendars } = await stamperFor(standInCalendars());
    return stampedBytes(stampWithCalendars, document);
  }

  it('is a detached proof of the document digest, pending at the calendar, for both libraries', async () => {
    const document = Buffer.from('contratto di locazione, versione firmata');
    const bytes = await stampedProof(document);
    expect(pythonReads(bytes)).toMatchObject({
      digest: sha256(document).toString('hex'), hash_op: 'sha256',
      attestations: [{ kind: 'pending', uri: `${standIn.url}/calendar/a` }],
    });
    const proof = npmReads(bytes);
    expect(Buffer.from(proof.fileDigest())).toEqual(sha256(document));
    expect([...proof.timestamp.allAttestations().values()][0]).toBeInstanceOf(OpenTimestamps.Notary.PendingAttestation);
  });

  it('commits the document digest to exactly what the calendar timestamped (0x00 ‖ digest)', async () => {
    const document = Buffer.from('verbale di assemblea');
    const digest = sha256(document);
    const bytes = await stampedProof(document);
    // The reply on its own is the calendar's timestamp of the message it was sent.
    const reply = bytes.subarray(32 + 1 + 32 + 3);
    const calendarTimestamp = OpenTimestamps.Timestamp.deserialize(
      new OpenTimestamps.Context.StreamDeserialization(Array.from(reply)), [0x00, ...digest]);
    const [calendarCommitment] = calendarTimestamp.allAttestations().keys();
    expect(pythonReads(bytes).attestations[0].message).toBe(Buffer.from(calendarCommitment).toString('hex'));
  });

  it('verifies against its own document and fails against a different one', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const document = Buffer.from('atto notarile');
    const proof = npmReads(await stampedProof(document));
    const original = (bytes) => OpenTimestamps.DetachedTimestampFile.fromBytes(new OpenTimestamps.Ops.OpSHA256(), Array.from(bytes));
    await expect(OpenTimestamps.verify(proof, original(document), { ignoreBitcoinNode: true })).resolves.toBeDefined();
    await expect(OpenTimestamps.verify(proof, original(Buffer.from('atto notarile modificato')), { ignoreBitcoinNode: true }))
      .rejects.toThrow('File does not match original!');
  });
});
