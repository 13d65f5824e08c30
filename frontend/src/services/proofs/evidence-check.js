// The verify screen's checks of a document with its evidence, without the screen: the document's
// fingerprint, its proof (".ots") read once, completed from its calendars when pending, kept in
// the register and checked against the block sources, and its RFC 3161 token (".tsr", ".tst")
// checked by the host. One check asks the block sources once per block, however many steps look
// at the block: completing, keeping and checking the proof all go through its one header lookup.
import { bytesToHex } from '../bytes.js';
import { fingerprintList } from '../host/fingerprint.js';
import { checkTimestampReply } from '../host/host-documents.js';
import { TSA_MAX_REPLY } from '../tokens/timestamp-authority.js';
import { agreedHeaderAt, oncePerHeight } from './block-source.js';
import { UPGRADE_CALENDARS } from './calendars.js';
import { documentDigest } from './document-digest.js';
import { OP_SHA256, parseDetachedProof, serializeDetachedProof } from './ots-codec.js';
import { completeProof } from './ots-upgrade.js';
import { checkParsedProof } from './proof-check.js';

const TEXT = {
  proofTooLarge: 'File troppo grande per essere una prova .ots.',
  tokenTooLarge: 'File troppo grande per essere una marca temporale.',
  registerFailedLog: 'Prova non conservata nel registro delle prove:',
};

// Proofs are a few kilobytes; anything far larger is not one.
const PROOF_MAX_BYTES = 1024 * 1024;
// The files held beside a document, by their extension: "{document}.ots", "{document}.tsr".
const SIDE_FILES = {
  proof: { pattern: /\.ots$/i, maxBytes: PROOF_MAX_BYTES, tooLarge: { code: 'proof-too-large', text: TEXT.proofTooLarge } },
  token: { pattern: /\.ts[rt]$/i, maxBytes: TSA_MAX_REPLY, tooLarge: { code: 'token-too-large', text: TEXT.tokenTooLarge } },
};
const isSideFile = (file) => Object.values(SIDE_FILES).some(({ pattern }) => pattern.test(file.name));

/** The name of the document a side file belongs to: its own less the extension. */
export const documentNameOf = (side) => side.name.replace(/\.[^.]*$/, '');

/** Failures of reading whose own text tells the user what to do (the others are the reader's). */
export const READ_FAILURES_SHOWN = new Set(Object.values(SIDE_FILES).map(({ tooLarge }) => tooLarge.code));

/**
 * The document, proof and token a set of files names: the document named like the proof or the
 * token, else the first other file.
 */
export function sidesOf(files) {
  const proof = files.find((file) => SIDE_FILES.proof.pattern.test(file.name)) ?? null;
  const token = files.find((file) => SIDE_FILES.token.pattern.test(file.name)) ?? null;
  const documents = files.filter((file) => !isSideFile(file));
  const named = documents.find((file) => [proof, token].some((side) => side && documentNameOf(side) === file.name));
  return { document: named ?? documents[0] ?? null, proof, token };
}

async function sideBytes(file, { maxBytes, tooLarge }) {
  if (file.size > maxBytes) throw Object.assign(new Error(tooLarge.text), { code: tooLarge.code });
  return new Uint8Array(await file.arrayBuffer());
}

/** The document's SHA-256 fingerprint, as hexadecimal text; fails with the reader's error. */
export async function documentFingerprint(file) {
  const outcome = await fingerprintList([file]).outcome(0);
  if (outcome.error !== undefined) throw outcome.error;
  return outcome.hash;
}

/**
 * The bytes of the side files given and the document's fingerprint; throws when one cannot be
 * read (its code one of READ_FAILURES_SHOWN when it is too large).
 */
export async function readSides({ document, proof, token }) {
  return {
    proofBytes: proof ? await sideBytes(proof, SIDE_FILES.proof) : null,
    tokenBytes: token ? await sideBytes(token, SIDE_FILES.token) : null,
    documentHash: document ? await documentFingerprint(document) : null,
  };
}

/**
 * Keeps a proof of this document in the register (a failure there only logged); answers the entry
 * now kept, the proof merged into what it held, or null.
 */
async function keptInRegister(register, entry, headerAt) {
  try {
    return await register.keep(entry, headerAt);
  } catch (failure) {
    console.warn(TEXT.registerFailedLog, failure);
    return null;
  }
}

/**
 * @typedef {object} ProofSideCheck
 * @property {string} digest the proof's digest of the document, hex
 * @property {boolean} byFingerprint whether that digest is the SHA-256 fingerprint (the service
 *   and the host know the document by it)
 * @property {string|null} documentHash the document's digest with the proof's algorithm, null
 *   without a document
 * @property {import('./proof-check.js').ProofCheck} check
 * @property {import('./ots-upgrade.js').UpgradeResult['calendars']} calendars the calendars' answers
 * @property {{bytes: Uint8Array, kept: Uint8Array|null}|null} completed the proof completed here,
 *   and the register's proof of the document it was merged into (null when not kept); null when
 *   nothing was added to it
 */

/**
 * Checks a proof (bytes of a ".ots") against the document (its File and fingerprint; both null
 * for a proof alone): read once, completed first when pending and for this document, kept in
 * `register` (a ProofRegister) when it is of this document's fingerprint, then checked, every
 * step through one header lookup. Throws OtsFormatError for a damaged proof.
 * @returns {Promise<ProofSideCheck>}
 */
export async function checkProofSide(register, proofBytes, { document, fingerprint, documentName }, {
  calendars = UPGRADE_CALENDARS, headerAt = agreedHeaderAt,
} = {}) {
  const proof = parseDetachedProof(proofBytes);
  const digest = bytesToHex(proof.digest);
  // A proof made with SHA-1 or RIPEMD-160 is held against the document hashed the same way.
  const byFingerprint = proof.hashOp === OP_SHA256;
  const documentHash = fingerprint && !byFingerprint ? await documentDigest(document, proof.hashOp) : fingerprint;
  const forThisDocument = documentHash === null || documentHash.toLowerCase() === digest;
  const lookup = oncePerHeight(headerAt);
  const upgrade = forThisDocument ? await completeProof(proof, calendars, lookup) : { changed: false, calendars: [] };
  const bytes = upgrade.changed ? serializeDetachedProof(proof) : proofBytes;
  const check = await checkParsedProof(proof, documentHash, lookup);
  let completed = null;
  if (upgrade.changed) {
    const kept = await keptInRegister(register, { proof: bytes, fileName: documentName }, lookup);
    completed = { bytes, kept: kept?.proof ?? null };
  } else if (forThisDocument && byFingerprint) {
    // The register keeps proofs by the document's SHA-256 fingerprint only; nothing waits on it.
    keptInRegister(register, { proof: bytes, fileName: documentName, fingerprint: documentHash ?? digest }, lookup);
  }
  return {
    digest, byFingerprint, documentHash, check, calendars: upgrade.calendars, completed,
  };
}

/**
 * The host's check of a token for the document's fingerprint (with the authority's certificates
 * the user gave, base64 DER): {fields, caFile, failure: null} for a good token, {fields: null,
 * caFile: null, failure} with the host's failure otherwise. Only the host checks tokens: a page
 * outside it has none to ask.
 */
export async function checkTokenSide(tokenBytes, fingerprint, certificates = []) {
  try {
    const { caFile, ...fields } = await checkTimestampReply(tokenBytes, fingerprint, certificates);
    return { fields, caFile, failure: null };
  } catch (failure) {
    return { fields: null, caFile: null, failure };
  }
}
