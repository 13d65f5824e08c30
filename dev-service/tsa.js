// RFC 3161 time-stamping authority stand-in: POST /tsa takes a TimeStampReq and answers a
// TimeStampResp signed by Debian's `openssl ts -reply`, with certificates made by `openssl req`
// and `openssl ca` the first time the service starts on a data folder. The CLI does the ASN.1
// and the signing the way a real authority's software does, so the replies are what the host's
// check and `openssl ts -verify` meet in production, and this file holds no encoder.
import { execFile } from 'node:child_process';
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { existsSync, mkdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { HttpError, sendBytes } from './http.js';

const TSA_QUERY_TYPE = 'application/timestamp-query';
const TSA_REPLY_TYPE = 'application/timestamp-reply';
/** The account the TSA asks for once credentials are switched on (POST /__dev/tsa/credentials). */
export const TSA_DEMO_CREDENTIALS = { user: 'studio-demo', password: 'marca-temporale-demo' };
// The policy every token names: an arbitrary development OID, as OpenSSL's own example uses.
const TSA_POLICY = '1.2.3.4.1';
// The certificate of the test CA, inside the TSA's folder: what scripts and tests trust.
const TSA_CA_FILE = 'ca.pem';

const ORGANIZATION = 'Quorvane dev-service';
const SUBJECTS = {
  ca: `/O=${ORGANIZATION}/CN=Quorvane dev-service test CA`,
  tsa: `/O=${ORGANIZATION}/CN=Quorvane dev-service TSA`,
  expired: `/O=${ORGANIZATION}/CN=Quorvane dev-service TSA (expired)`,
};
// The expired certificate's whole life lies in the past, so every token it signs is dated
// after its end.
const EXPIRED_VALIDITY = ['-startdate', '20200101000000Z', '-enddate', '20210101000000Z'];
const CA_DAYS = '3650';
const TSA_DAYS = '1825';
// What a folder holds once its certificates are made; anything less is made again.
const MADE_FILES = [TSA_CA_FILE, 'ca.key', 'tsa.pem', 'tsa.key', 'expired.pem'];
const JUNK_LENGTH = 48;
const EC_KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];

// The CA's and the authority's settings; `openssl ca` and `openssl ts` read their own sections.
// The "rejecting" authority accepts SHA-1 imprints only, so it refuses the SHA-256 queries
// every client here sends, with the status and text a real authority gives.
function opensslConfig(folder) {
  return `[ ca ]
default_ca = dev_ca
[ dev_ca ]
database = ${folder}/ca-index.txt
new_certs_dir = ${folder}
serial = ${folder}/ca-serial
certificate = ${folder}/${TSA_CA_FILE}
private_key = ${folder}/ca.key
default_md = sha256
default_days = ${TSA_DAYS}
policy = any_name
unique_subject = no
[ any_name ]
organizationName = optional
commonName = supplied
[ tsa_certificate ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ tsa ]
default_tsa = granting
[ granting ]
serial = ${folder}/tsa-serial
signer_digest = sha256
default_policy = ${TSA_POLICY}
digests = sha256, sha384, sha512
accuracy = secs:1
clock_precision_digits = 3
ordering = no
tsa_name = yes
ess_cert_id_alg = sha256
[ rejecting ]
serial = ${folder}/tsa-serial
signer_digest = sha256
default_policy = ${TSA_POLICY}
digests = sha1
`;
}

function openssl(args) {
  return new Promise((resolve, reject) => {
    execFile('openssl', args, { encoding: 'buffer', maxBuffer: 1024 * 1024 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`openssl ${args[0]} ${args[1] ?? ''}: ${stderr.toString().trim() || error.message}`));
      else resolve(stdout);
    });
  });
}

async function makeCertificates(folder) {
  const file = (name) => join(folder, name);
  const config = ['-config', file('openssl.cnf')];
  writeFileSync(file('openssl.cnf'), opensslConfig(folder));
  writeFileSync(file('ca-index.txt'), '');
  writeFileSync(file('ca-serial'), `${randomBytes(8).toString('hex')}\n`);
  await openssl(['req', '-x509', '-new', ...EC_KEY, '-keyout', file('ca.key'), '-out', file(TSA_CA_FILE),
    '-subj', SUBJECTS.ca, '-days', CA_DAYS,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  await openssl(['req', '-new', ...EC_KEY, '-keyout', file('tsa.key'), '-out', file('tsa.csr'), '-subj', SUBJECTS.tsa]);
  const certify = (out, extra) => openssl(['ca', '-batch', ...config, '-extensions', 'tsa_certificate', '-notext',
    '-in', file('tsa.csr'), '-out', file(out), ...extra]);
  await certify('tsa.pem', []);
  // The same key under a certificate whose validity has ended.
  await certify('expired.pem', ['-subj', SUBJECTS.expired, ...EXPIRED_VALIDITY]);
}

// Made beside the folder and moved into place whole: a start cut short leaves no half-made
// folder behind, and of two services starting on one data folder the second keeps the first's.
async function ensureCertificates(folder) {
  if (MADE_FILES.every((name) => existsSync(join(folder, name)))) return;
  rmSync(folder, { recursive: true, force: true });
  const making = `${folder}.making-${randomBytes(6).toString('hex')}`;
  mkdirSync(making, { recursive: true });
  try {
    await makeCertificates(making);
    renameSync(making, folder);
  } catch (error) {
    rmSync(making, { recursive: true, force: true });
    if (!MADE_FILES.every((name) => existsSync(join(folder, name)))) throw error;
  }
}

/**
 * The authority whose certificates are in `folder` (made when missing): where its CA certificate
 * is, and a signer of replies. Replies are signed one at a time: `openssl ts` counts the serial
 * numbers in a file.
 */
export async function openTsa(folder) {
  mkdirSync(dirname(folder), { recursive: true });
  await ensureCertificates(folder);
  // Written at every start: the folder may have moved since its certificates were made.
  writeFileSync(join(folder, 'openssl.cnf'), opensslConfig(folder));
  if (!existsSync(join(folder, 'tsa-serial'))) writeFileSync(join(folder, 'tsa-serial'), '01\n');
  let queue = Promise.resolve();
  // A file of its own for each query: the stand-ins of several checkouts may share the folder
  // (the local builds trust one CA), and one must never sign another's query.
  const reply = async (query, { section = 'granting', signer = 'tsa.pem' }) => {
    const queryFile = join(folder, `query-${randomBytes(8).toString('hex')}.tsq`);
    writeFileSync(queryFile, query);
    try {
      return await openssl(['ts', '-reply', '-config', join(folder, 'openssl.cnf'), '-section', section, '-queryfile', queryFile,
        '-signer', join(folder, signer), '-inkey', join(folder, 'tsa.key')]);
    } finally {
      rmSync(queryFile, { force: true });
    }
  };
  return {
    caFile: join(folder, TSA_CA_FILE),
    credentialsRequired: false,
    sign(query, how) {
      const signed = queue.then(() => reply(query, how));
      queue = signed.catch(() => {});
      return signed;
    },
  };
}

// The header and the content of one DER element starting at `at`.
function derElement(bytes, at) {
  if (at + 2 > bytes.length) throw new Error('DER element cut short');
  const first = bytes[at + 1];
  const lengthBytes = first & 0x80 ? first & 0x7f : 0;
  let length = lengthBytes ? 0 : first;
  for (let i = 0; i < lengthBytes; i += 1) length = length * 256 + bytes[at + 2 + i];
  const start = at + 2 + lengthBytes;
  if (start + length > bytes.length) throw new Error('DER element cut short');
  return { tag: bytes[at], start, end: start + length };
}

function derChildren(bytes, parent) {
  const children = [];
  for (let at = parent.start; at < parent.end; at = children[children.length - 1].end) children.push(derElement(bytes, at));
  return children;
}

// TimeStampReq ::= SEQUENCE { version, messageImprint SEQUENCE { hashAlgorithm, hashedMessage },
// reqPolicy OPTIONAL, nonce INTEGER OPTIONAL, certReq BOOLEAN DEFAULT FALSE, [0] extensions }
const DER_INTEGER = 0x02;
function queryFields(query) {
  const [, imprint, ...rest] = derChildren(query, derElement(query, 0));
  return { hashedMessage: derChildren(query, imprint)[1], nonce: rest.find((field) => field.tag === DER_INTEGER) };
}

// A copy of the query with the bytes of one field changed, its length and shape unchanged; a
// query too broken to find the field in goes as it came, and the authority rejects it as a real
// one would.
function alteredQuery(query, field, change) {
  const copy = Buffer.from(query);
  try {
    const at = field(queryFields(copy));
    if (at) change(copy, at);
  } catch {
    return query;
  }
  return copy;
}

const otherImprint = (query) => alteredQuery(query, (fields) => fields.hashedMessage, (bytes, { start, end }) => {
  for (let i = start; i < end; i += 1) bytes[i] ^= 0xff;
});
// A query without a nonce keeps having none.
const otherNonce = (query) => alteredQuery(query, (fields) => fields.nonce, (bytes, { end }) => { bytes[end - 1] ^= 0x01; });
const signed = (alter, how = {}) => (tsa, query) => tsa.sign(alter(query), how);
const asAsked = (query) => query;

// The reply bytes of each answer the TSA gives: its own, then one per fault mode.
const ANSWERS = {
  granted: signed(asAsked),
  rejection: signed(asAsked, { section: 'rejecting' }),
  'wrong-imprint': signed(otherImprint),
  'wrong-nonce': signed(otherNonce),
  'expired-certificate': signed(asAsked, { signer: 'expired.pem' }),
  junk: async () => randomBytes(JUNK_LENGTH),
};

/** The fault modes of the TSA (faults.js), each answering a query the way its name says. */
export const TSA_FAULT_MODES = Object.keys(ANSWERS).filter((mode) => mode !== 'granted');

function hasDemoCredentials(header) {
  const { user, password } = TSA_DEMO_CREDENTIALS;
  const expected = Buffer.from(`Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`);
  const given = Buffer.from(header ?? '');
  return given.length === expected.length && timingSafeEqual(given, expected);
}

function checkTsaRequest(ctx) {
  if (ctx.state.tsa.credentialsRequired && !hasDemoCredentials(ctx.req.headers.authorization)) {
    ctx.res.setHeader('WWW-Authenticate', 'Basic realm="Quorvane dev-service TSA", charset="UTF-8"');
    throw new HttpError(401, 'Credenziali dell\'autorità di marcatura temporale mancanti o errate.');
  }
  const type = (ctx.req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type !== TSA_QUERY_TYPE) throw new HttpError(415, `Il corpo deve essere ${TSA_QUERY_TYPE}.`);
}

/** Answers the query in ctx as `answer` (a key of ANSWERS) says. */
export async function answerTimestampQuery(ctx, answer) {
  checkTsaRequest(ctx);
  sendBytes(ctx.res, 200, TSA_REPLY_TYPE, await ANSWERS[answer](ctx.state.tsa, ctx.body));
}

export const tsaRoutes = [
  { method: 'POST', pattern: '/tsa', handler: (ctx) => answerTimestampQuery(ctx, 'granted'), errors: 'text' },
];
