#!/usr/bin/python3
"""Checks OpenTimestamps proofs with an implementation independent of the program's: Debian's
python3-opentimestamps (hence /usr/bin/python3, the interpreter it is installed for). For each
DOCUMENT PROOF pair: the proof must parse to its end, commit to the document's SHA-256
fingerprint and carry at least one attestation. Prints one line per proof; exit status 1 when any
fails.

  check-proof.py DOCUMENT PROOF [DOCUMENT PROOF ...]
"""
import hashlib
import pathlib
import sys

from opentimestamps.core.notary import BitcoinBlockHeaderAttestation, PendingAttestation
from opentimestamps.core.op import OpSHA256
from opentimestamps.core.serialize import BytesDeserializationContext
from opentimestamps.core.timestamp import DetachedTimestampFile


def describe(attestation):
    if isinstance(attestation, PendingAttestation):
        return f"pending at {attestation.uri}"
    if isinstance(attestation, BitcoinBlockHeaderAttestation):
        return f"Bitcoin block {attestation.height}"
    return type(attestation).__name__


def check(document, proof):
    """The attestations the proof holds for the document; raises ValueError when it holds none."""
    context = BytesDeserializationContext(proof.read_bytes())
    detached = DetachedTimestampFile.deserialize(context)
    context.assert_eof()
    if not isinstance(detached.file_hash_op, OpSHA256):
        raise ValueError(f"the proof fingerprints with {detached.file_hash_op}, not SHA-256")
    digest = hashlib.sha256(document.read_bytes()).digest()
    if detached.file_digest != digest:
        raise ValueError(f"the proof is of fingerprint {detached.file_digest.hex()}, the document's is {digest.hex()}")
    attestations = sorted({describe(a) for _, a in detached.timestamp.all_attestations()})
    if not attestations:
        raise ValueError("the proof holds no attestation")
    return digest.hex(), attestations


def main(args):
    if not args or len(args) % 2:
        sys.exit(__doc__)
    failed = False
    for document, proof in zip(args[::2], args[1::2]):
        try:
            digest, attestations = check(pathlib.Path(document), pathlib.Path(proof))
            print(f"ok    {proof}: SHA-256 {digest}, {'; '.join(attestations)}")
        except Exception as error:  # a malformed proof raises the library's own errors too
            print(f"FAIL  {proof}: {error}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
