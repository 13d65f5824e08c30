// fingerprint_walk: the host walks what the user chose and fingerprints its documents in one
// command, the documents told to the page before their outcomes, never through a link.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_routes.h"
#include "scratch_folder.h"
#include "sha256sum.h"
#include "window_queue.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// As the page's table of the program's evidence files names them.
const json kEvidenceEndings = {".ots", ".tsr", ".tsr.ots", ".tst"};

std::string openFailure(int code) { return "Impossibile aprire il file: " + qv::osErrorDescription(code); }

struct Walked {
    json started;                 // fingerprint_walk's answer
    std::vector<json> documents;  // as told, in order
    std::vector<json> outcomes;   // in the same order
    int answers = 0;
};

class FolderWalkTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = makeScratchFolder("walk"); }
    void TearDown() override {
        qv::endCommandWork(state_);
        removeScratchFolder(root_);
    }
    fs::path file(const std::string& relative, const std::string& content) {
        return writeBelow(root_, relative, content);
    }
    std::optional<qv::CommandResult> call(const std::string& name, const json& args) {
        std::optional<qv::CommandResult> answer;
        EXPECT_TRUE(qv::dispatchCommand(state_, name, args, [&answer](qv::CommandResult r) { answer = std::move(r); }));
        window_.runUntil([&answer] { return answer.has_value(); });
        return answer;
    }
    static json walkArgs(const json& chosen, bool keepSpecial = false) {
        return {{"chosen", chosen}, {"leaveOut", kEvidenceEndings}, {"keepSpecial", keepSpecial}};
    }
    // The rest of a walk's batch, polling as the page does; no outcome may come before its document.
    Walked collect(json started) {
        Walked walked;
        walked.started = std::move(started);
        for (bool done = false; !done;) {
            const auto next = call("fingerprint_results", {{"batch", walked.started["batch"]}});
            if (!next || !next->ok) {
                ADD_FAILURE() << "no answer";
                break;
            }
            for (const auto& document : next->value["documents"]) walked.documents.push_back(document);
            for (const auto& outcome : next->value["results"]) walked.outcomes.push_back(outcome);
            EXPECT_LE(walked.outcomes.size(), walked.documents.size());
            done = next->value["done"].get<bool>();
            ++walked.answers;
        }
        EXPECT_EQ(walked.documents.size(), walked.started["documents"].get<std::size_t>());
        return walked;
    }
    Walked walk(const json& args) {
        const auto started = call("fingerprint_walk", args);
        if (!started || !started->ok) {
            ADD_FAILURE() << "walk refused: " << (started ? started->value.dump() : "no answer");
            return {};
        }
        return collect(started->value);
    }
    std::string choose(const fs::path& path) { return state_.chosen.choose(path.string()); }

    fs::path root_;
    WindowQueue window_;
    // One worker: the walk and the readings after it run in the order given.
    qv::CommandState state_{.documents = std::make_unique<qv::DocumentCommands>(), .pool{1, window_.post()}};
};

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each document as "folder|name" with its outcome: "sha256sum" when the host's fingerprint and
// path are those of the file there, else the outcome itself; sorted, as the system lists a folder
// in an order of its own.
std::vector<std::string> summary(const Walked& walked, const fs::path& chosen) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < walked.documents.size() && i < walked.outcomes.size(); ++i) {
        const json& document = walked.documents[i];
        const json& outcome = walked.outcomes[i];
        const std::string folder = document.value("folder", "");
        const fs::path at = chosen / folder / document["name"].get<std::string>();
        const bool read = outcome.contains("hash") && outcome["hash"] == digestOf(at) &&
                          outcome["path"] == at.string() && outcome["size"] == document["size"];
        lines.push_back(folder + "|" + document["name"].get<std::string>() + " " +
                        (read ? "sha256sum" : outcome.dump()));
    }
    return sorted(std::move(lines));
}

struct Shape {
    const char* title;
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;  // empty ones
    // Links made inside the chosen folder "pratica": its relative path and where it leads
    // (relative to the test folder, or as written when it starts with "..").
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> expected;
    int evidenceLeftOut;
};

const std::string kNotRegular =
    R"x({"error":"Impossibile aprire il file: non è un file regolare (dispositivo, pipe o socket)"})x";

const Shape kShapes[] = {
    {"nested folders, each document in its place with the folders above it",
     {{"pratica/atto.pdf", "atto"},
      {"pratica/Allegati/perizia.pdf", std::string(70000, 'p')},
      {"pratica/Allegati/Foto/rilievo 1.jpg", "rilievo"},
      {"pratica/vuoto.txt", ""}},
     {},
     {},
     {"|atto.pdf sha256sum", "|vuoto.txt sha256sum", "Allegati|perizia.pdf sha256sum",
      "Allegati/Foto|rilievo 1.jpg sha256sum"},
     0},
    {"empty folders give no document", {}, {"pratica/vuota/dentro", "pratica/altra"}, {}, {}, 0},
    {"evidence files left out of folders whatever their case, a folder so named still walked",
     {{"pratica/atto.pdf", "atto"},
      {"pratica/atto.pdf.ots", "prova"},
      {"pratica/atto.pdf.tsr", "marca"},
      {"pratica/atto.pdf.tsr.ots", "prova della marca"},
      {"pratica/Marche/PERIZIA.PDF.OTS", "prova"},
      {"pratica/Marche/bozza.tst", "marca nuda"},
      {"pratica/Marche/note.ots.txt", "non è una prova"},
      {"pratica/Marche/vuota.ots/dentro.pdf", "dentro"}},
     {},
     {},
     {"|atto.pdf sha256sum", "Marche|note.ots.txt sha256sum", "Marche/vuota.ots|dentro.pdf sha256sum"},
     5},
    {"links to files and folders, inside or out, back up or dangling, never followed nor taken",
     {{"pratica/atto.pdf", "atto"}, {"pratica/sotto/perizia.pdf", "perizia"}, {"altro/riservato.pdf", "riservato"}},
     {},
     {{"copia.pdf", "pratica/atto.pdf"},
      {"riservato.pdf", "altro/riservato.pdf"},
      {"altro cliente", "altro"},
      {"sotto/su", ".."},
      {"prova.pdf.ots", "pratica/atto.pdf"},
      {"sparito.pdf", "../nessuno"}},
     {"|atto.pdf sha256sum", "sotto|perizia.pdf sha256sum"},
     0},
    {"a name that is not UTF-8 kept as its bytes",
     {{"pratica/verbale caff\xe9.txt", "caffè"}},
     {},
     {},
     {"|verbale caff\xe9.txt sha256sum"},
     0},
};

TEST_F(FolderWalkTest, FolderShapes) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.title);
        fs::remove_all(root_);
        fs::create_directories(root_ / "pratica");
        for (const auto& [relative, content] : shape.files) file(relative, content);
        for (const std::string& folder : shape.folders) fs::create_directories(root_ / folder);
        for (const auto& [at, target] : shape.links)
            fs::create_symlink(target.starts_with("..") ? fs::path(target) : root_ / target, root_ / "pratica" / at);
        // None holds a device or a pipe: a pick and a drop find the same.
        for (const bool keepSpecial : {false, true}) {
            const Walked walked = walk(walkArgs({choose(root_ / "pratica")}, keepSpecial));
            EXPECT_EQ(summary(walked, root_ / "pratica"), sorted(shape.expected)) << "keepSpecial " << keepSpecial;
            EXPECT_EQ(walked.started["evidenceLeftOut"], shape.evidenceLeftOut);
        }
    }
}

// A folder picked in the dialog leaves pipes and devices out; a drop shows them, failing.
TEST_F(FolderWalkTest, SpecialFilesAreLeftOutOrTakenToFail) {
    file("pratica/atto.pdf", "atto");
    ASSERT_EQ(::mkfifo((root_ / "pratica" / "tubo").c_str(), 0600), 0);
    const std::string folder = choose(root_ / "pratica");
    EXPECT_EQ(summary(walk(walkArgs({folder}, false)), root_ / "pratica"),
              std::vector<std::string>{"|atto.pdf sha256sum"});
    EXPECT_EQ(summary(walk(walkArgs({folder}, true)), root_ / "pratica"),
              (std::vector<std::string>{"|atto.pdf sha256sum", "|tubo " + kNotRegular}));
}

// A choice of files and folders: each in the order chosen, a file by itself taken whatever its
// name and without a folder, a folder that is no longer one read as what it is now (a link: not at all).
TEST_F(FolderWalkTest, ChosenFilesAndFoldersInTheOrderChosen) {
    const fs::path receipt = file("ricevuta.pdf.ots", "prova sola");
    file("pratica/atto.pdf", "atto");
    const fs::path closed = root_ / "chiusa";
    fs::create_directories(closed);
    const std::string closedHandle = choose(closed);
    fs::remove(closed);
    file("chiusa", "ora un file");  // no longer a folder: read as the file it is now
    const fs::path swapped = root_ / "scambiata";
    fs::create_directories(swapped);
    const std::string swappedHandle = choose(swapped);
    fs::remove(swapped);
    fs::create_directory_symlink(root_ / "pratica", swapped);
    const Walked walked = walk(walkArgs({choose(receipt), choose(root_ / "pratica"), closedHandle, swappedHandle}));
    ASSERT_EQ(walked.documents.size(), 4u);
    EXPECT_EQ(walked.documents[0], (json{{"handle", walked.documents[0]["handle"]},
                                         {"name", "ricevuta.pdf.ots"},
                                         {"size", 10},
                                         {"modified", walked.documents[0]["modified"]}}));
    EXPECT_EQ(walked.outcomes[0]["hash"], digestOf(receipt));
    EXPECT_EQ(walked.documents[1]["folder"], "");
    EXPECT_EQ(walked.documents[2]["handle"], closedHandle);
    EXPECT_EQ(walked.outcomes[2]["hash"], digestOf(closed));
    EXPECT_EQ(walked.documents[3]["handle"], swappedHandle);
    EXPECT_EQ(walked.outcomes[3], (json{{"error", openFailure(ELOOP)}}));
    EXPECT_EQ(walked.started["evidenceLeftOut"], 0);
}

// Between the walk and the reading a file changes and a folder is swapped for a link to another
// holding the same names: neither is fingerprinted. The one worker is held after the walk so that
// both happen before any reading.
TEST_F(FolderWalkTest, WhatChangesBetweenTheWalkAndTheReadingIsRefused) {
    file("pratica/atto.pdf", "atto");
    file("pratica/cambia.txt", "prima");
    file("pratica/sotto/perizia.pdf", "perizia");
    file("altro/perizia.pdf", "perizia");
    const std::string folder = choose(root_ / "pratica");
    std::optional<qv::CommandResult> started;
    ASSERT_TRUE(qv::dispatchCommand(state_, "fingerprint_walk", walkArgs({folder}),
                                    [&started](qv::CommandResult r) { started = std::move(r); }));
    std::promise<void> release;
    state_.pool.run([held = release.get_future().share()](const qv::LoadEnded&) {
        held.wait();
        return qv::WindowTask{};
    });
    ASSERT_TRUE(window_.runUntil([&started] { return started.has_value(); }));
    ASSERT_TRUE(started->ok);
    file("pratica/cambia.txt", "dopo la scelta");
    fs::rename(root_ / "pratica" / "sotto", root_ / "spostata");
    fs::create_directory_symlink(root_ / "altro", root_ / "pratica" / "sotto");
    release.set_value();
    EXPECT_EQ(summary(collect(started->value), root_ / "pratica"),
              sorted({"|atto.pdf sha256sum", R"(|cambia.txt {"changed":true})",
                      "sotto|perizia.pdf {\"error\":\"" + openFailure(ENOTDIR) + "\"}"}));
}

// Thousands of documents reach the page in steps, each told before its outcome, in one order.
TEST_F(FolderWalkTest, ALargeFolderArrivesInStepsDocumentsFirst) {
    for (int i = 0; i < 1200; ++i)
        file("pratica/c" + std::to_string(i % 4) + "/d" + std::to_string(i) + ".txt", std::to_string(i));
    const Walked walked = walk(walkArgs({choose(root_ / "pratica")}));
    ASSERT_EQ(walked.outcomes.size(), 1200u);
    for (std::size_t i = 0; i < walked.outcomes.size(); ++i) {
        const fs::path at = root_ / "pratica" / walked.documents[i]["folder"].get<std::string>() /
                            walked.documents[i]["name"].get<std::string>();
        ASSERT_EQ(walked.outcomes[i]["path"], at.string()) << i;
        ASSERT_EQ(walked.outcomes[i]["hash"], digestOf(at)) << i;
    }
    EXPECT_GE(walked.answers, 3) << "one answer tells at most 500 documents";
}

TEST_F(FolderWalkTest, RefusesWordsThatAreNoHandlesAndArgumentsOfTheWrongShape) {
    const std::string folder = choose(file("pratica/atto.pdf", "atto").parent_path());
    for (const std::string& word : {(root_ / "pratica").string(), folder + "/atto.pdf", std::string("d999")}) {
        const auto answer = call("fingerprint_walk", walkArgs({folder, word}));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value, qv::failure("not-chosen", "Documento non scelto in questa finestra: " + word).value);
    }
    const std::pair<json, std::string> malformed[] = {
        {{{"leaveOut", kEvidenceEndings}, {"keepSpecial", false}}, "chosen"},
        {{{"chosen", folder}, {"leaveOut", kEvidenceEndings}, {"keepSpecial", false}}, "chosen"},
        {{{"chosen", {folder}}, {"keepSpecial", false}}, "leaveOut"},
        {{{"chosen", {folder}}, {"leaveOut", {".ots", ""}}, {"keepSpecial", false}}, "leaveOut"},
        {{{"chosen", {folder}}, {"leaveOut", {".ots", 3}}, {"keepSpecial", false}}, "leaveOut"},
        {{{"chosen", {folder}}, {"leaveOut", kEvidenceEndings}}, "keepSpecial"},
        {json::array(), "chosen"},
    };
    for (const auto& [args, key] : malformed) {
        const auto answer = call("fingerprint_walk", args);
        ASSERT_TRUE(answer) << args;
        EXPECT_FALSE(answer->ok) << args;
        EXPECT_EQ(answer->value, qv::invalidArguments("fingerprint_walk", key).value) << args;
    }
}

}  // namespace
