// Proofs of documents hashed with SHA-1 or RIPEMD-160, written by the Python library, are
// held against the document hashed with the same algorithm, as the reference client does.
import { describe, expect, it } from 'vitest';
import { pythonDocumentProof, pythonReads } from '../ots-oracles.js';
import { documentDigest } from '../../../frontend/src/services/proofs/document-digest.js';
import { checkProof } from '../../../frontend/src/services/proofs/proof-check.js';
import { parseDetachedProof } from '../../../frontend/src/services/proofs/ots-codec.js';

const noBlockSource = () => { throw new Error('no block lookup expected'); };

describe('a proof of a document hashed with another algorithm', () => {
  it.each([
    ['sha1', 'SHA-1'],
    ['ripemd160', 'RIPEMD-160'],
  ])('with %s commits to the document and not to another', async (algorithm, name) => {
    const document = Buffer.from(`verbale firmato (${algorithm})`);
    const proof = pythonDocumentProof(algorithm, document);
    const { hashOp } = parseDetachedProof(proof);
    const digest = await documentDigest(new Blob([document]), hashOp);
    expect(digest).toBe(pythonReads(proof).digest);
    expect(await checkProof(proof, digest, noBlockSource)).toMatchObject({
      algorithm: name, commits: true, attestations: [{ kind: 'pending', uri: 'http://127.0.0.1:1/calendar/x' }],
    });
    const other = await documentDigest(new Blob([Buffer.from('verbale modificato')]), hashOp);
    expect(await checkProof(proof, other, noBlockSource)).toMatchObject({ algorithm: name, commits: false });
  });
});
