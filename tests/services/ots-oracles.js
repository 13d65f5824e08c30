// The two independent OpenTimestamps implementations the tests compare the page's codec with:
// Debian's python3-opentimestamps (through ots_oracle.py) and the npm opentimestamps package.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

// Loaded through Node itself: the package's "main" names a file it does not ship,
// which Node tolerates (falling back to index.js) and Vite does not.
export const OpenTimestamps = createRequire(import.meta.url)('opentimestamps');

const ORACLE = fileURLToPath(new URL('./ots_oracle.py', import.meta.url));
// Debian's interpreter: the one that sees the distribution's python3-opentimestamps.
const PYTHON = '/usr/bin/python3';

/** What the Python library reads in a detached proof: digest and attestations, or {error}. */
export function pythonReads(bytes) {
  const out = execFileSync(PYTHON, [ORACLE, 'read'], { input: Buffer.from(bytes).toString('hex') });
  return JSON.parse(out.toString());
}

/** What the Python library reads in each of several detached proofs, in order (one interpreter for all). */
export function pythonReadsAll(proofs) {
  const input = proofs.map((bytes) => Buffer.from(bytes).toString('hex')).join('\n');
  return JSON.parse(execFileSync(PYTHON, [ORACLE, 'read-all'], { input }).toString());
}

/** A proof written by the Python library with every operation and three kinds of attestation. */
export function pythonSample(digestHex) {
  return Buffer.from(execFileSync(PYTHON, [ORACLE, 'sample', digestHex]).toString().trim(), 'hex');
}

/** A proof written by the Python library of the document hashed with `algorithm`, pending at one calendar. */
export function pythonDocumentProof(algorithm, document) {
  const out = execFileSync(PYTHON, [ORACLE, 'document', algorithm], { input: Buffer.from(document).toString('hex') });
  return Buffer.from(out.toString().trim(), 'hex');
}

/** The npm library's reading of a detached proof (throws when it refuses it). */
export function npmReads(bytes) {
  return OpenTimestamps.DetachedTimestampFile.deserialize(Array.from(bytes));
}
