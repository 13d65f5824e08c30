// ServiceApi against the local stand-in over loopback: what each route sends,
// what it returns and which text each kind of failure gives.
import { describe, it, expect, beforeAll, afterAll, beforeEach } from 'vitest';
import { createHash } from 'node:crypto';
import { ServiceApi } from '../../frontend/src/services/service-api.js';
import { startStandIn, MESSAGES } from './stand-in.js';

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

async function signedInApi(baseUrl = standIn.apiUrl) {
  const api = new ServiceApi(baseUrl);
  await api.register(EMAIL, PASSWORD, 'Studio Rossi');
  return api;
}

async function uploadDocument(api, name = 'contratto.pdf', content = `contenuto di ${name}`) {
  const file = new File([content], name, { type: 'application/pdf' });
  const result = await api.notarizeHash(sha256Hex(content), name, 'OTS', '', file);
  return { ...result, hash: sha256Hex(content) };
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
  ])('%s → %s', async (_name, mode, online) => {
    if (mode) await standIn.fault('GET /api/v1/status', mode);
    expect(await new ServiceApi(standIn.apiUrl).checkStatus()).toBe(online);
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
    ['a wrong password', () => {}, MESSAGES.loginFailed],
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
    await expect(new ServiceApi(standIn.apiUrl).register(EMAIL, PASSWORD)).rejects.toHaveProperty('message', MESSAGES.emailTaken);
  });
});

describe('notarization and archive', () => {
  it('uploads the document itself and lists the new record with its fingerprint', async () => {
    const api = await signedInApi();
    const { file_id: fileId, hash } = await uploadDocument(api, 'relazione.v2.docx');
    expect(fileId).toBeDefined();
    const records = await api.getUserFiles();
    expect(records).toEqual([expect.objectContaining({ id: fileId, filename: 'relazione.v2.docx', hash, status: 'pending' })]);
    expect(await api.getUserCredits()).toBe(2);
  });

  it('upload sends exactly the three form parts and no client code', async () => {
    const api = await signedInApi();
    const file = new File(['x'], 'relazione.v2.docx');
    await api.notarizeHash(sha256Hex('x'), 'relazione.v2.docx', 'OTS', 'CLIENTE-42', file);
    const [request] = await standIn.requestsTo('POST /api/v1/upload');
    expect(request.parts).toEqual(['file', 'method', 'notarize']);
    expect(request.file_names).toEqual(['relazione.v2.docx']);
    expect(request.headers.content_type).toMatch(/^multipart\/form-data; boundary=/);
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
    await expect(api.notarizeHash(sha256Hex('a'), 'a.txt', 'OP_RETURN', '', new File(['a'], 'a.txt')))
      .rejects.toHaveProperty('message', MESSAGES.opReturnDisabled);
  });

  it('deleteFile returns the whole envelope and the record is gone', async () => {
    const api = await signedInApi();
    const { file_id: fileId } = await uploadDocument(api);
    const envelope = await api.deleteFile(fileId);
    expect(envelope).toMatchObject({ status: 'success', message: MESSAGES.recordDeleted });
    expect(await api.getUserFiles()).toEqual([]);
    await expect(api.deleteFile(fileId)).rejects.toHaveProperty('message', MESSAGES.recordNotFound);
  });

  it('verifyHash tells registered, anchored and unknown fingerprints apart', async () => {
    const api = await signedInApi();
    const { file_id: fileId, hash } = await uploadDocument(api);
    expect(await api.verifyHash(hash)).toMatchObject({ found: true, anchored: false });
    await standIn.anchor(fileId);
    expect(await api.verifyHash(hash)).toMatchObject({ found: true, anchored: true });
    expect((await api.verifyHash(sha256Hex('mai registrato'))).found).toBe(false);
  });
});

describe('failure texts of the JSON routes', () => {
  const upload = (api) => api.notarizeHash(sha256Hex('d'), 'd.pdf', 'OTS', '', new File(['d'], 'd.pdf'));
  const routes = [
    ['login', 'POST /api/v1/login', (api) => api.login(EMAIL, PASSWORD), 'Credenziali non valide'],
    ['register', 'POST /api/v1/register', (api) => api.register('altro@example.it', PASSWORD), 'Errore durante la registrazione'],
    ['getUserCredits', 'GET /api/v1/user/credits', (api) => api.getUserCredits(), 'Impossibile recuperare crediti'],
    ['notarizeHash (upload)', 'POST /api/v1/upload', upload, 'Errore HTTP 500: Impossibile completare notarizzazione'],
    ['notarizeHash (JSON)', 'POST /api/v1/notarize-hash', (api) => api.notarizeHash(sha256Hex('e'), 'e.pdf'), 'Errore HTTP 500'],
    ['getUserFiles', 'GET /api/v1/files', (api) => api.getUserFiles(), 'Errore caricamento lista file'],
    ['deleteFile', 'DELETE /api/v1/file/:id', (api) => api.deleteFile(7), 'Errore durante la rimozione del record'],
    ['verifyHash', 'POST /api/v1/verify-hash', (api) => api.verifyHash(sha256Hex('f')), 'Errore verifica hash'],
  ];
  const outcomes = [
    ['HTTP 500 without message → the route fallback', '500', (fallback) => ({ message: fallback })],
    ['HTTP 500 with message → the service message', '500-message', () => ({ message: MESSAGES.simulatedError })],
    ['HTTP 200 HTML page → the parser error', 'html', () => SyntaxError],
    ['HTTP 200 not JSON → the parser error', 'not-json', () => SyntaxError],
    ['closed connection → the network error', 'close', () => TypeError],
  ];

  describe.each(routes)('%s', (_name, target, call, fallback) => {
    it.each(outcomes)('%s', async (_outcome, mode, expected) => {
      const api = await signedInApi();
      await standIn.fault(target, mode);
      const failure = call(api);
      const expectation = expected(fallback);
      if (typeof expectation === 'function') await expect(failure).rejects.toBeInstanceOf(expectation);
      else await expect(failure).rejects.toMatchObject(expectation);
    });
  });
});

describe('headers sent', () => {
  const file = () => new File(['h'], 'h.pdf');
  const routes = [
    ['login', 'POST /api/v1/login', (api) => api.login(EMAIL, PASSWORD), null, 'application/json'],
    ['register', 'POST /api/v1/register', (api) => api.register('altro@example.it', PASSWORD), null, 'application/json'],
    ['verifyHash', 'POST /api/v1/verify-hash', (api) => api.verifyHash(sha256Hex('h')), null, 'application/json'],
    ['checkStatus', 'GET /api/v1/status', (api) => api.checkStatus(), null, null],
    ['getUserCredits', 'GET /api/v1/user/credits', (api) => api.getUserCredits(), 'Bearer <redacted>', 'application/json'],
    ['getUserFiles', 'GET /api/v1/files', (api) => api.getUserFiles(), 'Bearer <redacted>', 'application/json'],
    ['deleteFile', 'DELETE /api/v1/file/:id', (api, id) => api.deleteFile(id), 'Bearer <redacted>', 'application/json'],
    ['notarizeHash (JSON)', 'POST /api/v1/notarize-hash', (api) => api.notarizeHash(sha256Hex('j'), 'j.pdf'), 'Bearer <redacted>', 'application/json'],
    ['notarizeHash (upload)', 'POST /api/v1/upload', (api) => api.notarizeHash(sha256Hex('h'), 'h.pdf', 'OTS', '', file()), 'Bearer <redacted>', expect.stringMatching(/^multipart\/form-data/)],
    ['downloadOtsBlob', 'GET /api/v1/file/:id/ots', (api, id) => api.downloadOtsBlob(id), 'Bearer <redacted>', null],
    ['downloadCertificateBlob', 'GET /api/v1/file/:id/certificate', (api, id) => api.downloadCertificateBlob(id).catch(() => {}), 'Bearer <redacted>', null],
    ['getCreditPackages', 'GET /api/v1/credit-packages', (api) => api.getCreditPackages(), 'Bearer <redacted>', 'application/json'],
  ];

  it.each(routes)('%s while signed in', async (_name, target, call, authorization, contentType) => {
    const api = await signedInApi();
    const { file_id: id } = await uploadDocument(api);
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
    const api = await signedInApi();
    const record = await uploadDocument(api);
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

  it.each(['html', '500', 'close'])('falls back to the legacy route when the current one answers %s', async (mode) => {
    const { api, id, hash } = await recordWithProof();
    await standIn.fault('GET /api/v1/file/:id/ots', mode);
    expectProofOf(await bytesOf(await api.downloadOtsBlob(id)), hash);
    const [legacy] = await standIn.requestsTo(`GET /download_ots/${id}`);
    expect(legacy.headers.authorization).toBe('Bearer <redacted>');
  });

  it.each([
    ['answers 500', '500'],
    ['answers an HTML page', 'html'],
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
    const { file_id: id } = await uploadDocument(api);
    await standIn.anchor(id);
    const certificate = await api.downloadCertificateBlob(id);
    expect(certificate.type).toBe('application/pdf');
    expect((await bytesOf(certificate)).subarray(0, 5).toString()).toBe('%PDF-');
  });

  it.each([
    ['a pending record (service message in the body)', null],
    ['an HTML page', 'html'],
    ['HTTP 500 with a message', '500-message'],
  ])('fails with the fixed text for %s', async (_name, mode) => {
    const api = await signedInApi();
    const { file_id: id } = await uploadDocument(api);
    if (mode) {
      await standIn.anchor(id);
      await standIn.fault('GET /api/v1/file/:id/certificate', mode);
    }
    await expect(api.downloadCertificateBlob(id)).rejects.toHaveProperty('message', CERTIFICATE_NOT_READY);
  });
});
