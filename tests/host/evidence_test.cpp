// A document's evidence kept beside it (proof, token, token's proof) as one numbered set, written
// whole or not at all, and the journal of the documents the service accepted. Proofs are built
// byte by byte (ots_bytes.h); tokens are made once for the suite by Debian's `openssl` command.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_routes.h"
#include "core/evidence_files.h"
#include "core/ots_proof.h"
#include "core/safe_write.h"
#include "ots_bytes.h"
#include "scratch_folder.h"
#include "sha256sum.h"
#include "window_queue.h"
#include "without_root.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace ots_bytes;

// The SHA-256 of "abc", the test document's content, and of "" for another version of it.
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// These attestations act as elements of a set when proofs are compared: {A, block} holds all of
// {A}, so it can replace it, while {A} and {B} each lack what the other has, so neither can.
const Attestation kCalendarA = pending("https://a.example");
const Attestation kCalendarB = pending("https://b.example");
const Attestation kBlock = bitcoin(800000);

// Takes the fingerprint as hex text and decodes it first, because a proof starts from the raw
// digest bytes.
std::string proofOf(const std::string& fingerprintHex, const std::vector<Attestation>& attestations) {
    return proof(fromHex(fingerprintHex), attestations);
}

// The token's proof: a proof of the token's bytes.
std::string tokenProofOf(const std::string& token, const std::vector<Attestation>& attestations) {
    // The digest is computed here from the token's bytes, so two tokens of the same document yield
    // proofs of different digests, and a proof built for one does not fit the other.
    return proof(qv::sha256Of(token), attestations);
}

// Gives a file's bytes, or "missing" for a name that is free or holds something other than a
// regular file. The status is read without following links, so a link is "missing" too, even when
// its target could be read.
std::string slurp(const fs::path& path) {
    if (!fs::is_regular_file(fs::symlink_status(path))) return "missing";
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The name must end in six X, which mkdtemp overwrites in place with a unique suffix; that is why
// the pattern is a mutable string. The folder is created with access for its owner alone.
fs::path madeFolder(const char* name) {
    std::string pattern = (fs::temp_directory_path() / name).string();
    return ::mkdtemp(pattern.data());
}

// A self-signed authority's replies, made by openssl: two tokens of "abc" (another serial each)
// and one of "", with the authority's certificate, which the suite's settings trust, and the nonce
// of the query for "abc".
struct Tokens {
    // Both tokens answer the same query, so they cover the same digest and carry the same nonce,
    // yet differ as bytes. Tests use the pair as two worthwhile proofs of one document.
    std::string abc;
    std::string abcAgain;
    std::string empty;
    std::string authority;
    // The hex digits alone, without the "0x" that openssl prints before them.
    std::string abcNonceHex;
};

// The nonce of a query as `openssl ts -query -text` prints it ("Nonce: 0x...").
std::string nonceOfQuery(const fs::path& dir, const std::string& query) {
    // The command runs from inside the folder, so the query is given by its bare file name.
    const std::string command = "cd '" + dir.string() + "' && openssl ts -query -in " + query + " -text";
    // The deleter closes the pipe on every return path, including the early one below.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    char buffer[4096];
    // A null pipe skips the loop and leaves the text empty, which then ends as "no nonce".
    // Otherwise reading goes on until fread returns 0.
    for (std::size_t read; pipe && (read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        text.append(buffer, read);
    const auto at = text.find("Nonce: 0x");
    // This text is not hex, so a query without a nonce shows up as a failed expectation later
    // rather than as an empty value that could pass for "none given".
    if (at == std::string::npos) return "no nonce";
    const auto start = at + std::string_view("Nonce: 0x").size();
    // From "Nonce: 0x1F2E" followed by a line end this returns "1F2E". If no line end follows, the
    // count becomes huge and substr stops at the end of the text.
    return text.substr(start, text.find('\n', start) - start);
}

// The serial file is named relative to the working folder, so openssl has to be started from the
// folder that holds it. The policy ends in .7; the test of a token without the firm's policy asks
// for one ending in .8.
constexpr const char* kTsaConfig = R"([ tsa ]
default_tsa = granting
[ granting ]
serial = tsa-serial
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.7
digests = sha256
ess_cert_id_alg = sha256
)";

// Makes a throwaway authority and has it sign three replies, then returns everything as strings,
// so no test depends on the folder or runs openssl again.
Tokens madeTokens() {
    const fs::path dir = madeFolder("qv-evidence-tsa-XXXXXX");
    // The unnamed stream closes at the end of the statement, so the content is on disk before
    // openssl reads it. The serial file below relies on the same thing.
    std::ofstream(dir / "openssl.cnf") << kTsaConfig;
    // openssl advances this number at each reply, which is what gives the two tokens of "abc"
    // different serials.
    std::ofstream(dir / "tsa-serial") << "01\n";
    // Runs one command inside the folder with its output discarded. A failure is recorded with the
    // command's text and the function goes on, since a fatal assertion cannot be used in a
    // function that returns a value.
    const auto run = [&dir](const std::string& command) {
        const std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0) << command;
    };
    // A time-stamping signer needs the timeStamping purpose marked critical in its certificate.
    // Being self-signed, the same certificate serves as signer and as the authority to trust.
    run("openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout tsa.key -out tsa.pem "
        "-days 30 -subj /CN=tsa -addext extendedKeyUsage=critical,timeStamping");
    // Each query carries a digest rather than a file, and -cert asks for the signer's certificate
    // inside the reply. openssl adds a random nonce unless told not to.
    for (const auto& [name, digest] : {std::pair{"abc", kAbc}, std::pair{"empty", kEmpty}})
        run("openssl ts -query -digest " + std::string(digest) + " -sha256 -cert -out " + name + ".tsq");
    // Replies are made one after another because they share the serial file. "abc" and "abc-again"
    // both answer abc.tsq.
    for (const char* name : {"abc", "abc-again", "empty"}) {
        const std::string query = std::string(name) == "empty" ? "empty.tsq" : "abc.tsq";
        run("openssl ts -reply -config openssl.cnf -queryfile " + query + " -signer tsa.pem -inkey tsa.key -out " +
            name + ".tsr");
    }
    // The nonce is read from the query here too, since the folder and everything in it is removed
    // on the next line.
    Tokens tokens{slurp(dir / "abc.tsr"), slurp(dir / "abc-again.tsr"), slurp(dir / "empty.tsr"),
                  slurp(dir / "tsa.pem"), nonceOfQuery(dir, "abc.tsq")};
    fs::remove_all(dir);
    return tokens;
}

// Keeps the order and any repeated kind of the list it is given: tests rely on the order to find a
// file by its index, and one of them sends ".ots" twice on purpose.
json filesArgument(const std::vector<std::pair<std::string, std::string>>& files) {
    json list = json::array();
    for (const auto& [kind, bytes] : files) list.push_back({{"kind", kind}, {"bytes", hexOf(bytes)}});
    return list;
}

// Every name in the folder with its content ("link" for a link), the document itself left out.
std::map<std::string, std::string> besideDocument(const fs::path& folder) {
    // A map compares the same whatever order the directory lists its names in. Leftover temp files
    // land in it as well, so an equality check on the result also shows that none remained.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        // Only this name counts as the document; a test that names its document otherwise would
        // find it in the result.
        if (name == "atto.pdf") continue;
        found[name] = fs::is_symlink(entry.symlink_status()) ? "link" : slurp(entry.path());
    }
    return found;
}

// Gives each test a fresh folder with its own journal, settings and command state. Tests mostly go
// through call(), which sends a command by name and waits on the window's queue for the answer; a
// few call the core functions directly where a queue would get in the way.
class EvidenceTest : public ::testing::Test {
protected:
    // Run once for the suite, because making the tokens starts openssl seven times; the tests only
    // read them.
    static void SetUpTestSuite() { tokens_ = madeTokens(); }
    // The root folder is new for each test object, so the trusted certificate has to be put there
    // again each time.
    void SetUp() override { std::ofstream(authorityFile_, std::ios::binary) << tokens_.authority; }

    void TearDown() override {
        // Work is ended before the folder is removed, so that no command is still using files in
        // it.
        qv::endCommandWork(state_);
        removeScratchFolder(root_);
    }
    // The path given is relative to the test's root, and the full path comes back.
    fs::path file(const std::string& relative, const std::string& content) {
        return writeBelow(root_, relative, content);
    }
    // Returns the handle under which commands accept this path; the path itself is refused as a
    // document.
    std::string choose(const fs::path& path) { return state_.chosen.choose(path.string()); }
    // The handle of a file below a chosen folder as a listing found it, level by level.
    std::string listed(const std::string& folder, const fs::path& relative) {
        std::string handle = folder;
        // Each level's handle comes from the one above it: "sub/atto.pdf" below a chosen folder
        // first yields a handle for "sub", then from that one for the file.
        for (const auto& part : relative) handle = state_.chosen.entryOf(handle, part.string(), std::nullopt);
        return handle;
    }
    // A call's answer through the window's queue: its value, or {failed: failure}.
    json call(const std::string& name, const json& args) {
        // Stays empty until the callback runs, which tells an answer that never came from one that
        // holds a null value, as journal_close gives on success.
        std::optional<qv::CommandResult> answer;
        EXPECT_TRUE(qv::dispatchCommand(state_, name, args, [&answer](qv::CommandResult r) { answer = std::move(r); }));
        window_.runUntil([&answer] { return answer.has_value(); });
        if (!answer) return "no answer";
        // Success and failure share one return type, so a test can compare either with a single
        // expected value.
        return answer->ok ? answer->value : json{{"failed", answer->value}};
    }
    // The caller's arguments say how the document is found: by handle, by journal entry, or, when
    // empty, by the fingerprint alone. The fingerprint and the files are filled in here and
    // overwrite any given.
    json save(json args, const std::vector<std::pair<std::string, std::string>>& files,
              const std::string& fingerprint = kAbc) {
        args["fingerprint"] = fingerprint;
        args["files"] = filesArgument(files);
        return call("save_evidence_beside", args);
    }
    json unfinished() { return call("journal_unfinished", json::object()); }

    static inline Tokens tokens_;
    // Members are initialized in the order they are declared, so the root has to come before the
    // paths built from it and before the state that uses them.
    fs::path root_ = madeFolder("qv-evidence-XXXXXX");
    fs::path journalFile_ = root_ / "dati" / qv::kJournalFileName;
    // The firm's trust, until a test sets its own: the suite's authority.
    fs::path authorityFile_ = root_ / "tsa.pem";
    // Declared before the state because the pool takes its post function, and therefore also
    // destroyed after it.
    WindowQueue window_;
    // The downloads folder is given as a function and neither it nor the config or journal folder
    // is created here, so a test can take the presence of one as a sign that something was
    // written.
    qv::CommandState state_{
        .documents = std::make_unique<qv::DocumentCommands>([this] { return (root_ / "Scaricati").string(); }),
        .journal = std::make_unique<qv::EvidenceJournal>(journalFile_.string()),
        .tsaPlace = qv::TsaSettingsPlace{(root_ / "config").string(), "", authorityFile_.string()},
        .pool{2, window_.post()}};
};

// One file's part of a save's answer. The outcome is "written" unless a test says "replaced" or
// "kept".
json written(const std::string& kind, const std::string& fileName, const char* outcome = "written") {
    return {{"kind", kind}, {"fileName", fileName}, {"outcome", outcome}};
}

// The key numberedBecause is left out altogether when no reason is given, so comparing with this
// value also checks that the answer holds no such key.
json answer(int number, std::vector<json> files, std::vector<std::string> movedAside = {},
            const char* numberedBecause = nullptr) {
    json value = {{"number", number}, {"files", files}, {"movedAside", movedAside}};
    if (numberedBecause) value["numberedBecause"] = numberedBecause;
    return value;
}

// What already lies beside "atto.pdf" decides the number of the set offered and what becomes of
// each file: written, replaced, kept, a broken file moved aside, a name holding another version's
// or another worthwhile proof left alone.
TEST_F(EvidenceTest, WhatTheNamesHoldDecidesTheSetsNumberAndEachFilesOutcome) {
    const auto& t = tokens_;
    const std::string proofA = proofOf(kAbc, {kCalendarA});
    // Holds all that proofA holds and one attestation more, so offering it over proofA is an
    // upgrade and the reverse is not.
    const std::string proofAB = proofOf(kAbc, {kCalendarA, kBlock});
    const std::string tokenProof = tokenProofOf(t.abc, {kCalendarA});
    // Proves abcAgain only: beside the token abc it counts as a wrong proof, although it is well
    // formed.
    const std::string tokenAgainProof = tokenProofOf(t.abcAgain, {kCalendarA});
    using Files = std::map<std::string, std::string>;
    using Set = std::vector<std::pair<std::string, std::string>>;
    // The answer and the folder are checked apart, since an answer alone would not show that a
    // file left alone or moved aside kept its bytes.
    struct Case {
        const char* label;
        Files before;
        Set offered;
        json expected;
        Files after;
    };
    // Number 0 adds nothing to the name and number 1 gives "atto.pdf (1).ots", the number standing
    // before the kind. A file moved aside is numbered at the very end instead: with
    // "atto.pdf.ots.non-valida" taken, the next is "atto.pdf.ots.non-valida (1)". One number
    // serves the whole set, so a single taken name, as the .tsr in the three-file case, also moves
    // files whose own name is free.
    const std::vector<Case> cases = {
        {"free names",
         {},
         {{".ots", proofA}},
         answer(0, {written(".ots", "atto.pdf.ots")}),
         {{"atto.pdf.ots", proofA}}},
        {"a broken file under the name is moved aside, never over another",
         {{"atto.pdf.ots", "prova precedente"}, {"atto.pdf.ots.non-valida", "x"}},
         {{".ots", proofA}},
         answer(0, {written(".ots", "atto.pdf.ots")}, {"atto.pdf.ots.non-valida (1)"}),
         {{"atto.pdf.ots", proofA},
          {"atto.pdf.ots.non-valida", "x"},
          {"atto.pdf.ots.non-valida (1)", "prova precedente"}}},
        {"a proof of another version keeps its name",
         {{"atto.pdf.ots", proofOf(kEmpty, {kCalendarA})}},
         {{".ots", proofA}},
         answer(1, {written(".ots", "atto.pdf (1).ots")}, {}, "other-version"),
         {{"atto.pdf.ots", proofOf(kEmpty, {kCalendarA})}, {"atto.pdf (1).ots", proofA}}},
        {"a token of another version keeps its name",
         {{"atto.pdf.tsr", t.empty}},
         {{".tsr", t.abc}},
         answer(1, {written(".tsr", "atto.pdf (1).tsr")}, {}, "other-version"),
         {{"atto.pdf.tsr", t.empty}, {"atto.pdf (1).tsr", t.abc}}},
        {"the set takes one number: another token of the document numbers all three",
         {{"atto.pdf.tsr", t.abc}},
         {{".ots", proofA}, {".tsr", t.abcAgain}, {".tsr.ots", tokenAgainProof}},
         answer(1,
                {written(".ots", "atto.pdf (1).ots"), written(".tsr", "atto.pdf (1).tsr"),
                 written(".tsr.ots", "atto.pdf (1).tsr.ots")},
                {}, "other-proof"),
         {{"atto.pdf.tsr", t.abc},
          {"atto.pdf (1).ots", proofA},
          {"atto.pdf (1).tsr", t.abcAgain},
          {"atto.pdf (1).tsr.ots", tokenAgainProof}}},
        {"a proof keeping every attestation and adding one replaces the one there",
         {{"atto.pdf.ots", proofA}},
         {{".ots", proofAB}},
         answer(0, {written(".ots", "atto.pdf.ots", "replaced")}),
         {{"atto.pdf.ots", proofAB}}},
        {"a proof with less than the one there leaves it",
         {{"atto.pdf.ots", proofAB}},
         {{".ots", proofA}},
         answer(0, {written(".ots", "atto.pdf.ots", "kept")}),
         {{"atto.pdf.ots", proofAB}}},
        {"the same set again is kept whole",
         {{"atto.pdf.ots", proofA}, {"atto.pdf.tsr", t.abc}, {"atto.pdf.tsr.ots", tokenProof}},
         {{".ots", proofA}, {".tsr", t.abc}, {".tsr.ots", tokenProof}},
         answer(0, {written(".ots", "atto.pdf.ots", "kept"), written(".tsr", "atto.pdf.tsr", "kept"),
                    written(".tsr.ots", "atto.pdf.tsr.ots", "kept")}),
         {{"atto.pdf.ots", proofA}, {"atto.pdf.tsr", t.abc}, {"atto.pdf.tsr.ots", tokenProof}}},
        {"two proofs neither of which holds the other are both kept",
         {{"atto.pdf.ots", proofA}},
         {{".ots", proofOf(kAbc, {kCalendarB})}},
         answer(1, {written(".ots", "atto.pdf (1).ots")}, {}, "other-proof"),
         {{"atto.pdf.ots", proofA}, {"atto.pdf (1).ots", proofOf(kAbc, {kCalendarB})}}},
        {"a token's proof goes beside the token it proves",
         {{"atto.pdf.tsr", t.abc}, {"atto.pdf (1).tsr", t.abcAgain}},
         {{".tsr.ots", tokenAgainProof}},
         answer(1, {written(".tsr.ots", "atto.pdf (1).tsr.ots")}, {}, "other-proof"),
         {{"atto.pdf.tsr", t.abc}, {"atto.pdf (1).tsr", t.abcAgain}, {"atto.pdf (1).tsr.ots", tokenAgainProof}}},
        {"a token's proof that proves another token than the one beside it is moved aside",
         {{"atto.pdf.tsr", t.abc}, {"atto.pdf.tsr.ots", tokenAgainProof}},
         {{".tsr.ots", tokenProof}},
         answer(0, {written(".tsr.ots", "atto.pdf.tsr.ots")}, {"atto.pdf.tsr.ots.non-valida"}),
         {{"atto.pdf.tsr", t.abc}, {"atto.pdf.tsr.ots", tokenProof}, {"atto.pdf.tsr.ots.non-valida", tokenAgainProof}}},
    };
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has a folder of its own, starting at pratica-1, because whatever an earlier
        // case left beside the document would change the number chosen.
        const fs::path document = file("pratica-" + std::to_string(++folder) + "/atto.pdf", "abc");
        // The helper wants a path below the root, so the full path beside the document is turned
        // back into a relative one.
        for (const auto& [name, bytes] : c.before) file(fs::relative(document.parent_path() / name, root_), bytes);
        EXPECT_EQ(save({{"document", choose(document)}}, c.offered), c.expected);
        EXPECT_EQ(besideDocument(document.parent_path()), c.after);
    }
}

// A kill while the file is written (here the moment the file system's size limit is reached, the
// writer killing itself at once) leaves no part of it under its name; the next write into that
// folder removes the temp file it left, while a writer still at work keeps its own.
// A token is checked from the bytes the call writes, as request_timestamp checked it when it came:
// one that passes is written as it was given; one that fails leaves nothing of its set anywhere
// and its journal entry unfinished.
TEST_F(EvidenceTest, ATokenIsCheckedFromTheBytesWrittenAndOneThatFailsIsWrittenNowhere) {
    const std::string proofA = proofOf(kAbc, {kCalendarA});
    const std::string tokenProof = tokenProofOf(tokens_.abc, {kCalendarA});
    // Each case changes one thing about an otherwise good set: the nonce sent, or the trust and
    // policy in force when the set is saved.
    const struct {
        const char* what;
        std::function<void()> setUp;
        json nonce;           // null: none given
        const char* refusal;  // null: written
    } cases[] = {
        {"a good token with its request's nonce", [] {}, tokens_.abcNonceHex, nullptr},
        {"a good token without one", [] {}, nullptr, nullptr},
        {"a token of another request", [] {}, "01", "other-request"},
        {"a token of an authority the firm does not trust", [this] { fs::remove(authorityFile_); }, nullptr,
         "untrusted"},
        {"a token without the firm's policy",
         [this] {
             // The setting is stored under the config folder, so it outlives this case unless
             // removed. The token was issued under the policy ending in .7 and so does not meet
             // this one.
             ASSERT_TRUE(qv::setTsaAuthority(*state_.tsaPlace, "tsa_settings_set",
                                             {{"url", "https://tsa.example"}, {"policy", "1.3.6.1.4.1.99999.8"}})
                             .ok);
         },
         nullptr, "other-policy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The label doubles as the folder's name, which keeps the cases apart on disk.
        const fs::path folder = root_ / c.what;
        const std::string document = choose(file(fs::path(c.what) / "atto.pdf", "abc"));
        // Undoes what an earlier case may have done, a removed certificate or a stored policy.
        // This must come before setUp, or it would undo the case's own change.
        std::ofstream(authorityFile_, std::ios::binary) << tokens_.authority;
        std::error_code ignored;
        fs::remove_all(root_ / "config", ignored);
        c.setUp();
        // The document is journalled first, so that the save can name the entry and the test can
        // see whether it was finished.
        const json entries = call(
            "journal_accepted",
            {{"run", 1},
             {"entries",
              json::array(
                  {{{"document", document}, {"fingerprint", kAbc}, {"recordId", 7}, {"kinds", {".ots", ".tsr"}}}})}});
        const std::string entry = entries.at("entries").at(0);
        // The token is at index 1, which the nonce below and the check of the answer both rely on.
        json files = filesArgument({{".ots", proofA}, {".tsr", tokens_.abc}, {".tsr.ots", tokenProof}});
        // The nonce belongs to the token alone. When a case has none the key is left out, not sent
        // as null.
        if (!c.nonce.is_null()) files[1]["nonce"] = c.nonce;
        const json saved = call("save_evidence_beside",
                                {{"document", document}, {"fingerprint", kAbc}, {"files", files}, {"journal", entry}});
        if (c.refusal) {
            EXPECT_EQ(saved["failed"]["code"], "token-refused");
            EXPECT_FALSE(saved["failed"]["message"].get<std::string>().empty());
            // The .ots file is good by itself, yet it is not written either: one refused token
            // stops the whole set.
            EXPECT_EQ(besideDocument(folder), (std::map<std::string, std::string>{}));
            // The downloads folder was never made, so a refused set has not been put there
            // instead.
            EXPECT_FALSE(fs::exists(root_ / "Scaricati"));
            // Exactly one run, because every earlier case ended with its entry finished or closed.
            EXPECT_EQ(unfinished()["runs"].size(), 1u);
        } else {
            EXPECT_EQ(saved["files"][1], written(".tsr", "atto.pdf.tsr"));
            EXPECT_EQ(besideDocument(folder),
                      (std::map<std::string, std::string>{
                          {"atto.pdf.ots", proofA}, {"atto.pdf.tsr", tokens_.abc}, {"atto.pdf.tsr.ots", tokenProof}}));
            // Both kinds the entry was waiting for were in the set, so the save left nothing open.
            EXPECT_EQ(unfinished()["runs"], json::array());
        }
        // After a refusal the entry is still open and would be counted in the next case. After a
        // good save it is already finished and the answer to this call does not matter.
        call("journal_close", {{"entries", {entry}}, {"reason", "given-up"}});
    }
}

// Forks a child that writes a large file under a small file-size limit and is killed when it
// crosses it. The parent then inspects the folder and writes there again under the same name.
TEST_F(EvidenceTest, AWriterKilledMidwayLeavesNoPartOfTheFileAndTheNextWriteRemovesItsTemp) {
    std::vector<Attestation> many;
    // Each address is different, so the proof holds 6000 separate attestations and grows well past
    // the size limit set in the child.
    for (int i = 0; i < 6000; ++i) many.push_back(pending("https://calendario-" + std::to_string(i) + ".example"));
    const std::string large = proofOf(kAbc, many);
    // 256 << 10 is 262144 bytes, four times the child's limit of 65536, so the write cannot
    // finish.
    ASSERT_GT(large.size(), std::size_t{256} << 10);
    // The content must be a proof that can be read, so that the size limit is the only thing that
    // can stop the writer.
    ASSERT_TRUE(qv::readOtsProof(large).has_value());
    const fs::path document = file("pratica/atto.pdf", "abc");
    const fs::path downloads = root_ / "Scaricati";
    fs::create_directories(downloads);
    // The write function runs in the child and again runs in the parent; name is what must not
    // appear after the kill.
    struct Case {
        const char* label;
        fs::path folder;
        std::function<void()> write;
        std::function<json()> again;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"a proof beside its document", document.parent_path(),
         [&] {
             qv::saveEvidenceBeside(document, qv::sha256Of("abc"), {{".ots", large}});
         },
         [&] {
             return save({{"document", choose(document)}}, {{".ots", proofOf(kAbc, {kCalendarA})}})["number"];
         },
         "atto.pdf.ots"},
        {"a download", downloads, [&] { qv::saveDownloadInto(downloads, "atto.pdf.ots", large); },
         [&] { return json(qv::saveDownloadInto(downloads, "atto.pdf.ots", "x").value["fileName"]); }, "atto.pdf.ots"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Only the calling thread exists in the child, so the pool's threads are absent there.
        // This is why the write functions call the core directly and do not go through call(),
        // which would wait for them.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // 64 << 10 is 65536 bytes. A write that crosses the limit is cut at it and the
            // following one raises SIGXFSZ; the handler turns that into SIGKILL, which no code can
            // catch, so no cleanup runs.
            const rlimit limit{64 << 10, 64 << 10};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
            // If this returns, the limit did not bite: the child leaves with status 0, without
            // running the test framework's exit code, and the parent's signal check fails.
            c.write();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit or any other signal would mean the writer was not stopped midway, and the
        // checks below would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        std::vector<fs::path> temps;
        // The temp file's full name is not known in advance, so it is picked out by its form.
        // There must be just one, left by the killed child.
        for (const auto& entry : fs::directory_iterator(c.folder))
            if (qv::isTempName(entry.path().filename().string())) temps.push_back(entry.path());
        ASSERT_EQ(temps.size(), 1u);
        // Exactly the limit, 65536 bytes, shows that the child died while writing, neither before
        // its first byte nor after its last.
        EXPECT_EQ(fs::file_size(temps[0]), std::size_t{64} << 10) << "killed before it wrote";
        EXPECT_FALSE(fs::exists(c.folder / c.name));

        // A temp of ours whose writer is still at work (it holds the lock) stays.
        const fs::path busy = c.folder / ".altro.ots.qv-tmp-0123456789abcdef";
        // The descriptor stays open until the second write is over, because closing it would
        // release the lock.
        const int held = ::open(busy.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        // A flock lock belongs to the open file, not to the process, so the cleanup meets it as it
        // would another process's lock, although it runs in this same process.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        // Number 0, or the unchanged file name for a download, shows that the name was still free:
        // neither temp file counted as taking it.
        EXPECT_EQ(c.again(), c.folder == downloads ? json(c.name) : json(0));
        EXPECT_FALSE(fs::exists(temps[0])) << "the killed writer's temp is still there";
        EXPECT_TRUE(fs::exists(busy));
        ::close(held);
        fs::remove(busy);
    }
}

// The disk changes between the choice and the writing, as when the user moves things while a batch
// runs: the evidence goes beside the document the user chose, or nowhere; a link where a file of
// the set would go is neither written through nor moved.
TEST_F(EvidenceTest, NothingIsWrittenThroughALinkNorBesideADocumentMovedSinceTheChoice) {
    const std::string prefix = "Impossibile salvare la prova accanto al documento: ";
    const std::string proofA = proofOf(kAbc, {kCalendarA});
    // The change gets the root as an argument and runs after the document was chosen but before
    // the save.
    struct Case {
        const char* label;
        std::function<void(const fs::path& root)> change;
        json expected;
    };
    // Wraps the failure just as call() does, so it can stand in the same column as a successful
    // answer.
    const auto refused = [&](const char* code, const std::string& text) {
        return json{{"failed", qv::failure(code, prefix + text).value}};
    };
    const std::vector<Case> cases = {
        {"folder swapped for a link to a folder outside",
         [](const fs::path& root) {
             // After the swap the path pratica/sub/atto.pdf still leads to a file, the one in
             // "fuori", so a plain check that the document exists would pass; only noticing the
             // link refuses it.
             fs::rename(root / "pratica" / "sub", root / "pratica" / "spostata");
             fs::create_directory_symlink(root / "fuori", root / "pratica" / "sub");
         },
         refused("folder-changed", "la cartella del documento non è più quella scelta")},
        {"chosen folder itself swapped for a link",
         [](const fs::path& root) {
             // The same swap one level up, on the folder the user picked rather than on one found
             // below it.
             fs::rename(root / "pratica", root / "spostata");
             fs::create_directory_symlink(root / "fuori", root / "pratica");
         },
         refused("folder-changed", "la cartella del documento non è più quella scelta")},
        {"document swapped for a link to a file outside",
         [](const fs::path& root) {
             fs::remove(root / "pratica" / "sub" / "atto.pdf");
             fs::create_symlink(root / "fuori" / "atto.pdf", root / "pratica" / "sub" / "atto.pdf");
         },
         refused("not-regular", "il documento non è più un file ordinario")},
        {"document renamed",
         [](const fs::path& root) {
             // The folder is still the chosen one and only the name is gone, which gives a
             // different refusal from a changed folder.
             fs::rename(root / "pratica" / "sub" / "atto.pdf", root / "pratica" / "sub" / "atto-nuovo.pdf");
         },
         refused("document-lost", "il documento non si trova più dove era stato scelto (spostato o rinominato)")},
        {"a link to a file outside where the proof would go",
         [](const fs::path& root) {
             // The link takes the name as any file would, so the set goes to number 1; it holds no
             // proof to compare, and the answer gives no numberedBecause.
             fs::create_symlink(root / "fuori" / "atto.pdf", root / "pratica" / "sub" / "atto.pdf.ots");
         },
         answer(1, {written(".ots", "atto.pdf (1).ots")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An earlier case may have left a link under one of these names. remove_all deletes the
        // link itself and does not go into its target, so the order of the three does not matter.
        for (const char* folder : {"pratica", "spostata", "fuori"}) fs::remove_all(root_ / folder);
        file("pratica/sub/atto.pdf", "abc");
        // Its content differs from the chosen document's, so a write through a link would be seen
        // in the last check.
        file("fuori/atto.pdf", "altro");
        // The handle is taken before the change: what is tested is a choice that was right when
        // made and no longer matches the disk.
        const std::string handle = listed(choose(root_ / "pratica"), "sub/atto.pdf");
        c.change(root_);
        EXPECT_EQ(save({{"document", handle}}, {{".ots", proofA}}), c.expected);
        // This leaves out "atto.pdf" itself, so the outside file's own content is checked
        // separately below.
        EXPECT_EQ(besideDocument(root_ / "fuori"), (std::map<std::string, std::string>{}))
            << "a file landed outside the chosen folder";
        EXPECT_EQ(slurp(root_ / "fuori" / "atto.pdf"), "altro");
    }
}

TEST_F(EvidenceTest, AFolderThatCannotBeWrittenAnswersTheSystemsReason) {
    const auto document = file("sola-lettura/atto.pdf", "abc");
    // Whatever the umask: the child may look into both folders and read the document, not write.
    constexpr auto lookAndRead = fs::perms::others_exec | fs::perms::others_read;
    // mkdtemp made the root with access for its owner only; without this another user could not
    // even reach the folder inside it, and the refusal would come from the path and not from the
    // write.
    fs::permissions(root_, lookAndRead, fs::perm_options::add);
    fs::permissions(root_ / "sola-lettura", lookAndRead, fs::perm_options::add);
    fs::permissions(document, fs::perms::others_read, fs::perm_options::add);
    // Root may write whatever the permissions say, so the call has to run without it. The answer
    // comes back as text, hence the dump on both sides of the comparison.
    const std::string answerText = answerWithoutRoot([&] {
        const auto result =
            qv::saveEvidenceBeside(document, qv::sha256Of("abc"), {{".ots", proofOf(kAbc, {kCalendarA})}});
        return result.value.dump();
    });
    EXPECT_EQ(answerText, qv::failure("io",
                                      "Impossibile salvare la prova accanto al documento: Permission denied (os "
                                      "error 13)")
                              .value.dump());
    // An empty map means that not even a temp file was left by the failed write.
    EXPECT_EQ(besideDocument(root_ / "sola-lettura"), (std::map<std::string, std::string>{}));
}

// What evidence_beside tells of each document, from what lies beside it.
TEST_F(EvidenceTest, EvidenceBesideTellsWhetherEachDocumentHasItsProof) {
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* label;
        Files beside;
        json expected;
    };
    // The file name is given only for a valid proof, and the search goes past a name held by
    // another version: with number 0 taken by the proof of "", number 1 is found. If no name holds
    // a valid one, the answer tells a proof of another version from content that is no proof at
    // all. A token does not count as a proof.
    const std::vector<Case> cases = {
        {"nothing", {}, {{"ots", "missing"}}},
        {"its proof",
         {{"atto.pdf.ots", proofOf(kAbc, {kCalendarA})}},
         {{"ots", "valid"}, {"fileName", "atto.pdf.ots"}}},
        {"its proof numbered after another version's",
         {{"atto.pdf.ots", proofOf(kEmpty, {kCalendarA})}, {"atto.pdf (1).ots", proofOf(kAbc, {kCalendarA})}},
         {{"ots", "valid"}, {"fileName", "atto.pdf (1).ots"}}},
        {"another version's proof only", {{"atto.pdf.ots", proofOf(kEmpty, {kCalendarA})}}, {{"ots", "other-version"}}},
        {"something else under the name", {{"atto.pdf.ots", "prova precedente"}}, {{"ots", "invalid"}}},
        {"a token, no proof", {{"atto.pdf.tsr", tokens_.abc}}, {{"ots", "missing"}}},
    };
    // All the documents go into one call, so this also checks that each answer stands at its own
    // document's position.
    json documents = json::array();
    json expected = json::array();
    int folder = 0;
    for (const auto& c : cases) {
        const fs::path document = file("pratica-" + std::to_string(++folder) + "/atto.pdf", "abc");
        for (const auto& [name, bytes] : c.beside) file(fs::relative(document.parent_path() / name, root_), bytes);
        documents.push_back({{"document", choose(document)}, {"fingerprint", kAbc}});
        expected.push_back(c.expected);
    }
    const json results = call("evidence_beside", {{"documents", documents}})["results"];
    // Fatal, because the loop below indexes the results by case.
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(results[i], expected[i]) << cases[i].label;
}

// A run's entries, accepted by the service, stay unfinished until their proof is written beside the
// document (by its handle, by the entry, or by its fingerprint for a later upgrade) or they are
// closed; runs come oldest first.
TEST_F(EvidenceTest, AcceptedEntriesStayUnfinishedUntilTheirProofIsWrittenOrTheyAreClosed) {
    const fs::path uno = file("pratica/uno.pdf", "uno");
    const fs::path due = file("pratica/due.pdf", "due");
    const fs::path tre = file("altra/tre.pdf", "tre");
    // The three contents differ, so each fingerprint leads to one document only.
    const std::string fpUno = digestOf(uno), fpDue = digestOf(due), fpTre = digestOf(tre);
    const std::vector<std::string> kinds = {".ots"};
    // Run 2000 is journalled before run 1000, so an order by time of arrival would fail the check
    // below. One record id is a number and one a string; both must come back as they were given.
    const json later = call(
        "journal_accepted",
        {{"run", 2000},
         {"entries",
          {{{"document", choose(uno)}, {"fingerprint", fpUno}, {"recordId", 11}, {"kinds", kinds}},
           {{"document", choose(due)}, {"fingerprint", fpDue}, {"recordId", "r12"}, {"kinds", {".ots", ".tsr"}}}}}});
    const json earlier =
        call("journal_accepted",
             {{"run", 1000},
              {"entries", {{{"document", choose(tre)}, {"fingerprint", fpTre}, {"recordId", 13}, {"kinds", kinds}}}}});
    // Fatal, because the ids are taken by position right after; on failure the whole answer is
    // printed.
    ASSERT_EQ(later["entries"].size(), 2u) << later;
    ASSERT_EQ(earlier["entries"].size(), 1u) << earlier;
    const std::string idUno = later["entries"][0], idDue = later["entries"][1], idTre = earlier["entries"][0];
    EXPECT_NE(idUno, idDue);
    // The shape of one entry as journal_unfinished gives it: the document's bare file name, with
    // no folder and no handle.
    const auto entry = [](const std::string& id, const std::string& fingerprint, const json& recordId,
                          const char* fileName, const json& entryKinds) {
        return json{{"entry", id},
                    {"fingerprint", fingerprint},
                    {"recordId", recordId},
                    {"fileName", fileName},
                    {"kinds", entryKinds}};
    };
    EXPECT_EQ(unfinished(), (json{{"runs",
                                   {{{"run", 1000}, {"entries", {entry(idTre, fpTre, 13, "tre.pdf", kinds)}}},
                                    {{"run", 2000},
                                     {"entries",
                                      {entry(idUno, fpUno, 11, "uno.pdf", kinds),
                                       entry(idDue, fpDue, "r12", "due.pdf", {".ots", ".tsr"})}}}}}}));

    const std::string proofUno = proofOf(fpUno, {kCalendarA});
    // The document is given by a fresh handle and the entry by its id; the write both saves the
    // proof and finishes the entry.
    EXPECT_EQ(save({{"document", choose(uno)}, {"journal", idUno}}, {{".ots", proofUno}}, fpUno),
              answer(0, {written(".ots", "uno.pdf.ots")}));
    // This entry also waits for a token, and closing it ends the wait for both kinds without
    // anything written beside the document.
    EXPECT_EQ(call("journal_close", {{"entries", {idDue}}, {"reason", "downloads"}}), json(nullptr));
    // With the entry alone there is no handle at all: the place of the document comes from the
    // journal.
    EXPECT_EQ(save({{"entry", idTre}}, {{".ots", proofOf(fpTre, {kCalendarA})}}, fpTre),
              answer(0, {written(".ots", "tre.pdf.ots")}));
    EXPECT_EQ(unfinished(), (json{{"runs", json::array()}}));

    // The completed proof, later, by the fingerprint alone: where the journal saw the document last.
    const std::string upgraded = proofOf(fpUno, {kCalendarA, kBlock});
    // The new proof holds the calendar's attestation and adds the block's, so it replaces the
    // first under the same name and does not take number 1.
    EXPECT_EQ(save(json::object(), {{".ots", upgraded}}, fpUno),
              answer(0, {written(".ots", "uno.pdf.ots", "replaced")}));
    EXPECT_EQ(slurp(root_ / "pratica" / "uno.pdf.ots"), upgraded);
    EXPECT_EQ(save(json::object(), {{".ots", proofOf(fpDue, {kCalendarA})}}, fpDue)["failed"]["code"],
              "unknown-document")
        << "a closed entry's document was never written beside";
    EXPECT_EQ(save({{"document", choose(uno)}, {"journal", "nessuna"}}, {{".ots", proofUno}}, fpUno)["failed"]["code"],
              "unknown-entry");
    // One known id in the list does not save the call: an unknown one beside it makes the whole
    // answer a failure.
    EXPECT_EQ(call("journal_close", {{"entries", {idUno, "nessuna"}}, {"reason", "given-up"}})["failed"]["code"],
              "unknown-entry");
}

// A kill during an append leaves part of a line at the journal's end: read again, the journal goes
// on without it, and the next line starts a line of its own.
TEST_F(EvidenceTest, AJournalReadAgainDropsALineCutShortAndKeepsTheRest) {
    // A name of an old share, in Latin-1: JSON cannot hold its bytes as they are.
    const std::string document = (root_ / "pratica" / "verbale \xe8.pdf").string();
    // Calls the journal directly, so the path reaches it as raw bytes and not inside a command's
    // JSON arguments.
    const auto accept = [&](qv::EvidenceJournal& journal) {
        return journal.accept(7, {{document, kAbc, 1, {".ots"}}}).value["entries"][0].get<std::string>();
    };
    const auto openIds = [](qv::EvidenceJournal& journal) {
        std::vector<std::string> ids;
        // Kept in a named variable, because a loop straight over the temporary answer's member
        // would run on a destroyed object.
        const json runs = journal.unfinished().value["runs"];
        for (const auto& run : runs)
            for (const auto& entry : run["entries"]) ids.push_back(entry["entry"]);
        return ids;
    };
    const fs::path journalFile = root_ / "altrove" / "journal.jsonl";
    std::string first;
    {
        // The scope ends before the file is touched by hand, so each journal object below starts
        // from what is on disk.
        qv::EvidenceJournal journal(journalFile);
        first = accept(journal);
    }
    // The text stops inside a key and has no line end, so a line merely appended after it would be
    // glued to it and lost with it.
    std::ofstream(journalFile, std::ios::app) << R"({"op":"accepted","entry":"mezza","run":7,"pa)";
    std::string second;
    {
        // Reading must ignore the cut entry "mezza" and still accept another one.
        qv::EvidenceJournal journal(journalFile);
        EXPECT_EQ(openIds(journal), std::vector<std::string>{first});
        second = accept(journal);
    }
    // A third reading shows that the entry accepted after the cut line got a line of its own and
    // was not swallowed by it.
    qv::EvidenceJournal journal(journalFile);
    EXPECT_EQ(openIds(journal), (std::vector<std::string>{first, second}));
    qv::JournalEntry entry;
    ASSERT_TRUE(journal.find(second, entry).ok);
    // The byte 0xE8 followed by a dot is not valid UTF-8, so an exact match shows that the path
    // survived being written to JSON and read back.
    EXPECT_EQ(entry.path, document);
    std::ifstream lines(journalFile);
    int count = 0;
    // The parser is told not to throw, so a bad line comes back as discarded and is reported with
    // its text. Two lines for two entries show that the fragment was removed from the file, not
    // just skipped.
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
    EXPECT_EQ(count, 2);
}

// A journal grown long with entries that need nothing more is written again, when read, with only
// the open entries and, of each fingerprint, the entry whose proof was written last.
TEST_F(EvidenceTest, AJournalReadAgainKeepsOnlyWhatItStillNeeds) {
    const fs::path journalFile = root_ / "altrove" / "journal.jsonl";
    const auto accepted = [](qv::EvidenceJournal& journal, const std::string& path, const std::string& fingerprint) {
        return journal.accept(1, {{path, fingerprint, 1, {".ots"}}}).value["entries"][0].get<std::string>();
    };
    std::string open;
    {
        qv::EvidenceJournal journal(journalFile);
        // 600 equal documents make the journal long in a single call; each still gets an id of its
        // own to close.
        const std::vector<qv::AcceptedDocument> done(600, {"/chiuso.pdf", kEmpty, 1, {".ots"}});
        const json ids = journal.accept(1, done).value["entries"];
        const std::vector<std::string> closed(ids.begin(), ids.end());
        ASSERT_TRUE(journal.close(closed, "downloads").ok);
        // The two documents finished here share a fingerprint, so only the later one, /dopo.pdf,
        // is still needed to find where that content was last seen.
        ASSERT_TRUE(journal.markDone(accepted(journal, "/prima.pdf", kAbc), "/prima.pdf").ok);
        ASSERT_TRUE(journal.markDone(accepted(journal, "/dopo.pdf", kAbc), "/dopo.pdf").ok);
        // Has the same fingerprint as the 600 closed ones, so it can only be kept for being open.
        open = accepted(journal, "/aperto.pdf", kEmpty);
    }
    // Opening the file again is what triggers the rewrite; the checks on this object and on the
    // file both look at its result.
    qv::EvidenceJournal journal(journalFile);
    qv::JournalEntry newest;
    ASSERT_TRUE(journal.newestDone(kAbc, newest).ok);
    EXPECT_EQ(newest.path, "/dopo.pdf");
    const json runs = journal.unfinished().value["runs"];
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["entries"].size(), 1u);
    EXPECT_EQ(runs[0]["entries"][0]["entry"], open);
    std::ifstream lines(journalFile);
    // Of 603 accepted entries two are kept, in three lines. The empty braces stand for the
    // end-of-stream iterator.
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(lines), {}, '\n'), 3) << "the open entry, the newest done";
}

// Before a journalled document gets its proof it is found where the journal saw it, without
// following a link, and read again: a document changed since is refused and its entry no longer
// offered, one gone or behind a link is refused and its entry stays.
TEST_F(EvidenceTest, AJournalledDocumentIsReadAgainBeforeItsProofIsWritten) {
    const std::string prefix = "Impossibile salvare la prova accanto al documento: ";
    // The flag says whether the entry must still be offered afterwards: a document with other
    // content can never match its fingerprint again, while one moved or hidden behind a link may
    // come back.
    struct Case {
        const char* label;
        std::function<void(const fs::path& folder)> change;
        json failure;
        bool stillUnfinished;
    };
    const std::vector<Case> cases = {
        {"changed", [](const fs::path& folder) { std::ofstream(folder / "atto.pdf") << "abcd"; },
         qv::failure("changed", prefix + "il documento è stato modificato dopo la notarizzazione").value, false},
        {"gone", [](const fs::path& folder) { fs::remove(folder / "atto.pdf"); },
         qv::failure("document-lost",
                     prefix + "il documento non si trova più dove era stato scelto (spostato o rinominato)")
             .value,
         true},
        {"swapped for a link to the same bytes",
         [](const fs::path& folder) {
             // The bytes behind the link still match the fingerprint, so reading and hashing alone
             // would accept it; the refusal comes from the link itself.
             fs::rename(folder / "atto.pdf", folder / "vero.pdf");
             fs::create_symlink(folder / "vero.pdf", folder / "atto.pdf");
         },
         qv::failure("not-regular", prefix + "il documento non è più un file ordinario").value, true},
        {"its folder swapped for a link to a copy",
         [](const fs::path& folder) {
             // Here the document is the very same file, reached through a link one level up.
             fs::rename(folder, folder.string() + "-spostata");
             fs::create_directory_symlink(folder.string() + "-spostata", folder);
         },
         qv::failure("folder-changed", prefix + "la cartella del documento non è più quella scelta").value, true},
    };
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path document = file("pratica-" + std::to_string(++folder) + "/atto.pdf", "abc");
        // The folder's number is also the run's, so each run has a single entry and the lookup
        // below can take the first.
        const json accepted = call(
            "journal_accepted",
            {{"run", folder},
             {"entries",
              {{{"document", choose(document)}, {"fingerprint", kAbc}, {"recordId", folder}, {"kinds", {".ots"}}}}}});
        const std::string id = accepted["entries"][0];
        c.change(document.parent_path());
        EXPECT_EQ(save({{"entry", id}}, {{".ots", proofOf(kAbc, {kCalendarA})}}), (json{{"failed", c.failure}}));
        // Looks at the name without following a link there. In the last case the path passes
        // through the swapped folder, so the moved one is checked as well.
        EXPECT_FALSE(fs::exists(fs::symlink_status(document.string() + ".ots")));
        const json runs = unfinished()["runs"];
        // Searched by id and not counted, because the entries of earlier cases that stay
        // unfinished are still in the list.
        const bool offered =
            std::any_of(runs.begin(), runs.end(), [&](const json& run) { return run["entries"][0]["entry"] == id; });
        EXPECT_EQ(offered, c.stillUnfinished);
    }
    // Every save above was refused, so no document with this fingerprint has a proof written, and
    // the fingerprint alone leads nowhere.
    EXPECT_EQ(save(json::object(), {{".ots", proofOf(kAbc, {kCalendarA})}})["failed"]["code"], "unknown-document");
}

// Each call starts from a good set of arguments with one thing wrong, or from a short list of its
// own, and must be answered inside dispatchCommand, before anything is written.
TEST_F(EvidenceTest, MalformedArgumentsAreRefusedAtOnce) {
    const fs::path document = file("pratica/atto.pdf", "abc");
    const std::string handle = choose(document);
    const json proofFile = filesArgument({{".ots", proofOf(kAbc, {kCalendarA})}});
    const json good = {{"document", handle}, {"fingerprint", kAbc}, {"files", proofFile}};
    // Copies the good arguments and changes one key. A discarded value stands for "remove the
    // key", since null would itself be a value that can be sent.
    const auto with = [&good](const char* key, const json& value) {
        json args = good;
        if (value.is_discarded()) args.erase(key);
        else args[key] = value;
        return args;
    };
    const json absent = json(json::value_t::discarded);
    struct Case {
        const char* command;
        json args;
        json failure;
    };
    // The expected failure names both the command and the key at fault, so a refusal for some
    // other reason does not pass.
    const auto invalid = [](const char* command, const char* key) { return qv::invalidArguments(command, key).value; };
    // Within this test the name means the command and hides the fixture's save().
    const char* save = "save_evidence_beside";
    // Fingerprints must be 64 lowercase hex digits, so one cut to 63 and one in capitals are both
    // refused. The too-large case sends (kEvidenceMaxBytes + 1) * 2 digits, which is one byte over
    // the limit, two digits to a byte. An entry given together with a document is refused, and so
    // is a journal id without a document.
    const std::vector<Case> cases = {
        {save, with("fingerprint", absent), invalid(save, "fingerprint")},
        {save, with("fingerprint", std::string(kAbc).substr(1)), invalid(save, "fingerprint")},
        {save, with("fingerprint", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
         invalid(save, "fingerprint")},
        {save, with("files", absent), invalid(save, "files")},
        {save, with("files", json::array()), invalid(save, "files")},
        {save, with("files", filesArgument({{".pdf", proofOf(kAbc, {kCalendarA})}})), invalid(save, "files")},
        {save,
         with("files", filesArgument({{".ots", proofOf(kAbc, {kCalendarA})}, {".ots", proofOf(kAbc, {kCalendarB})}})),
         invalid(save, "files")},
        {save, with("files", json::array({{{"kind", ".ots"}, {"bytes", "0g"}}})), invalid(save, "files")},
        {save, with("files", filesArgument({{".ots", proofOf(kEmpty, {kCalendarA})}})), invalid(save, "files")},
        {save, with("files", filesArgument({{".ots", "prova"}})), invalid(save, "files")},
        {save, with("files", filesArgument({{".tsr", tokens_.empty}})), invalid(save, "files")},
        {save,
         with("files",
              filesArgument({{".tsr", tokens_.abc}, {".tsr.ots", tokenProofOf(tokens_.abcAgain, {kCalendarA})}})),
         invalid(save, "files")},
        {save,
         with("files", json::array({{{"kind", ".ots"}, {"bytes", std::string((qv::kEvidenceMaxBytes + 1) * 2, '0')}}})),
         qv::failure("too-large", "Impossibile salvare la prova accanto al documento: File too large (os error 27)")
             .value},
        {save, with("entry", "e1"), invalid(save, "entry")},
        {save, with("document", 7), invalid(save, "document")},
        {save, json{{"fingerprint", kAbc}, {"files", proofFile}, {"journal", "e1"}}, invalid(save, "journal")},
        {save, with("document", document.string()),
         qv::failure("not-chosen", "Documento non scelto in questa finestra: " + document.string()).value},
        {"evidence_beside", json{{"documents", {{{"document", handle}}}}}, invalid("evidence_beside", "documents")},
        {"evidence_beside", json{{"documents", {{{"document", "d999"}, {"fingerprint", kAbc}}}}},
         qv::failure("not-chosen", "Documento non scelto in questa finestra: d999").value},
        {"journal_accepted", json{{"entries", json::array()}}, invalid("journal_accepted", "run")},
        {"journal_accepted",
         json{{"run", 1},
              {"entries",
               {{{"document", handle}, {"fingerprint", kAbc}, {"recordId", 1}, {"kinds", {".ots", ".ots"}}}}}},
         invalid("journal_accepted", "entries")},
        {"journal_accepted",
         json{{"run", 1}, {"entries", {{{"document", handle}, {"fingerprint", kAbc}, {"kinds", {".ots"}}}}}},
         invalid("journal_accepted", "entries")},
        {"journal_close", json{{"entries", {"e1"}}, {"reason", "changed"}}, invalid("journal_close", "reason")},
        {"journal_close", json{{"entries", {1}}, {"reason", "downloads"}}, invalid("journal_close", "entries")},
    };
    for (const auto& c : cases) {
        // A list rather than a single slot, so that a command answering twice is caught too.
        std::vector<qv::CommandResult> answers;
        EXPECT_TRUE(
            qv::dispatchCommand(state_, c.command, c.args, [&answers](qv::CommandResult r) { answers.push_back(r); }));
        // The queue is never run here, so the answer must already have come. The arguments are cut
        // to 200 characters in messages because one case carries a very long hex string.
        ASSERT_EQ(answers.size(), 1u) << c.command << " " << c.args.dump().substr(0, 200);
        EXPECT_FALSE(answers[0].ok);
        EXPECT_EQ(answers[0].value, c.failure) << c.command << " " << c.args.dump().substr(0, 200);
    }
    EXPECT_EQ(besideDocument(document.parent_path()), (std::map<std::string, std::string>{}));
    // The journal's file appears only once something is written to it, so its absence covers all
    // the refused calls together.
    EXPECT_FALSE(fs::exists(journalFile_)) << "a refused call reached the journal";
}

}  // namespace
