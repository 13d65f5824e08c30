#pragma once
// The reading of an OpenTimestamps detached proof (".ots"): enough of it to tell whether a file
// beside a document is a proof of that document, and which attestations it holds, so that a newer
// proof replaces an older one only when it keeps everything the older one had. No C++ library reads
// the format; this reader takes what Debian's python3-opentimestamps takes, and nothing more.
#include <compare>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qv {

// An attestation as the proof stores it: its 8-byte type and its payload bytes (a calendar's
// address for a pending one, a block height for a Bitcoin one, anything for a type unknown here).
struct OtsAttestation {
    std::string type;
    std::string payload;
    auto operator<=>(const OtsAttestation&) const = default;
};

struct OtsProof {
    std::string digest;  // the 32 bytes of the file's SHA-256 the proof is about
    std::set<OtsAttestation> attestations;
};

// The proof the bytes hold, read to their very end; absent when they are no proof, or one whose
// file hash is not SHA-256.
std::optional<OtsProof> readOtsProof(std::string_view bytes);

}  // namespace qv
