#pragma once
// The files that prove a document, kept beside it under its name: its OpenTimestamps proof
// "{name}.ots", its RFC 3161 time-stamp token "{name}.tsr" and the token's proof "{name}.tsr.ots".
// They form one set with one number: "{name} (1).ots", "{name} (1).tsr", "{name} (1).tsr.ots" when
// the plain names hold what the set may neither replace nor keep. What a name holds is read before
// anything is written there: a file that is no evidence of its kind is moved aside (never deleted),
// evidence of the same document is kept, or replaced by a proof that keeps all it had and adds to
// it, and evidence of another version of the document keeps its name. Every file is written whole
// or not at all (safe_write.h), never through a link.
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "core/fingerprint.h"

namespace qv {

// The endings a file of the set takes after the document's name, in the order they are written.
constexpr std::string_view kEvidenceKinds[] = {".ots", ".tsr", ".tsr.ots"};
// The token's, which is checked before it is written.
constexpr std::string_view kTokenKind = kEvidenceKinds[1];

// A proof or a token is a few kilobytes; anything far larger under such a name is no evidence, and
// a call carrying more is refused.
constexpr std::size_t kEvidenceMaxBytes = std::size_t{1} << 20;

struct EvidenceFile {
    std::string_view kind;  // one of kEvidenceKinds
    std::string bytes;
};

// A failure of the system's while keeping evidence beside a document, with its Italian text:
// "too-large" for EFBIG, else "io".
CommandResult evidenceFailure(int code);

// The name of the set's file of that kind at that number: the document's name shortened when the
// whole would be too long a file name, the number, the kind.
std::string evidenceName(std::string_view documentName, int number, std::string_view kind);

// The SHA-256 of the bytes, 32 bytes.
std::string sha256Of(std::string_view bytes);

// True when each file is evidence of its kind for the document of that fingerprint (32 bytes): a
// proof of it, a token of it, a proof of the set's token (of some token, when the set has none:
// which one is known only once the number is).
bool evidenceFits(const std::vector<EvidenceFile>& files, const std::string& fingerprint);

// The document at that path, reached without links, is still the one of that fingerprint (64 hex
// digits): its bytes are read again. Failure "changed" when it now has another fingerprint, else
// "document-lost", "folder-changed", "not-regular", or "io" when it cannot be read.
CommandResult documentStillIs(const std::string& documentPath, const std::string& fingerprintHex,
                              const ReadingCancelled& cancelled);

// Writes the set (evidenceFits) beside the document at that path. Success value:
// {number, files: [{kind, fileName, outcome: "written"|"replaced"|"kept"}], movedAside: [name...],
//  numberedBecause?: "other-version"|"other-proof"} (why the plain names were not usable).
CommandResult saveEvidenceBeside(const std::string& documentPath, const std::string& fingerprint,
                                 const std::vector<EvidenceFile>& files);

// What lies beside the document as its proof: {ots: "valid", fileName} when some number holds a
// proof of that fingerprint, else {ots: "invalid"} when "{name}.ots" holds anything else than a
// proof, {ots: "other-version"} when proofs of other fingerprints are there, {ots: "missing"}.
nlohmann::json proofBeside(const std::string& documentPath, const std::string& fingerprint);

}  // namespace qv
