#include "core/ots_proof.h"

#include <cstdint>
#include <limits>

namespace qv {
namespace {

constexpr std::string_view kMagic("\x00OpenTimestamps\x00\x00Proof\x00\xbf\x89\xe2\xe8\x84\xe8\x92\x94", 31);
constexpr std::uint64_t kMajorVersion = 1;
constexpr std::uint8_t kSha256 = 0x08;
constexpr std::size_t kSha256Bytes = 32;
// The reference reader's bounds: a message or an operation's argument of at most 4096 bytes, an
// attestation's payload of at most 8192, a calendar address of at most 1000, and a tree at most 256
// levels deep (which also bounds this reader's own recursion).
constexpr std::size_t kMaxMessageBytes = 4096;
constexpr std::size_t kMaxPayloadBytes = 8192;
constexpr std::size_t kMaxAddressBytes = 1000;
constexpr int kMaxDepth = 256;

constexpr std::uint8_t kBranch = 0xff;
constexpr std::uint8_t kAttestation = 0x00;
constexpr std::size_t kAttestationTypeBytes = 8;
constexpr std::string_view kPendingType("\x83\xdf\xe3\x0d\x2e\xf9\x0c\x8e", 8);
// Block-header attestations, whose payload is a block height (Bitcoin, Litecoin, Ethereum).
constexpr std::string_view kHeightTypes[] = {std::string_view("\x05\x88\x96\x0d\x73\xd7\x19\x01", 8),
                                             std::string_view("\x06\x86\x9a\x0d\x73\xd7\x1b\x45", 8),
                                             std::string_view("\x30\xfe\x80\x87\xb5\xc7\xea\xd7", 8)};
constexpr std::string_view kAddressCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._/:";

// What is left to read.
struct Cursor {
    std::string_view rest;
};

std::optional<std::uint8_t> byteOf(Cursor& at) {
    if (at.rest.empty()) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(at.rest.front());
    at.rest.remove_prefix(1);
    return byte;
}

std::optional<std::string_view> bytesOf(Cursor& at, std::uint64_t count) {
    if (count > at.rest.size()) return std::nullopt;
    const std::string_view bytes = at.rest.substr(0, count);
    at.rest.remove_prefix(count);
    return bytes;
}

// Seven bits a byte, least significant first, as long as the top bit is set. The reference reader
// takes any length; a value past 64 bits reads as the largest, which every bound here refuses.
std::optional<std::uint64_t> varuintOf(Cursor& at) {
    std::uint64_t value = 0;
    bool past64Bits = false;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = byteOf(at);
        if (!byte) return std::nullopt;
        const std::uint64_t bits = *byte & 0x7f;
        if (bits != 0 && (shift >= 64 || (bits << shift) >> shift != bits)) past64Bits = true;
        else if (bits != 0) value |= bits << shift;
        if ((*byte & 0x80) == 0) return past64Bits ? std::numeric_limits<std::uint64_t>::max() : value;
    }
}

std::optional<std::string_view> varbytesOf(Cursor& at, std::size_t most, std::size_t least = 0) {
    const auto length = varuintOf(at);
    if (!length || *length > most || *length < least) return std::nullopt;
    return bytesOf(at, *length);
}

// A payload the reference reader knows the shape of must have it, wholly.
bool payloadFits(std::string_view type, std::string_view payload) {
    Cursor at{payload};
    if (type == kPendingType) {
        const auto address = varbytesOf(at, kMaxAddressBytes);
        if (!address || address->find_first_not_of(kAddressCharacters) != std::string_view::npos) return false;
        return at.rest.empty();
    }
    for (const std::string_view heightType : kHeightTypes)
        if (type == heightType) return varuintOf(at) && at.rest.empty();
    return true;
}

bool readAttestation(Cursor& at, std::set<OtsAttestation>& found) {
    const auto type = bytesOf(at, kAttestationTypeBytes);
    if (!type) return false;
    const auto payload = varbytesOf(at, kMaxPayloadBytes);
    if (!payload || !payloadFits(*type, *payload)) return false;
    found.insert({std::string(*type), std::string(*payload)});
    return true;
}

// The length of the message an operation makes of a message of `length` bytes; absent for an
// operation the reference reader does not know or would refuse on that message. Only lengths
// matter here: nothing is checked against a block, so no message is computed.
std::optional<std::size_t> resultLength(std::uint8_t tag, std::size_t length, Cursor& at) {
    if (length > kMaxMessageBytes) return std::nullopt;
    switch (tag) {
    case 0xf0:  // append
    case 0xf1:  // prepend
    {
        const auto argument = varbytesOf(at, kMaxMessageBytes, 1);
        if (!argument || length + argument->size() > kMaxMessageBytes) return std::nullopt;
        return length + argument->size();
    }
    case 0xf2:  // reverse
        return length > 0 ? std::optional<std::size_t>(length) : std::nullopt;
    case 0xf3:  // hexlify
        return length > 0 && length <= kMaxMessageBytes / 2 ? std::optional<std::size_t>(length * 2) : std::nullopt;
    case 0x02:  // sha1
    case 0x03:  // ripemd160
        return 20;
    case kSha256:
    case 0x67:  // keccak256
        return 32;
    default:
        return std::nullopt;
    }
}

bool readTimestamp(Cursor& at, std::size_t length, int depth, std::set<OtsAttestation>& found);

// An attestation, or an operation followed by the timestamp of its result.
bool readStep(Cursor& at, std::uint8_t tag, std::size_t length, int depth, std::set<OtsAttestation>& found) {
    if (tag == kAttestation) return readAttestation(at, found);
    const auto result = resultLength(tag, length, at);
    return result && readTimestamp(at, *result, depth + 1, found);
}

// A node of the tree: steps separated by branch marks, the last one without.
bool readTimestamp(Cursor& at, std::size_t length, int depth, std::set<OtsAttestation>& found) {
    if (depth >= kMaxDepth) return false;
    for (;;) {
        const auto tag = byteOf(at);
        if (!tag) return false;
        if (*tag != kBranch) return readStep(at, *tag, length, depth, found);
        const auto branch = byteOf(at);
        if (!branch || !readStep(at, *branch, length, depth, found)) return false;
    }
}

}  // namespace

std::optional<OtsProof> readOtsProof(std::string_view bytes) {
    Cursor at{bytes};
    const auto magic = bytesOf(at, kMagic.size());
    if (!magic || *magic != kMagic || varuintOf(at) != kMajorVersion || byteOf(at) != kSha256) return std::nullopt;
    const auto digest = bytesOf(at, kSha256Bytes);
    if (!digest) return std::nullopt;
    OtsProof proof{std::string(*digest), {}};
    if (!readTimestamp(at, kSha256Bytes, 0, proof.attestations) || !at.rest.empty()) return std::nullopt;
    return proof;
}

}  // namespace qv
