// BOLT11-shaped Lightning payment requests for development orders. The
// encoding (amount, tagged fields, bech32 checksum) is real so decoders read
// them; the node key is a throw-away one, so nothing can ever pay them.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';

const CHARSET = 'qpzry9x8gf2tvdw0s3jn54khce6mua7l';
const GENERATOR = [0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3];
const TAG = { paymentHash: 1, paymentSecret: 16, description: 13, expiry: 6 };

function polymod(values) {
  let chk = 1;
  for (const value of values) {
    const top = chk >>> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ value;
    for (let i = 0; i < 5; i += 1) if ((top >>> i) & 1) chk ^= GENERATOR[i];
  }
  return chk >>> 0;
}

function checksum(hrp, words) {
  const expanded = [...hrp].map((c) => c.charCodeAt(0) >> 5).concat([0], [...hrp].map((c) => c.charCodeAt(0) & 31));
  const mod = polymod([...expanded, ...words, 0, 0, 0, 0, 0, 0]) ^ 1;
  return Array.from({ length: 6 }, (_, i) => (mod >>> (5 * (5 - i))) & 31);
}

function bytesToWords(bytes) {
  const words = [];
  let acc = 0;
  let bits = 0;
  for (const byte of bytes) {
    acc = (acc << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      words.push((acc >>> bits) & 31);
    }
    acc &= (1 << bits) - 1;
  }
  if (bits > 0) words.push((acc << (5 - bits)) & 31);
  return words;
}

function wordsToBytes(words) {
  const bytes = [];
  let acc = 0;
  let bits = 0;
  for (const word of words) {
    acc = (acc << 5) | word;
    bits += 5;
    while (bits >= 8) {
      bits -= 8;
      bytes.push((acc >>> bits) & 255);
    }
    acc &= (1 << bits) - 1;
  }
  if (bits > 0) bytes.push((acc << (8 - bits)) & 255);
  return Buffer.from(bytes);
}

function intToWords(value, minLength = 1) {
  const words = [];
  let rest = value;
  while (rest > 0) {
    words.unshift(rest % 32);
    rest = Math.floor(rest / 32);
  }
  while (words.length < minLength) words.unshift(0);
  return words;
}

function taggedField(tag, words) {
  return [tag, ...intToWords(words.length, 2), ...words];
}

// The shortest exact amount text: m = 100 000 sat, u = 100 sat, n = 0.1 sat.
export function amountText(sats) {
  if (!(Number.isInteger(sats) && sats > 0)) throw new RangeError('amount must be a positive whole number of satoshis');
  if (sats % 100000 === 0) return `${sats / 100000}m`;
  if (sats % 100 === 0) return `${sats / 100}u`;
  return `${sats * 10}n`;
}

const nodeKey = generateKeyPairSync('ec', { namedCurve: 'secp256k1' }).privateKey;

export function encodeInvoice({ sats, description, expirySeconds, timestamp = Math.floor(Date.now() / 1000) }) {
  const hrp = `lnbc${amountText(sats)}`;
  const data = [
    ...intToWords(timestamp, 7),
    ...taggedField(TAG.paymentHash, bytesToWords(createHash('sha256').update(randomBytes(32)).digest())),
    ...taggedField(TAG.paymentSecret, bytesToWords(randomBytes(32))),
    ...taggedField(TAG.description, bytesToWords(Buffer.from(description, 'utf8'))),
    ...taggedField(TAG.expiry, intToWords(expirySeconds)),
  ];
  // Signature over hrp and data as BOLT11 defines; recovery id 0 is not
  // computed, so the recovered node id is meaningless, as is the invoice.
  const signed = sign('sha256', Buffer.concat([Buffer.from(hrp, 'utf8'), wordsToBytes(data)]), { key: nodeKey, dsaEncoding: 'ieee-p1363' });
  const words = [...data, ...bytesToWords(Buffer.concat([signed, Buffer.from([0])]))];
  return `${hrp}1${[...words, ...checksum(hrp, words)].map((w) => CHARSET[w]).join('')}`;
}
