// Where a register record's proof comes from, against the stand-in: the record's own proof from
// the service (with its Bitcoin attestation once anchored); a fresh calendar stamp, flagged as
// carrying today's date, only when the service gives none. Proofs are read back with the
// independent OpenTimestamps library.
import { describe, it, expect, beforeAll, afterAll, beforeEach, afterEach, vi } from 'vitest';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import { ServiceApi } from '../../../frontend/src/services/service/service-api.js';
import { startStandIn } from '../stand-in.js';

const OpenTimestamps = createRequire(import.meta.url)('opentimestamps');
const PROOF_NOT_READY = 'La prova .ots crittografica è in corso di consolidamento sui calendari OpenTimestamps sul VPS.';
const NAMES = ['a', 'b', 'c', 'd'];

let standIn;
beforeAll(async () => { standIn = await startStandIn(); });
afterAll(() => standIn.close());
beforeEach(() => standIn.reset());
afterEach(() => {
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

// The calendar list is a build setting, read when the module loads.
async function proofSource() {
  vi.stubEnv('VITE_CALENDAR_URLS', NAMES.map((name) => `${standIn.url}/calendar/${name}`).join(','));
  vi.resetModules();
  return import('../../../frontend/src/services/proofs/proof-source.js');
}

async function notarizedRecord() {
  const api = new ServiceApi(standIn.apiUrl);
  await api.register('studio@example.it', 'segreta-123');
  const hash = createHash('sha256').update('atto di citazione').digest('hex');
  const { file_id: id } = await api.notarizeHash(hash, 'citazione.pdf', 'OTS', 'CL-1');
  return { api, record: { id, hash, filename: 'citazione.pdf' } };
}

async function attestationsOf(proof, hash) {
  const file = OpenTimestamps.DetachedTimestampFile.deserialize(Array.from(new Uint8Array(await proof.arrayBuffer())));
  expect(Buffer.from(file.fileDigest()).toString('hex')).toBe(hash);
  return file.timestamp.getAttestations();
}

const calendarRequests = async () => (await standIn.requests()).filter((entry) => entry.path.startsWith('/calendar/'));

describe('proofForRecord', () => {
  it('saves the service\'s own proof, with its Bitcoin attestation once anchored, and stamps nothing', async () => {
    const { proofForRecord } = await proofSource();
    const { api, record } = await notarizedRecord();
    await standIn.anchor(record.id);
    const before = (await calendarRequests()).length;
    const { proof, stampedToday } = await proofForRecord(api, record);
    expect(stampedToday).toBe(false);
    const kinds = [...await attestationsOf(proof, record.hash)].map((a) => a.constructor.name);
    expect(kinds).toContain('BitcoinBlockHeaderAttestation');
    expect((await calendarRequests()).length).toBe(before);
  });

  it.each([
    ['both service routes answer 500', ['500', '500']],
    ['the service answers HTML pages', ['html', 'html']],
    ['the service answers JSON instead of a proof', ['not-json', 'not-json']],
    ['the service drops the connection', ['close', 'close']],
  ])('falls back to a fresh stamp flagged as today\'s when %s', async (_name, [current, legacy]) => {
    const { proofForRecord } = await proofSource();
    const { api, record } = await notarizedRecord();
    await standIn.fault('GET /api/v1/file/:id/ots', current);
    await standIn.fault('GET /download_ots/:id', legacy);
    const { proof, stampedToday } = await proofForRecord(api, record);
    expect(stampedToday).toBe(true);
    const attestations = await attestationsOf(proof, record.hash);
    expect([...attestations].map((a) => a.constructor.name)).toEqual(['PendingAttestation']);
    const [stamp] = await standIn.requestsTo('POST /calendar/a/digest');
    expect(stamp.body_hex).toBe(`00${record.hash}`);
  });

  it.each([
    ['the calendars fail too', { hash: undefined, calendarsDown: true }],
    ['the record has no fingerprint to stamp', { hash: null, calendarsDown: false }],
  ])('fails with the service\'s text when %s', async (_name, { hash, calendarsDown }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { proofForRecord } = await proofSource();
    const { api, record } = await notarizedRecord();
    await standIn.fault('GET /api/v1/file/:id/ots', '500');
    await standIn.fault('GET /download_ots/:id', '500');
    if (calendarsDown) for (const name of NAMES) await standIn.fault(`POST /calendar/${name}/digest`, 'close');
    const target = hash === undefined ? record : { ...record, hash };
    await expect(proofForRecord(api, target)).rejects.toHaveProperty('message', PROOF_NOT_READY);
    if (!calendarsDown) expect(await calendarRequests()).toEqual([]);
  });
});

describe('proofsForNewRecords', () => {
  async function proofsOf(api, records, companions) {
    const outcomes = [];
    for await (const outcome of (await proofSource()).proofsForNewRecords(api, records, companions)) outcomes.push(outcome);
    return outcomes;
  }

  it('stamps the records at the calendars together, and takes each one\'s proof from the service when none answers', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { api, record } = await notarizedRecord();
    const records = [{ hash: record.hash, fileId: record.id }];
    const [stamped] = await proofsOf(api, records);
    await attestationsOf(stamped.proof, record.hash);
    expect(await standIn.requestsTo(`GET /api/v1/file/${record.id}/ots`)).toEqual([]);

    for (const name of NAMES) await standIn.fault(`POST /calendar/${name}/digest`, '500');
    const [fromService] = await proofsOf(api, records);
    await attestationsOf(fromService.proof, record.hash);
    expect(await standIn.requestsTo(`GET /api/v1/file/${record.id}/ots`)).toHaveLength(1);

    // Neither source: the record comes with the service's failure, not with a proof.
    await standIn.fault('GET /api/v1/file/:id/ots', '500');
    await standIn.fault('GET /download_ots/:id', '500');
    const [unproved] = await proofsOf(api, records);
    expect(unproved.proof).toBeUndefined();
    expect(unproved.failure).toHaveProperty('message', PROOF_NOT_READY);
  });

  // A document's time-stamp token is stamped in the record's tree: one calendar request for both,
  // and the token's proof is a proof of the token's own fingerprint.
  it('stamps the companions in the same request, after the records; with the calendars down they come with the failure', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { api, record } = await notarizedRecord();
    const companions = ['marca temporale uno', 'marca temporale due'].map((text) => createHash('sha256').update(text).digest('hex'));
    const before = (await calendarRequests()).length;
    const outcomes = await proofsOf(api, [{ hash: record.hash, fileId: record.id }], companions);
    expect(outcomes.map((outcome) => outcome.companion)).toEqual([undefined, 0, 1]);
    await attestationsOf(outcomes[0].proof, record.hash);
    await attestationsOf(outcomes[1].proof, companions[0]);
    await attestationsOf(outcomes[2].proof, companions[1]);
    expect((await calendarRequests()).length - before).toBe(1);

    for (const name of NAMES) await standIn.fault(`POST /calendar/${name}/digest`, '500');
    const [, ...unstamped] = await proofsOf(api, [{ hash: record.hash, fileId: record.id }], companions);
    expect(unstamped).toEqual([0, 1].map((companion) => ({
      companion, failure: expect.objectContaining({ message: 'Nessun calendario OpenTimestamps raggiungibile.' }),
    })));
  });
});

describe('a service\'s proof of another document', () => {
  const OTHER_DOCUMENT = 'La prova fornita dal servizio non riguarda questo documento: la sua impronta è diversa.';
  const otherHash = createHash('sha256').update('un altro documento').digest('hex');

  // The service answers the record's id with the proof of a record whose fingerprint differs.
  it.each([
    ['the archive: stamped afresh instead', false, async (source, api, id) => {
      const { proof, stampedToday } = await source.proofForRecord(api, { id, hash: otherHash });
      expect(stampedToday).toBe(true);
      await attestationsOf(proof, otherHash);
    }],
    ['the archive, with the calendars down: refused with the reason', true, async (source, api, id) => {
      await expect(source.proofForRecord(api, { id, hash: otherHash })).rejects.toThrow(OTHER_DOCUMENT);
    }],
    ['a batch, with the calendars down: the record comes with the refusal, not a proof', true, async (source, api, id) => {
      const outcomes = [];
      for await (const outcome of source.proofsForNewRecords(api, [{ hash: otherHash, fileId: id }])) outcomes.push(outcome);
      expect(outcomes).toHaveLength(1);
      expect(outcomes[0].proof).toBeUndefined();
      expect(outcomes[0].failure).toBeInstanceOf(source.ProofOfAnotherDocument);
    }],
  ])('%s', async (_name, calendarsDown, check) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const source = await proofSource();
    const { api, record } = await notarizedRecord();
    if (calendarsDown) for (const name of NAMES) await standIn.fault(`POST /calendar/${name}/digest`, '500');
    await check(source, api, record.id);
  });
});

// Records a stop of the program left without proofs beside their documents: the service's own
// proofs first (they carry the day of acceptance), one calendar request for all the rest.
describe('proofsForEarlierRecords', () => {
  async function proofsOf(api, records) {
    const outcomes = [];
    for await (const outcome of (await proofSource()).proofsForEarlierRecords(api, records)) outcomes.push(outcome);
    return outcomes;
  }
  const otherHash = createHash('sha256').update('un documento che il servizio non conosce').digest('hex');

  it('takes the service\'s proof of each record it proves, and stamps the others together', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { api, record } = await notarizedRecord();
    const second = await api.notarizeHash(createHash('sha256').update('seconda memoria').digest('hex'), 'memoria.pdf', 'OTS', '');
    // The service's proof of record.id proves record.hash, not this fingerprint: it is stamped instead.
    const records = [{ hash: otherHash, fileId: record.id }, { hash: record.hash, fileId: record.id }, { hash: otherHash, fileId: second.file_id }];
    const before = (await calendarRequests()).length;
    const outcomes = await proofsOf(api, records);
    expect(outcomes.map(({ record: r, stampedToday }) => [records.indexOf(r), stampedToday])).toEqual([[1, false], [0, true], [2, true]]);
    for (const { record: r, proof } of outcomes) await attestationsOf(proof, r.hash);
    expect((await calendarRequests()).length - before).toBe(1);
  });

  it('asks the service nothing when signed out, and gives the calendars\' failure when they are down', async () => {
    const { api: signedIn, record } = await notarizedRecord();
    const signedOut = new ServiceApi(standIn.apiUrl);
    await signedOut.ready;
    const records = [{ hash: record.hash, fileId: record.id }];
    const [stamped] = await proofsOf(signedOut, records);
    expect(stamped.stampedToday).toBe(true);
    await attestationsOf(stamped.proof, record.hash);
    expect(await standIn.requestsTo(`GET /api/v1/file/${record.id}/ots`)).toEqual([]);

    vi.spyOn(console, 'warn').mockImplementation(() => {});
    for (const name of NAMES) await standIn.fault(`POST /calendar/${name}/digest`, '500');
    expect(await proofsOf(signedIn, [{ hash: otherHash, fileId: record.id }])).toEqual([{
      record: { hash: otherHash, fileId: record.id },
      failure: expect.objectContaining({ message: 'Nessun calendario OpenTimestamps raggiungibile.' }),
    }]);
  });
});
