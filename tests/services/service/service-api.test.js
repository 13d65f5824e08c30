// ServiceApi against the local stand-in over loopback: what each route sends,
// what it returns and which text each kind of failure gives.
import { describe, it, expect, beforeAll, afterAll, beforeEach } from 'vitest';
import { createHash } from 'node:crypto';
import { ServiceApi, ServiceError } from '../../../frontend/src/services/service/service-api.js';
import { RequestTimeoutError } from '../../../frontend/src/services/http.js';
import { startStandIn } from '../stand-in.js';

const EMAIL = 'studio@example.it';
const PASSWORD = 'segreta-123';
const PROOF_MAGIC = '004f70656e54696d657374616d7073000050726f6f6600bf89e2e884e89294';
const PROOF_NOT_READY = 'La prova .ots crittografica è in corso di consolidamento sui calendari OpenTimestamps sul VPS.';
const CERTIFICATE_NOT_READY = 'Certificato non ancora disponibile (in attesa di ancoraggio blocco Bitcoin)';

let standIn;
beforeAll(async () => { standIn = await startStandIn(); });
afterAll(() => standIn.close());
beforeEach(() => standIn.reset());

const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Short enough that a test waits little for a silent service, long enough for a loaded machine.
const TEST_DEADLINES_MS = { service: 2500, status: 1500 };

async function signedInApi(baseUrl = standIn.apiUrl) {
  const api = new ServiceApi(baseUrl);
  await api.register(EMAIL, PASSWORD, 'Studio Rossi');
  return api;
}

/** The same session with the short test deadlines (registration alone may take a while). */
async function impatientApi() {
  const api = new ServiceApi(standIn.apiUrl, { deadlinesMs: TEST_DEADLINES_MS });
  await api.setToken((await signedInApi()).token);
  return api;
}

/** Registers a document by its fingerprint, as the screens do. */
async function notarizeDocument(api, name = 'contratto.pdf', content = `contenuto di ${name}`) {
  const hash = sha256Hex(content);
  const result = await api.notarizeHash(hash, name, 'OTS', 'CLIENTE-42');
  return { ...result, hash };
}

async function bytesOf(blob) {
  return Buffer.from(await blob.arrayBuffer());
}

describe('checkStatus', () => {
  it.each([
    ['online service', null, true],
    ['HTTP 500', '500', false],
    ['HTTP 200 with an HTML page', 'html', false],
    ['HTTP 200 with a body that is not JSON', 'not-json', false],
    ['closed connection', 'close', false],
    ['no answer within the status deadline', 'hang', false],
    ['an answer without end', 'oversized', false],
  ])('%s → %s', async (_name, mode, online) => {
    if (mode) await standIn.fault('GET /api/v1/status', mode);
    expect(await new ServiceApi(standIn.apiUrl, { deadlinesMs: TEST_DEADLINES_MS }).checkStatus()).toBe(online);
  });

  it('gives up on a silent service after the short status deadline, not the service one', async () => {
    await standIn.fault('GET /api/v1/status', 'hang');
    const api = new ServiceApi(standIn.apiUrl, { deadlinesMs: { service: 60_000, status: 300 } });
    const started = Date.now();
    expect(await api.checkStatus()).toBe(false);
    expect(Date.now() - started).toBeLessThan(3000);
  });

  it('is false when nothing listens at the address', async () => {
    expect(await new ServiceApi('http://127.0.0.1:1/api/v1').checkStatus()).toBe(false);
  });
});

describe('sign-in and registration', () => {
  it('register holds the new token and the account starts with 3 credits', async () => {
    const api = new ServiceApi(standIn.apiUrl);
    const envelope = await api.register(EMAIL, PASSWORD);
    expect(envelope.status).toBe('success');
    expect(api.token).toBe(envelope.auth_token);
    expect(await api.getUserCredits()).toBe(3);
    const [request] = await standIn.requestsTo('POST /api/v1/register');
    expect(request.json_keys).toEqual(['email', 'password', 'nome']);
  });

  it('login replaces the held token with the new one', async () => {
    const api = await signedInApi();
    const before = api.token;
    const envelope = await api.login(EMAIL, PASSWORD);
    expect(api.token).toBe(envelope.auth_token);
    expect(api.token).not.toBe(before);
    const [request] = await standIn.requestsTo('POST /api/v1/login');
    expect(request.json_keys).toEqual(['email', 'password']);
  });

  it.each([
    ['a wrong password', () => {}, 'Email o password non corretti.'],
    ['HTTP 500 without message', () => standIn.fault('POST /api/v1/login', '500'), 'Credenziali non valide'],
  ])('a failed login (%s) keeps the token held before', async (_name, arrange, text) => {
    const api = await signedInApi();
    const before = api.token;
    await arrange();
    await expect(api.login(EMAIL, 'sbagliata')).rejects.toHaveProperty('message', text);
    expect(api.token).toBe(before);
  });

  it('register of a taken e-mail fails with the service message', async () => {
    await signedInApi();
    await expect(new ServiceApi(standIn.apiUrl).register(EMAIL, PASSWORD)).rejects.toHaveProperty('message', 'Esiste già un account con questa email.');
  });
});

describe('notarization and archive', () => {
  it('registers the fingerprint with the client code and sends nothing of the document', async () => {
    const api = await signedInApi();
    const { file_id: fileId, hash } = await notarizeDocument(api, 'relazione.v2.docx');
    expect(fileId).toBeDefined();
    const records = await api.getUserFiles();
    expect(records).toEqual([expect.objectContaining({
      id: fileId, filename: 'relazione.v2.docx', hash, status: 'pending', client_code: 'CLIENTE-42',
    })]);
    expect(await api.getUserCredits()).toBe(2);
    expect(await standIn.requestsTo('POST /api/v1/upload')).toEqual([]);
  });

  it('notarizes a bare fingerprint with the JSON form', async () => {
    const api = await signedInApi();
    const hash = sha256Hex('solo impronta');
    const result = await api.notarizeHash(hash, 'impronta.txt', 'OTS', 'CLIENTE-42');
    const [record] = await api.getUserFiles();
    expect(record).toMatchObject({ id: result.file_id, hash, filename: 'impronta.txt' });
    const [request] = await standIn.requestsTo('POST /api/v1/notarize-hash');
    expect(request.json_keys).toEqual(['hash', 'filename', 'method', 'client_code', 'notarize']);
  });

  it('passes the service refusal of a method on unchanged', async () => {
    const api = await signedInApi();
    await expect(api.notarizeHash(sha256Hex('a'), 'a.txt', 'OP_RETURN'))
      .rejects.toMatchObject({ message: 'Il metodo OP_RETURN non è disponibile su questo servizio (op_return_disabled).', status: 403 });
  });

  it('deleteFile returns the whole envelope and the record is gone', async () => {
    const api = await signedInApi();
    const { file_id: fileId } = await notarizeDocument(api);
    const envelope = await api.deleteFile(fileId);
    expect(envelope).toMatchObject({ status: 'success', message: "Record rimosso dall'archivio." });
    expect(await api.getUserFiles()).toEqual([]);
    await expect(api.deleteFile(fileId)).rejects.toHaveProperty('message', 'Record non trovato nel tuo archivio.');
  });

  it('verifyHash tells registered, anchored and unknown fingerprints apart', async () => {
    const api = await signedInApi();
    const { file_id: fileId, hash } = await notarizeDocument(api);
    expect(await api.verifyHash(hash)).toMatchObject({ found: true, anchored: false });
    await standIn.anchor(fileId);
    expect(await api.verifyHash(hash)).toMatchObject({ found: true, anchored: true });
    expect((await api.verifyHash(sha256Hex('mai registrato'))).found).toBe(false);
  });
});

describe('failure texts of the JSON routes', () => {
  // Fallback texts: after an HTTP 500, and after a 200 whose body the route cannot use (where
  // naming an HTTP error would mislead).
  const routes = [
    ['login', 'POST /api/v1/login', (api) => api.login(EMAIL, PASSWORD), 'Credenziali non valide', 'Credenziali non valide'],
    ['register', 'POST /api/v1/register', (api) => api.register('altro@example.it', PASSWORD),
      'Errore durante la registrazione', 'Errore durante la registrazione'],
    ['getUserCredits', 'GET /api/v1/user/credits', (api) => api.getUserCredits(), 'Impossibile recuperare crediti', 'Impossibile recuperare crediti'],
    ['notarizeHash', 'POST /api/v1/notarize-hash', (api) => api.notarizeHash(sha256Hex('e'), 'e.pdf'),
      'Errore HTTP 500', 'Errore durante la notarizzazione'],
    ['getUserFiles', 'GET /api/v1/files', (api) => api.getUserFiles(), 'Errore caricamento lista file', 'Errore caricamento lista file'],
    ['deleteFile', 'DELETE /api/v1/file/:id', (api) => api.deleteFile(7),
      'Errore durante la rimozione del record', 'Errore durante la rimozione del record'],
    ['verifyHash', 'POST /api/v1/verify-hash', (api) => api.verifyHash(sha256Hex('f')), 'Errore verifica hash', 'Errore verifica hash'],
  ];
  const outcomes = [
    ['HTTP 500 without message → the route fallback', '500', (onError) => ({ message: onError, status: 500 })],
    ['HTTP 500 with message → the service message', '500-message', () => ({ message: 'Errore simulato dal servizio di sviluppo.', status: 500 })],
    ['HTTP 200 HTML page → the route fallback', 'html', (_, unusable) => ({ message: unusable, status: 200 })],
    ['HTTP 200 not JSON → the route fallback', 'not-json', (_, unusable) => ({ message: unusable, status: 200 })],
    ['an answer without end → the route fallback', 'oversized', (_, unusable) => ({ message: unusable, status: 200 })],
    ['closed connection → the network error', 'close', () => TypeError],
    ['no answer in time → the timeout text', 'hang', () => RequestTimeoutError],
  ];

  describe.each(routes)('%s', (_name, target, call, onError, unusable) => {
    it.each(outcomes)('%s', async (_outcome, mode, expected) => {
      // Only the silent service is waited out; an answer without end may take its time to reach the bound.
      const api = mode === 'hang' ? await impatientApi() : await signedInApi();
      await standIn.fault(target, mode);
      const failure = call(api);
      const expectation = expected(onError, unusable);
      if (typeof expectation === 'function') await expect(failure).rejects.toBeInstanceOf(expectation);
      else await expect(failure).rejects.toMatchObject(expectation);
    });
  });

  it('the timeout text is Italian and names the deadline', async () => {
    const api = new ServiceApi(standIn.apiUrl, { deadlinesMs: { service: 2000, status: 1500 } });
    await standIn.fault('POST /api/v1/verify-hash', 'hang');
    await expect(api.verifyHash(sha256Hex('t'))).rejects.toThrow('Nessuna risposta dal server entro 2 secondi.');
  });
});

describe('answers of another shape than the route\'s', () => {
  const record = { id: 1, filename: 'a.pdf', hash: 'ab'.repeat(32), uploaded_at: '2026-12-16T09:15:03', status: 'pending' };
  const { id: _id, ...recordWithoutId } = record;
  const cases = [
    ['a null record in the list', 'GET /api/v1/files', (api) => api.getUserFiles(), { status: 'success', data: [record, null] }, 'Errore caricamento lista file'],
    ['a record without id', 'GET /api/v1/files', (api) => api.getUserFiles(), { status: 'success', data: [recordWithoutId] }, 'Errore caricamento lista file'],
    ['a record with a numeric name', 'GET /api/v1/files', (api) => api.getUserFiles(), { status: 'success', data: [{ ...record, filename: 7 }] }, 'Errore caricamento lista file'],
    ['a list that is not a list', 'GET /api/v1/files', (api) => api.getUserFiles(), { status: 'success', data: { 0: record } }, 'Errore caricamento lista file'],
    ['success without data (list)', 'GET /api/v1/files', (api) => api.getUserFiles(), { status: 'success' }, 'Errore caricamento lista file'],
    ['success without data (notarize)', 'POST /api/v1/notarize-hash', (api) => api.notarizeHash(sha256Hex('s'), 's.pdf'), { status: 'success' }, 'Errore durante la notarizzazione'],
    ['data without file_id (notarize)', 'POST /api/v1/notarize-hash', (api) => api.notarizeHash(sha256Hex('s'), 's.pdf'), { status: 'success', data: {} }, 'Errore durante la notarizzazione'],
    ['success without credits', 'GET /api/v1/user/credits', (api) => api.getUserCredits(), { status: 'success' }, 'Impossibile recuperare crediti'],
    ['credits as text', 'GET /api/v1/user/credits', (api) => api.getUserCredits(), { status: 'success', credits: 'tre' }, 'Impossibile recuperare crediti'],
    ['success without data (verify)', 'POST /api/v1/verify-hash', (api) => api.verifyHash(sha256Hex('v')), { status: 'success' }, 'Errore verifica hash'],
    ['a JSON null', 'POST /api/v1/verify-hash', (api) => api.verifyHash(sha256Hex('v')), null, 'Errore verifica hash'],
    ['success without a token (login)', 'POST /api/v1/login', (api) => api.login(EMAIL, PASSWORD), { status: 'success' }, 'Credenziali non valide'],
  ];

  it.each(cases)('%s fails with the route\'s text', async (_name, target, call, answer, text) => {
    const api = await signedInApi();
    await standIn.answerWith(target, answer);
    const failure = call(api);
    await expect(failure).rejects.toBeInstanceOf(ServiceError);
    await expect(failure).rejects.toMatchObject({ message: text, status: 200 });
  });

  it('a list of well-formed records passes unchanged', async () => {
    const api = await signedInApi();
    await standIn.answerWith('GET /api/v1/files', { status: 'success', data: [record, { ...record, id: 'r-2' }] });
    expect(await api.getUserFiles()).toEqual([record, { ...record, id: 'r-2' }]);
  });
});

describe('headers sent', () => {
  const routes = [
    ['login', 'POST /api/v1/login', (api) => api.login(EMAIL, PASSWORD), null, 'application/json'],
    ['register', 'POST /api/v1/register', (api) => api.register('altro@example.it', PASSWORD), null, 'application/json'],
    ['verifyHash', 'POST /api/v1/verify-hash', (api) => api.verifyHash(sha256Hex('h')), null, 'application/json'],
    ['checkStatus', 'GET /api/v1/status', (api) => api.checkStatus(), null, null],
    ['getUserCredits', 'GET /api/v1/user/credits', (api) => api.getUserCredits(), 'Bearer <redacted>', 'application/json'],
    ['getUserFiles', 'GET /api/v1/files', (api) => api.getUserFiles(), 'Bearer <redacted>', 'application/json'],
    ['deleteFile', 'DELETE /api/v1/file/:id', (api, id) => api.deleteFile(id), 'Bearer <redacted>', 'application/json'],
    ['notarizeHash', 'POST /api/v1/notarize-hash', (api) => api.notarizeHash(sha256Hex('j'), 'j.pdf'), 'Bearer <redacted>', 'application/json'],
    ['downloadOtsBlob', 'GET /api/v1/file/:id/ots', (api, id) => api.downloadOtsBlob(id), 'Bearer <redacted>', null],
    ['downloadCertificateBlob', 'GET /api/v1/file/:id/certificate', (api, id) => api.downloadCertificateBlob(id).catch(() => {}), 'Bearer <redacted>', null],
    ['getCreditPackages', 'GET /api/v1/credit-packages', (api) => api.getCreditPackages(), 'Bearer <redacted>', 'application/json'],
  ];

  it.each(routes)('%s while signed in', async (_name, target, call, authorization, contentType) => {
    const api = await signedInApi();
    const { file_id: id } = await notarizeDocument(api);
    await call(api, id);
    const [method, pattern] = target.split(' ');
    const path = pattern.replace(':id', id);
    const sent = (await standIn.requestsTo(`${method} ${path}`)).at(-1);
    expect(sent.headers).toMatchObject({ authorization, content_type: contentType });
    if (authorization) expect(sent.authorization_valid).toBe(true);
  });

  it('getUserCredits without a token sends the JSON type alone', async () => {
    await new ServiceApi(standIn.apiUrl).getUserCredits().catch(() => {});
    const [sent] = await standIn.requestsTo('GET /api/v1/user/credits');
    expect(sent.headers).toMatchObject({ authorization: null, content_type: 'application/json' });
  });
});

describe('downloadOtsBlob', () => {
  async function recordWithProof() {
    const api = await impatientApi();
    const record = await notarizeDocument(api);
    return { api, id: record.file_id, hash: record.hash };
  }

  function expectProofOf(bytes, hash) {
    expect(bytes.subarray(0, 31).toString('hex')).toBe(PROOF_MAGIC);
    expect(bytes.subarray(33, 65).toString('hex')).toBe(hash);
  }

  it('returns the current route proof and never asks the legacy route', async () => {
    const { api, id, hash } = await recordWithProof();
    const proof = await api.downloadOtsBlob(id);
    expect(proof.type).toBe('application/octet-stream');
    expectProofOf(await bytesOf(proof), hash);
    expect(await standIn.requestsTo(`GET /download_ots/${id}`)).toEqual([]);
  });

  it.each(['html', '500', 'close', 'not-json', 'oversized', 'hang'])('falls back to the legacy route when the current one answers %s', async (mode) => {
    const { api, id, hash } = await recordWithProof();
    await standIn.fault('GET /api/v1/file/:id/ots', mode);
    expectProofOf(await bytesOf(await api.downloadOtsBlob(id)), hash);
    const [legacy] = await standIn.requestsTo(`GET /download_ots/${id}`);
    expect(legacy.headers.authorization).toBe('Bearer <redacted>');
  });

  it.each([
    ['answers 500', '500'],
    ['answers an HTML page', 'html'],
    ['answers something that is not a proof file', 'not-json'],
    ['answers without end', 'oversized'],
  ])('fails with the consolidation text when the legacy route also %s', async (_name, mode) => {
    const { api, id } = await recordWithProof();
    await standIn.fault('GET /api/v1/file/:id/ots', '500');
    await standIn.fault('GET /download_ots/:id', mode);
    await expect(api.downloadOtsBlob(id)).rejects.toHaveProperty('message', PROOF_NOT_READY);
  });

  it('fails with the consolidation text when the legacy route redirects to the login page', async () => {
    const { api, id } = await recordWithProof();
    await standIn.fault('GET /api/v1/file/:id/ots', '500');
    await api.setToken(null);
    await expect(api.downloadOtsBlob(id)).rejects.toHaveProperty('message', PROOF_NOT_READY);
    const [legacy] = await standIn.requestsTo(`GET /download_ots/${id}`);
    expect(legacy.headers.authorization).toBe(null);
    expect((await standIn.requests()).some((entry) => entry.path === '/login')).toBe(true);
  });

  it('fails with the network error when the legacy request gets no answer', async () => {
    const { api, id } = await recordWithProof();
    await standIn.fault('GET /api/v1/file/:id/ots', '500');
    await standIn.fault('GET /download_ots/:id', 'close');
    await expect(api.downloadOtsBlob(id)).rejects.toBeInstanceOf(TypeError);
  });

  it('uses /download_ots directly below a base address without /api/v1', async () => {
    const { api, id, hash } = await recordWithProof();
    const rootApi = new ServiceApi(standIn.url);
    await rootApi.setToken(api.token);
    expectProofOf(await bytesOf(await rootApi.downloadOtsBlob(id)), hash);
    expect(await standIn.requestsTo(`GET /download_ots/${id}`)).toHaveLength(1);
  });
});

describe('downloadCertificateBlob', () => {
  it('returns the PDF once the record is anchored', async () => {
    const api = await signedInApi();
    const { file_id: id } = await notarizeDocument(api);
    await standIn.anchor(id);
    const certificate = await api.downloadCertificateBlob(id);
    expect(certificate.type).toBe('application/pdf');
    expect((await bytesOf(certificate)).subarray(0, 5).toString()).toBe('%PDF-');
  });

  it.each([
    ['a pending record (service message in the body)', null],
    ['an HTML page', 'html'],
    ['HTTP 500 with a message', '500-message'],
    ['an answer without end', 'oversized'],
  ])('fails with the fixed text for %s', async (_name, mode) => {
    const api = await signedInApi();
    const { file_id: id } = await notarizeDocument(api);
    if (mode) {
      await standIn.anchor(id);
      await standIn.fault('GET /api/v1/file/:id/certificate', mode);
    }
    await expect(api.downloadCertificateBlob(id)).rejects.toHaveProperty('message', CERTIFICATE_NOT_READY);
  });
});
