#include "core/evidence_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/ots_proof.h"
#include "core/path_walk.h"
#include "core/safe_write.h"
#include "core/timestamp_reply.h"

namespace qv {
namespace {

constexpr const char* kProofFailurePrefix = "Impossibile salvare la prova accanto al documento: ";
constexpr const char* kDocumentLostText = "il documento non si trova più dove era stato scelto (spostato o rinominato)";
constexpr const char* kFolderChangedText = "la cartella del documento non è più quella scelta";
constexpr const char* kNotRegularText = "il documento non è più un file ordinario";
constexpr const char* kChangedText = "il documento è stato modificato dopo la notarizzazione";
// What a name held that is no evidence of its kind goes to "{name}.non-valida" (numbered when taken).
constexpr std::string_view kAsideEnding = ".non-valida";
// Numbers tried for a set, and for a file moved aside, before giving up.
constexpr int kNumbersTried = 1000;
// A name taken by another program between our look and our write makes us look again, this often.
constexpr int kPlanAttempts = 3;

constexpr std::string_view kProof = kEvidenceKinds[0];
constexpr std::string_view kTokenProof = kEvidenceKinds[2];

// What became of a file of the set, and its word in the answer.
enum class Outcome { Written, Replaced, Kept };
constexpr const char* kOutcomeTexts[] = {"written", "replaced", "kept"};
constexpr const char* kOtherVersion = "other-version";
constexpr const char* kOtherProof = "other-proof";

CommandResult refused(std::string_view code, const char* reason) {
    return failure(code, std::string(kProofFailurePrefix) + reason);
}

// The folder holding the document, opened without links, once the document is still a regular
// file there.
struct DocumentFolder {
    Descriptor folder;
    std::string name;
};

CommandResult openDocumentFolder(const std::string& documentPath, DocumentFolder& opened) {
    const auto slash = documentPath.rfind('/');
    if (slash == std::string::npos || slash + 1 == documentPath.size())
        return refused("document-lost", kDocumentLostText);
    opened.name = documentPath.substr(slash + 1);
    // The folder written into is the one chosen, even when a component of it was swapped for a
    // link since.
    opened.folder = Descriptor(openParentWithoutLinks(documentPath));
    if (opened.folder.get() < 0 && (errno == ELOOP || errno == ENOTDIR))
        return refused("folder-changed", kFolderChangedText);
    if (opened.folder.get() < 0 && errno == ENOENT) return refused("document-lost", kDocumentLostText);
    if (opened.folder.get() < 0) return evidenceFailure(errno);
    struct stat info {};
    if (::fstatat(opened.folder.get(), opened.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return refused("document-lost", kDocumentLostText);
        return evidenceFailure(errno);
    }
    if (!S_ISREG(info.st_mode)) return refused("not-regular", kNotRegularText);
    return {true, nullptr};
}

// What a name in the folder holds, as far as the set is concerned.
struct Held {
    enum What { Nothing, Unusable, File } what = Nothing;  // Unusable: a link, a folder, a device, unreadable
    std::string bytes;
    bool tooLarge = false;
    dev_t device = 0;
    ino_t inode = 0;
};

Held heldAs(Held::What what) {
    Held held;
    held.what = what;
    return held;
}

// Reads what is there without following a link, at most kEvidenceMaxBytes of it.
Held heldAt(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return heldAs(errno == ENOENT ? Held::Nothing : Held::Unusable);
    if (!S_ISREG(info.st_mode)) return heldAs(Held::Unusable);
    Held held = heldAs(Held::File);
    held.device = info.st_dev;
    held.inode = info.st_ino;
    const Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || info.st_ino != held.inode || info.st_dev != held.device)
        return heldAs(Held::Unusable);
    char chunk[16384];
    for (ssize_t n; (n = ::read(file.get(), chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return heldAs(Held::Unusable);
        held.bytes.append(chunk, static_cast<std::size_t>(n));
        if (held.bytes.size() > kEvidenceMaxBytes) {
            held.bytes.clear();
            held.tooLarge = true;
            break;
        }
    }
    return held;
}

// The name still holds the file that was looked at.
bool stillHolds(int folder, const std::string& name, const Held& held) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_dev == held.device && info.st_ino == held.inode;
}

enum class Standing { Free, Unusable, Invalid, OtherVersion, Same };

// What the held file is to a set of the document of that fingerprint. A token's proof is evidence
// only of the token beside it (tokenDigest: that token's SHA-256, when there is one).
Standing standingOf(std::string_view kind, const Held& held, const std::string& fingerprint,
                    const std::optional<std::string>& tokenDigest) {
    if (held.what == Held::Nothing) return Standing::Free;
    if (held.what == Held::Unusable) return Standing::Unusable;
    if (held.tooLarge) return Standing::Invalid;
    if (kind == kTokenKind) {
        const auto imprint = timestampImprint(held.bytes);
        if (!imprint) return Standing::Invalid;
        return *imprint == fingerprint ? Standing::Same : Standing::OtherVersion;
    }
    const auto proof = readOtsProof(held.bytes);
    if (!proof) return Standing::Invalid;
    if (kind == kTokenProof) return proof->digest == tokenDigest ? Standing::Same : Standing::Invalid;
    return proof->digest == fingerprint ? Standing::Same : Standing::OtherVersion;
}

// A newer proof replaces the one there when it keeps every attestation of it and adds some; the one
// there stays when it has every attestation of the newer; otherwise both are worth keeping.
std::optional<Outcome> proofOutcome(const std::string& there, const std::string& offered) {
    const auto old = readOtsProof(there)->attestations;
    const auto fresh = readOtsProof(offered)->attestations;
    if (std::includes(fresh.begin(), fresh.end(), old.begin(), old.end()) && fresh.size() > old.size())
        return Outcome::Replaced;
    if (std::includes(old.begin(), old.end(), fresh.begin(), fresh.end())) return Outcome::Kept;
    return std::nullopt;
}

// A token is kept only when it is the same one: two tokens of a document are both worth keeping.
std::optional<Outcome> sameDocumentOutcome(std::string_view kind, const std::string& there,
                                           const std::string& offered) {
    if (kind != kTokenKind) return proofOutcome(there, offered);
    return there == offered ? std::optional<Outcome>(Outcome::Kept) : std::nullopt;
}

const EvidenceFile* fileOfKind(const std::vector<EvidenceFile>& files, std::string_view kind) {
    for (const auto& file : files)
        if (file.kind == kind) return &file;
    return nullptr;
}

struct Placement {
    const EvidenceFile* file;
    std::string name;
    Outcome outcome = Outcome::Written;
    bool moveAside = false;
    Held held;
};

// The set at one number: usable when every file of it may take its name there.
struct Plan {
    int number = 0;
    std::vector<Placement> placements;
    bool usable = true;
    const char* takenBecause = nullptr;  // a valid file there of another version, or of another proof

    void refuse(const char* reason) {
        usable = false;
        if (reason && takenBecause != kOtherVersion) takenBecause = reason;
    }
};

// The token a set's token proof proves: the set's own, else the document's token already at that
// number. A proof of any other token cannot join the set there.
std::optional<std::string> tokenDigestAt(int folder, const std::string& documentName, int number,
                                         const std::vector<EvidenceFile>& files, const std::string& fingerprint,
                                         Plan& plan) {
    if (const EvidenceFile* token = fileOfKind(files, kTokenKind)) return sha256Of(token->bytes);
    const EvidenceFile* tokenProof = fileOfKind(files, kTokenProof);
    if (!tokenProof) return std::nullopt;
    const Held held = heldAt(folder, evidenceName(documentName, number, kTokenKind));
    const Standing standing = standingOf(kTokenKind, held, fingerprint, std::nullopt);
    const std::optional<std::string> digest =
        standing == Standing::Same ? std::optional<std::string>(sha256Of(held.bytes)) : std::nullopt;
    if (digest != readOtsProof(tokenProof->bytes)->digest) {
        plan.refuse(standing == Standing::OtherVersion ? kOtherVersion
                    : standing == Standing::Same       ? kOtherProof
                                                       : nullptr);
    }
    return digest;
}

Plan planAt(int folder, const std::string& documentName, int number, const std::vector<EvidenceFile>& files,
            const std::string& fingerprint) {
    Plan plan{number, {}, true, nullptr};
    const auto tokenDigest = tokenDigestAt(folder, documentName, number, files, fingerprint, plan);
    for (const std::string_view kind : kEvidenceKinds) {
        const EvidenceFile* file = fileOfKind(files, kind);
        if (!file) continue;
        const std::string name = evidenceName(documentName, number, kind);
        Placement placement{file, name, Outcome::Written, false, heldAt(folder, name)};
        switch (standingOf(kind, placement.held, fingerprint, tokenDigest)) {
        case Standing::Free:
            break;
        case Standing::Invalid:
            placement.moveAside = true;
            break;
        case Standing::Unusable:
            plan.refuse(nullptr);
            break;
        case Standing::OtherVersion:
            plan.refuse(kOtherVersion);
            break;
        case Standing::Same:
            if (const auto outcome = sameDocumentOutcome(kind, placement.held.bytes, file->bytes))
                placement.outcome = *outcome;
            else plan.refuse(kOtherProof);
            break;
        }
        plan.placements.push_back(std::move(placement));
    }
    return plan;
}

// The smallest usable number, with why the plain names were not (when there is a reason to tell).
std::optional<Plan> choosePlan(int folder, const std::string& documentName, const std::vector<EvidenceFile>& files,
                               const std::string& fingerprint, const char*& plainNamesTaken) {
    for (int number = 0; number < kNumbersTried; ++number) {
        Plan plan = planAt(folder, documentName, number, files, fingerprint);
        if (number == 0) plainNamesTaken = plan.takenBecause;
        if (plan.usable) return plan;
    }
    return std::nullopt;
}

std::string asideName(const std::string& name, int attempt) {
    const std::string number = attempt == 0 ? std::string() : " (" + std::to_string(attempt) + ")";
    return cutToBytes(name, kNameMaxBytes - kAsideEnding.size() - number.size()) + std::string(kAsideEnding) + number;
}

// Moves what the name holds to a free "{name}.non-valida" name: 0 with that name, or errno.
int moveAside(int folder, const std::string& name, std::string& aside) {
    for (int attempt = 0; attempt < kNumbersTried; ++attempt) {
        aside = asideName(name, attempt);
        const int error = renameWithoutReplacing(folder, name, aside);
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// Temp files not placed are removed however the writing ends.
struct Temps {
    int folder;
    std::vector<TempFile> files;
    ~Temps() {
        for (auto& temp : files)
            if (!temp.name.empty()) discardTemp(folder, temp);
    }
};

nlohmann::json answerOf(const Plan& plan, nlohmann::json movedAside, const char* plainNamesTaken) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& placement : plan.placements)
        files.push_back({{"kind", placement.file->kind},
                         {"fileName", placement.name},
                         {"outcome", kOutcomeTexts[static_cast<int>(placement.outcome)]}});
    nlohmann::json answer = {
        {"number", plan.number}, {"files", std::move(files)}, {"movedAside", std::move(movedAside)}};
    if (plan.number > 0 && plainNamesTaken) answer["numberedBecause"] = plainNamesTaken;
    return answer;
}

// Writes every file of the plan whole beside its name, then moves aside what has to go and puts
// each in place. Absent when a name changed since it was looked at: the caller looks again.
std::optional<CommandResult> carryOut(int folder, const Plan& plan, nlohmann::json& movedAside,
                                      const char* plainNamesTaken) {
    Temps temps{folder, std::vector<TempFile>(plan.placements.size())};
    for (std::size_t i = 0; i < plan.placements.size(); ++i) {
        const Placement& placement = plan.placements[i];
        if (placement.outcome == Outcome::Kept) continue;
        if (const int error = writeTemp(folder, placement.name, placement.file->bytes, temps.files[i]))
            return evidenceFailure(error);
    }
    for (std::size_t i = 0; i < plan.placements.size(); ++i) {
        const Placement& placement = plan.placements[i];
        if (placement.outcome == Outcome::Kept) continue;
        const bool replacing = placement.outcome == Outcome::Replaced;
        if ((placement.moveAside || replacing) && !stillHolds(folder, placement.name, placement.held))
            return std::nullopt;
        if (placement.moveAside) {
            std::string aside;
            if (const int error = moveAside(folder, placement.name, aside)) return evidenceFailure(error);
            movedAside.push_back(aside);
        }
        TempFile& temp = temps.files[i];
        const int error =
            replacing ? placeTempOver(folder, temp, placement.name) : placeTemp(folder, temp, placement.name);
        if (error == EEXIST) return std::nullopt;
        if (error != 0) return evidenceFailure(error);
        temp.name.clear();
    }
    syncFolder(folder);
    return CommandResult{true, answerOf(plan, movedAside, plainNamesTaken)};
}

}  // namespace

CommandResult evidenceFailure(int code) {
    return failure(code == EFBIG ? "too-large" : "io", kProofFailurePrefix + osErrorDescription(code));
}

std::string evidenceName(std::string_view documentName, int number, std::string_view kind) {
    const std::string numbered = number == 0 ? std::string() : " (" + std::to_string(number) + ")";
    return cutToBytes(documentName, kNameMaxBytes - kind.size() - numbered.size()) + numbered + std::string(kind);
}

std::string sha256Of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

bool evidenceFits(const std::vector<EvidenceFile>& files, const std::string& fingerprint) {
    const EvidenceFile* token = fileOfKind(files, kTokenKind);
    for (const auto& file : files) {
        if (file.kind == kTokenKind) {
            if (timestampImprint(file.bytes) != fingerprint) return false;
            continue;
        }
        const auto proof = readOtsProof(file.bytes);
        if (!proof) return false;
        if (file.kind == kProof && proof->digest != fingerprint) return false;
        if (file.kind == kTokenProof && token && proof->digest != sha256Of(token->bytes)) return false;
    }
    return true;
}

CommandResult documentStillIs(const std::string& documentPath, const std::string& fingerprintHex,
                              const ReadingCancelled& cancelled) {
    DocumentFolder document;
    if (CommandResult opened = openDocumentFolder(documentPath, document); !opened.ok) return opened;
    const FileFingerprint now = fingerprintRegularFile(documentPath, std::nullopt, cancelled, false);
    switch (now.status) {
    case FingerprintStatus::Done:
        if (now.text == fingerprintHex) return {true, nullptr};
        return refused("changed", kChangedText);
    case FingerprintStatus::Failed:
        return failure("io", now.text);
    case FingerprintStatus::Changed:
    case FingerprintStatus::Cancelled:
        break;
    }
    return evidenceFailure(ECANCELED);
}

CommandResult saveEvidenceBeside(const std::string& documentPath, const std::string& fingerprint,
                                 const std::vector<EvidenceFile>& files) {
    DocumentFolder document;
    if (CommandResult opened = openDocumentFolder(documentPath, document); !opened.ok) return opened;
    const int folder = document.folder.get();
    removeStaleTemps(folder);
    nlohmann::json movedAside = nlohmann::json::array();
    for (int attempt = 0; attempt < kPlanAttempts; ++attempt) {
        const char* plainNamesTaken = nullptr;
        const auto plan = choosePlan(folder, document.name, files, fingerprint, plainNamesTaken);
        if (!plan) break;
        if (auto result = carryOut(folder, *plan, movedAside, plainNamesTaken)) return std::move(*result);
    }
    return evidenceFailure(EEXIST);
}

nlohmann::json proofBeside(const std::string& documentPath, const std::string& fingerprint) {
    const nlohmann::json missing = {{"ots", "missing"}};
    const auto slash = documentPath.rfind('/');
    if (slash == std::string::npos) return missing;
    const std::string documentName = documentPath.substr(slash + 1);
    const Descriptor folder(openParentWithoutLinks(documentPath));
    if (folder.get() < 0) return missing;
    bool plainNameInvalid = false;
    bool otherVersion = false;
    // Numbers are looked at up to the first one missing after the plain name.
    for (int number = 0; number < kNumbersTried; ++number) {
        const std::string name = evidenceName(documentName, number, kProof);
        const Held held = heldAt(folder.get(), name);
        const Standing standing = standingOf(kProof, held, fingerprint, std::nullopt);
        if (standing == Standing::Same) return {{"ots", "valid"}, {"fileName", name}};
        if (standing == Standing::Free && number > 0) break;
        if (number == 0) plainNameInvalid = standing == Standing::Invalid || standing == Standing::Unusable;
        otherVersion = otherVersion || standing == Standing::OtherVersion;
    }
    if (plainNameInvalid) return {{"ots", "invalid"}};
    return otherVersion ? nlohmann::json{{"ots", "other-version"}} : missing;
}

}  // namespace qv
