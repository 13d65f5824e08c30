// The reading of detached OpenTimestamps proofs: it takes what Debian's python3-opentimestamps
// takes (asked of the library itself for every case) and refuses what it refuses, and tells the
// proof's digest and attestations.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ots_proof.h"
#include "ots_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace ots_bytes;

// The SHA-256 of "abc".
const std::string kDigest = fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

constexpr const char* kReadWithPython = R"(
import sys
from opentimestamps.core.serialize import BytesDeserializationContext
from opentimestamps.core.timestamp import DetachedTimestampFile
for line in sys.stdin:
    try:
        DetachedTimestampFile.deserialize(BytesDeserializationContext(bytes.fromhex(line.strip())))
        print('read')
    except Exception:
        print('refused')
)";

// Whether the library reads each proof, in order.
std::vector<bool> readByPython(const std::vector<std::string>& proofs) {
    const fs::path input = fs::temp_directory_path() / ("qv-ots-oracle-" + std::to_string(::getpid()));
    {
        std::ofstream lines(input);
        for (const auto& proof : proofs) lines << hexOf(proof) << '\n';
    }
    const std::string command = "/usr/bin/python3 -c \"$QV_OTS_ORACLE\" < '" + input.string() + "'";
    ::setenv("QV_OTS_ORACLE", kReadWithPython, 1);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<bool> verdicts;
    char line[64];
    while (pipe && std::fgets(line, sizeof line, pipe.get())) verdicts.push_back(std::string(line) == "read\n");
    fs::remove(input);
    return verdicts;
}

std::string operations(const std::string& ops) {
    return header(kDigest) + ops + attestationBytes(pending("https://a.example"));
}

TEST(OtsProof, ReadsWhatTheReferenceLibraryReadsAndRefusesTheRest) {
    const std::string valid = proof(kDigest, {pending("https://a.example"), bitcoin(800000)});
    std::string otherMagic = valid;
    otherMagic[1] = 'o';
    const Attestation unknownType{fromHex("0102030405060708"), std::string(8192, 'u')};
    struct Case {
        const char* label;
        std::string bytes;
        bool read;
    };
    const std::vector<Case> cases = {
        {"a pending and a Bitcoin attestation on two branches", valid, true},
        {"the header alone", header(kDigest), false},
        {"cut short by one byte", valid.substr(0, valid.size() - 1), false},
        {"a byte past the end", valid + '\0', false},
        {"another magic", otherMagic, false},
        {"version 2", kMagic + "\x02\x08" + kDigest + tree({pending("https://a.example")}), false},
        {"version 1 in two bytes",
         kMagic + std::string("\x81\x00\x08", 3) + kDigest + tree({pending("https://a.example")}), true},
        {"an operation the format does not have", operations("\x09"), false},
        {"an append of nothing", operations(std::string("\xf0\x00", 2)), false},
        {"a message of 4096 bytes", operations("\xf0" + varbytes(std::string(4064, 'm'))), true},
        {"a message of 4097 bytes", operations("\xf0" + varbytes(std::string(4064, 'm')) + "\xf1\x01m"), false},
        {"an argument of 4097 bytes", operations("\xf0" + varbytes(std::string(4097, 'm'))), false},
        {"hexlify of 2048 bytes", operations("\xf0" + varbytes(std::string(2016, 'm')) + "\xf3"), true},
        {"hexlify of 2049 bytes", operations("\xf0" + varbytes(std::string(2017, 'm')) + "\xf3"), false},
        {"reverse, keccak256, sha1, ripemd160 and sha256", operations("\xf2\x67\x02\x03\x08"), true},
        {"255 operations deep", operations(std::string(255, '\x08')), true},
        {"256 operations deep", operations(std::string(256, '\x08')), false},
        {"a branch mark and nothing after it", header(kDigest) + "\xff", false},
        {"a calendar address with '?'", proof(kDigest, {pending("https://a.example/?x")}), false},
        {"a calendar address of 1001 bytes", proof(kDigest, {pending(std::string(1001, 'a'))}), false},
        {"a block height and a byte more", proof(kDigest, {Attestation{bitcoin(5).type, varuint(5) + "x"}}), false},
        {"an attestation of a type unknown to the library", proof(kDigest, {unknownType}), true},
        {"its payload of 8193 bytes", proof(kDigest, {Attestation{unknownType.type, unknownType.payload + "u"}}),
         false},
    };
    std::vector<std::string> proofs;
    for (const auto& c : cases) proofs.push_back(c.bytes);
    const std::vector<bool> python = readByPython(proofs);
    ASSERT_EQ(python.size(), cases.size()) << "the reference library did not answer";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(python[i], cases[i].read) << "the case is not what it says: " << cases[i].label;
        EXPECT_EQ(qv::readOtsProof(cases[i].bytes).has_value(), cases[i].read) << cases[i].label;
    }
}

// The library reads a proof of the document's SHA-1 too; the program keeps only SHA-256 proofs.
TEST(OtsProof, AProofOfAnotherHashOfTheDocumentIsNotOne) {
    const std::string sha1 = kMagic + "\x01\x02" + std::string(20, 's') + tree({pending("https://a.example")});
    EXPECT_EQ(readByPython({sha1}), std::vector<bool>{true});
    EXPECT_FALSE(qv::readOtsProof(sha1).has_value());
}

TEST(OtsProof, TellsTheDigestAndEachAttestationOnce) {
    const Attestation unknown{fromHex("0102030405060708"), "xyz"};
    const auto read = qv::readOtsProof(
        proof(kDigest, {pending("https://a.example"), bitcoin(800000), unknown, pending("https://a.example")}));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->digest, kDigest);
    const std::set<qv::OtsAttestation> expected = {
        {pending("https://a.example").type, varbytes("https://a.example")},
        {bitcoin(0).type, varuint(800000)},
        {unknown.type, "xyz"},
    };
    EXPECT_EQ(read->attestations, expected);
}

}  // namespace
