"""Debian's python3-opentimestamps as an independent reader and writer of proofs, for the tests.

read:   a detached proof (hex on stdin) -> JSON {digest, hash_op, attestations: [{message, kind, ...}]},
        or {error} when the library refuses it.
read-all: detached proofs (hex, one a line on stdin) -> a JSON list of what read answers for each,
        in order: one interpreter for a folder of proofs.
document: a detached proof (hex) of the document (hex on stdin) hashed with the algorithm given as
        argument (sha1, ripemd160 or sha256), with one pending attestation on its digest.
sample: a detached proof (hex) of the digest given as argument that uses every operation of the format,
        with pending, Bitcoin and unknown attestations on separate branches.
"""
import io
import json
import sys

from opentimestamps.core.notary import (BitcoinBlockHeaderAttestation, PendingAttestation,
                                        UnknownAttestation)
from opentimestamps.core.op import (OpAppend, OpHexlify, OpKECCAK256, OpPrepend, OpReverse,
                                    OpRIPEMD160, OpSHA1, OpSHA256)
from opentimestamps.core.serialize import (BytesDeserializationContext,
                                           BytesSerializationContext)
from opentimestamps.core.timestamp import DetachedTimestampFile, Timestamp


def describe(attestation):
    if isinstance(attestation, PendingAttestation):
        return {'kind': 'pending', 'uri': attestation.uri}
    if isinstance(attestation, BitcoinBlockHeaderAttestation):
        return {'kind': 'bitcoin', 'height': attestation.height}
    if isinstance(attestation, UnknownAttestation):
        return {'kind': 'unknown', 'tag': attestation.TAG.hex()}
    return {'kind': type(attestation).__name__}


def read(hex_text):
    try:
        proof = DetachedTimestampFile.deserialize(BytesDeserializationContext(bytes.fromhex(hex_text)))
    except Exception as error:  # every refusal counts the same for the tests
        return {'error': type(error).__name__}
    found = [dict(message=message.hex(), **describe(attestation))
             for message, attestation in proof.timestamp.all_attestations()]
    found.sort(key=lambda item: json.dumps(item, sort_keys=True))
    return {'digest': proof.file_digest.hex(), 'hash_op': proof.file_hash_op.TAG_NAME, 'attestations': found}


def sample(digest_hex):
    root = Timestamp(bytes.fromhex(digest_hex))
    chain = root.ops.add(OpAppend(b'\x01\x02')).ops.add(OpSHA1()).ops.add(OpPrepend(b'pre'))
    chain = chain.ops.add(OpRIPEMD160()).ops.add(OpReverse()).ops.add(OpHexlify()).ops.add(OpKECCAK256())
    chain.attestations.add(PendingAttestation('http://127.0.0.1:1/calendar/x'))
    chain.ops.add(OpSHA256()).attestations.add(BitcoinBlockHeaderAttestation(123456))
    root.ops.add(OpPrepend(b'\xaa')).attestations.add(UnknownAttestation(bytes.fromhex('0102030405060708'), b'xyz'))
    context = BytesSerializationContext()
    DetachedTimestampFile(OpSHA256(), root).serialize(context)
    return context.getbytes().hex()


def document(algorithm, hex_text):
    op = {'sha1': OpSHA1, 'ripemd160': OpRIPEMD160, 'sha256': OpSHA256}[algorithm]()
    proof = DetachedTimestampFile.from_fd(op, io.BytesIO(bytes.fromhex(hex_text)))
    proof.timestamp.attestations.add(PendingAttestation('http://127.0.0.1:1/calendar/x'))
    context = BytesSerializationContext()
    proof.serialize(context)
    return context.getbytes().hex()


if __name__ == '__main__':
    if sys.argv[1] == 'read':
        print(json.dumps(read(sys.stdin.read().strip())))
    elif sys.argv[1] == 'read-all':
        print(json.dumps([read(line.strip()) for line in sys.stdin.read().splitlines()]))
    elif sys.argv[1] == 'document':
        print(document(sys.argv[2], sys.stdin.read().strip()))
    else:
        print(sample(sys.argv[2]))
