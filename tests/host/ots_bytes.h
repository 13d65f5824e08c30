#pragma once
// Detached OpenTimestamps proofs written byte by byte for the tests, as the format lays them out:
// the header (magic, version, SHA-256 file hash, the digest), then a tree with each attestation on
// a branch of its own (an append of the branch's number, a SHA-256, the attestation).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ots_bytes {

inline std::string fromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

inline std::string hexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 0xf];
    }
    return hex;
}

inline std::string varuint(std::uint64_t value) {
    std::string bytes;
    do {
        const auto low = static_cast<unsigned char>(value & 0x7f);
        value >>= 7;
        bytes += static_cast<char>(value ? low | 0x80 : low);
    } while (value);
    return bytes;
}

inline std::string varbytes(std::string_view bytes) { return varuint(bytes.size()) + std::string(bytes); }

inline const std::string kMagic = fromHex("004f70656e54696d657374616d7073000050726f6f6600bf89e2e884e89294");

struct Attestation {
    std::string type;  // 8 bytes
    std::string payload;
};

inline Attestation pending(std::string_view calendar) { return {fromHex("83dfe30d2ef90c8e"), varbytes(calendar)}; }
inline Attestation bitcoin(std::uint64_t height) { return {fromHex("0588960d73d71901"), varuint(height)}; }

inline std::string attestationBytes(const Attestation& attestation) {
    return std::string(1, '\0') + attestation.type + varbytes(attestation.payload);
}

inline std::string header(std::string_view digest) { return kMagic + "\x01\x08" + std::string(digest); }

inline std::string tree(const std::vector<Attestation>& attestations) {
    std::string bytes;
    for (std::size_t i = 0; i < attestations.size(); ++i) {
        if (i + 1 < attestations.size()) bytes += '\xff';
        const std::string number{static_cast<char>(i >> 8), static_cast<char>(i & 0xff)};
        bytes += "\xf0" + varbytes(number) + "\x08" + attestationBytes(attestations[i]);
    }
    return bytes;
}

// A proof of the digest (32 bytes) holding those attestations.
inline std::string proof(std::string_view digest, const std::vector<Attestation>& attestations) {
    return header(digest) + tree(attestations);
}

}  // namespace ots_bytes
