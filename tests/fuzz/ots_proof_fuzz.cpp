// Fuzzes the reading of detached OpenTimestamps proofs with arbitrary bytes, as a file beside a
// document may hold anything: never a crash, and a proof read is one of the whole input only.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ots_proof.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto proof = qv::readOtsProof(bytes);
    if (!proof) return 0;
    check(proof->digest.size() == 32 && !proof->attestations.empty());
    for (const auto& attestation : proof->attestations) check(attestation.type.size() == 8);
    check(!qv::readOtsProof(std::string(bytes) + '\0').has_value());
    return 0;
}
