// The explorer's folder listing: the listing itself and the list_folder, choose_folder and
// take_choice commands as the page calls them, against the registry of what the user chose.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "core/chosen_paths.h"
#include "core/command_routes.h"
#include "core/commands.h"
#include "core/folder_listing.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks qv::listFolder directly, then the list_folder, choose_folder and chosen_folder_path
// commands through qv::dispatchCommand. Command tests go through ListingCommands::call, which runs
// the Qt event loop until the answer callback has fired and then hands back what it collected. The
// registry behind qv::chosenPaths() and the CommandState are shared by the tests and not reset
// between them. Each test therefore works in a fresh temporary folder, and one that changes the
// state has to put it back.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "qv-listing-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // Keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The date is set after the content, because writing would move it again. The function has to
// return void for ASSERT_EQ to compile, and a failure there leaves only this helper, not the
// calling test.
void writeFile(const fs::path& path, std::size_t bytes, std::int64_t modifiedSeconds) {
    std::ofstream(path) << std::string(bytes, 'x');
    // Access time, then modification time, a quarter of a second past the full second.
    const struct timespec times[2] = {{modifiedSeconds, 0}, {modifiedSeconds, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Indexes the entries by name so the checks don't depend on listing order. Entries that share a
// name would collapse into the last one.
std::map<std::string, json> byName(const json& entries) {
    std::map<std::string, json> named;
    for (const json& entry : entries) named[entry.at("name").get<std::string>()] = entry;
    return named;
}

// The paths the handles of an answer stand for, in the answer's order; each entry's name is its own.
std::vector<fs::path> pathsAnswered(const qv::ChosenPaths& chosen, const json& entries) {
    std::vector<fs::path> paths;
    for (const json& entry : entries) {
        const auto found = chosen.find(entry.at("handle").get<std::string>());
        paths.push_back(found ? fs::path(found->path) : fs::path("(no handle)"));
        EXPECT_EQ(entry.at("name"), paths.back().filename().string());
    }
    return paths;
}

// The commands as the bridge calls them: answers arrive through the event loop.
class ListingCommands : public ::testing::Test {
protected:
    // Answers that come through the event loop need an application object, and Qt allows only one
    // per process, so an existing one is reused. Qt keeps references to argc and argv, hence the
    // statics, and the object itself is never deleted.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "host_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }
    struct Call {
        // What dispatchCommand returned: whether it accepted the command name.
        bool taken = false;
        // True when the callback ran inside dispatchCommand, before any event was processed.
        bool answeredAtOnce = false;
        // A list rather than a single value, so that a command answering twice is noticed.
        std::vector<qv::CommandResult> answers;
    };

    // One instance for the whole suite: a change such as setting askFolder lasts into later tests.
    static qv::CommandState& state() {
        static qv::CommandState commands;
        return commands;
    }

    static std::shared_ptr<Call> call(const std::string& name, const json& args) {
        // Shared with the callback, so an answer that arrives after the wait has ended still
        // writes into live memory.
        auto call = std::make_shared<Call>();
        call->taken = qv::dispatchCommand(
            state(), name, args, [call](qv::CommandResult result) { call->answers.push_back(std::move(result)); });
        // Has to be read before events are processed, or a later answer would look immediate.
        call->answeredAtOnce = !call->answers.empty();
        QElapsedTimer waited;
        // One timer serves both waits. The first gives up after ten seconds, leaving answers empty
        // for the caller's checks instead of hanging. The second runs to 50 ms from the start for
        // an immediate answer and to 100 ms otherwise, so an answer at 30 ms through the event
        // loop is watched for another 70 ms.
        waited.start();
        while (call->answers.empty() && waited.elapsed() < 10000) QCoreApplication::processEvents();
        // Time for a wrong second answer to show up.
        while (waited.elapsed() < 50 + (call->answeredAtOnce ? 0 : 50)) QCoreApplication::processEvents();
        return call;
    }
};

TEST_F(ListingCommands, GivesEveryEntryWithKindSizeAndDate) {
    TempDir dir;
    const fs::path folder = dir.path() / "Pratica";
    fs::create_directories(folder / "Allegati");
    writeFile(folder / "atto.pdf", 1536, 1767225600);
    writeFile(folder / "vuoto.txt", 0, 1700000000);
    writeFile(folder / "l'accordo <b>.txt", 3, 1700000001);
    fs::create_symlink(folder / "atto.pdf", folder / "collegamento.pdf");
    fs::create_symlink(folder / "manca.pdf", folder / "rotto.pdf");
    fs::create_directory_symlink("..", folder / "su");
    fs::create_directory_symlink("/etc", folder / "fuori");
    ASSERT_EQ(::mkfifo((folder / "tubo").c_str(), 0600), 0);

    const auto listed = call("list_folder", json{{"folder", state().chosen.choose(folder.string())}});
    ASSERT_TRUE(listed->answers.at(0).ok) << listed->answers[0].value;
    auto entries = byName(listed->answers[0].value);
    for (auto& [name, entry] : entries) entry.erase("handle");
    ASSERT_EQ(entries.size(), 9u);
    // No document: a folder pick leaves it out, and reading it would wait for a writer.
    EXPECT_EQ(entries.at("tubo").at("kind"), "other");
    EXPECT_EQ(entries.at("Allegati"),
              (json{{"name", "Allegati"}, {"kind", "directory"}, {"size", nullptr}, {"modified", nullptr}}));
    EXPECT_EQ(entries.at("atto.pdf"),
              (json{{"name", "atto.pdf"}, {"kind", "file"}, {"size", 1536}, {"modified", 1767225600250}}));
    EXPECT_EQ(entries.at("vuoto.txt").at("size"), 0);
    EXPECT_EQ(entries.at("l'accordo <b>.txt").at("modified"), 1700000001250);
    // Links are listed as links, whatever they lead to: nothing follows them.
    for (const char* link : {"collegamento.pdf", "rotto.pdf", "su", "fuori"}) {
        EXPECT_EQ(entries.at(link).at("kind"), "link") << link;
        EXPECT_EQ(entries.at(link).at("size"), nullptr) << link;
    }
}

// A chosen file is no folder; a chosen folder removed since is not there.
TEST_F(ListingCommands, NamesTheSystemsReasonWhenItCannot) {
    TempDir dir;
    writeFile(dir.path() / "documento.pdf", 1, 1700000000);
    fs::create_directories(dir.path() / "manca");
    const struct {
        fs::path path;
        int error;
    } cases[] = {{dir.path() / "manca", ENOENT}, {dir.path() / "documento.pdf", ENOTDIR}};
    for (const auto& c : cases) {
        const std::string handle = state().chosen.choose(c.path.string());
        if (c.error == ENOENT) fs::remove(c.path);
        const auto listed = call("list_folder", json{{"folder", handle}});
        EXPECT_FALSE(listed->answers.at(0).ok);
        EXPECT_EQ(listed->answers[0].value,
                  qv::failure("io", "Impossibile leggere la cartella: " + qv::osErrorDescription(c.error)).value)
            << c.path;
    }
}

TEST_F(ListingCommands, AChosenFolderIsListedOffTheCallersTurnEachEntryWithItsHandle) {
    TempDir dir;
    const fs::path folder = dir.path() / "Pratica";
    fs::create_directories(folder / "Allegati");
    for (int i = 0; i < 3; ++i) writeFile(folder / ("doc" + std::to_string(i) + ".pdf"), i, 1700000000 + i);
    writeFile(folder / "Allegati" / "perizia.pdf", 7, 1700000009);
    const std::string handle = state().chosen.choose(folder.string());

    const auto listed = call("list_folder", json{{"folder", handle}});
    EXPECT_TRUE(listed->taken);
    EXPECT_FALSE(listed->answeredAtOnce);
    ASSERT_EQ(listed->answers.size(), 1u);
    ASSERT_TRUE(listed->answers[0].ok) << listed->answers[0].value;
    const auto entries = byName(listed->answers[0].value);
    ASSERT_EQ(entries.size(), 4u);
    const std::string doc1 = entries.at("doc1.pdf").at("handle");
    EXPECT_EQ(state().chosen.find(doc1)->path, (fs::canonical(folder) / "doc1.pdf").string());
    EXPECT_EQ(state().chosen.find(doc1)->listed, (qv::FileStamp{1, 1700000001250}));

    const auto inside = call("list_folder", json{{"folder", entries.at("Allegati").at("handle")}});
    ASSERT_TRUE(inside->answers.at(0).ok);
    EXPECT_EQ(byName(inside->answers[0].value).at("perizia.pdf").at("size"), 7);
}

// What the user chose is held by the path it had then: a folder swapped for a link since, the
// chosen one or one inside it, is not listed in its place, and a link inside is not listed through.
TEST_F(ListingCommands, OnlyHandlesOfChosenFoldersAreListedAndNeverThroughALink) {
    TempDir dir;
    fs::create_directories(dir.path() / "scelta" / "sotto");
    fs::create_directories(dir.path() / "altra");
    writeFile(dir.path() / "altra" / "segreto.txt", 1, 1700000000);
    fs::create_directory_symlink(dir.path() / "altra", dir.path() / "scelta" / "uscita");
    const std::string chosen = state().chosen.choose((dir.path() / "scelta").string());
    const auto entries = byName(call("list_folder", json{{"folder", chosen}})->answers.at(0).value);
    const std::string below = entries.at("sotto").at("handle");
    const std::string link = entries.at("uscita").at("handle");

    const std::string forged[] = {(dir.path() / "altra").string(), "/", "/etc", "", chosen + "/sotto", "d0"};
    for (const std::string& word : forged) {
        const auto listed = call("list_folder", json{{"folder", word}});
        EXPECT_TRUE(listed->answeredAtOnce) << word;
        ASSERT_EQ(listed->answers.size(), 1u) << word;
        EXPECT_FALSE(listed->answers[0].ok);
        EXPECT_EQ(listed->answers[0].value,
                  qv::failure("not-chosen", "Cartella non scelta in questa finestra: " + word).value);
    }
    const auto throughLink = call("list_folder", json{{"folder", link}});
    EXPECT_FALSE(throughLink->answers.at(0).ok) << throughLink->answers[0].value;

    fs::rename(dir.path() / "scelta" / "sotto", dir.path() / "spostata");
    fs::create_directory_symlink(dir.path() / "altra", dir.path() / "scelta" / "sotto");
    // A folder on the way opened without following links: a link there is no folder.
    EXPECT_EQ(call("list_folder", json{{"folder", below}})->answers.at(0).value,
              qv::failure("io", "Impossibile leggere la cartella: " + qv::osErrorDescription(ENOTDIR)).value);
    fs::rename(dir.path() / "scelta", dir.path() / "scelta-spostata");
    fs::create_directory_symlink(dir.path() / "altra", dir.path() / "scelta");
    EXPECT_EQ(call("list_folder", json{{"folder", chosen}})->answers.at(0).value,
              qv::failure("io", "Impossibile leggere la cartella: " + qv::osErrorDescription(ENOTDIR)).value);
}

// A refused call does nothing: the choice recorded before it is still there to take.
TEST_F(ListingCommands, ArgumentsOfTheWrongShapeAreRefused) {
    TempDir dir;
    writeFile(dir.path() / "atto.pdf", 1, 1700000000);
    state().chosen.recordChoice({(dir.path() / "atto.pdf").string()});
    const struct {
        const char* command;
        json args;
        const char* key;
    } cases[] = {
        {"list_folder", json::object(), "folder"},
        {"list_folder", json{{"folder", 7}}, "folder"},
        {"list_folder", json::array({"/tmp"}), "folder"},
        {"list_folder", json{{"folderPath", "/tmp"}}, "folder"},
        {"take_choice", json{{"names", "atto.pdf"}}, "names"},
        {"take_choice", json{{"names", nullptr}}, "names"},
        {"take_choice", json{{"names", json{{"name", "atto.pdf"}}}}, "names"},
        {"take_choice", json{{"names", json::array({"atto.pdf", 7})}}, "names"},
        {"take_choice", json{{"names", json::array({json::array({"atto.pdf"})})}}, "names"},
    };
    for (const auto& c : cases) {
        const auto answered = call(c.command, c.args);
        ASSERT_EQ(answered->answers.size(), 1u) << c.command << c.args;
        EXPECT_FALSE(answered->answers[0].ok);
        EXPECT_EQ(answered->answers[0].value, qv::invalidArguments(c.command, c.key).value) << c.args;
    }
    const auto taken = call("take_choice", json{{"names", json::array({"atto.pdf"})}});
    EXPECT_EQ(pathsAnswered(state().chosen, taken->answers.at(0).value),
              (std::vector<fs::path>{fs::canonical(dir.path()) / "atto.pdf"}));
}

// What the folder dialog answers next, and how often it was opened.
std::string dialogAnswer;
// answerDialog takes no arguments, so the test hands it the answer and reads the call count
// through these variables.
int dialogsOpened = 0;
std::string answerDialog() {
    ++dialogsOpened;
    return dialogAnswer;
}

TEST_F(ListingCommands, AFolderPickedInTheDialogIsChosenAndAnsweredByHandle) {
    TempDir dir;
    const fs::path folder = dir.path() / "Pratica scelta";
    fs::create_directories(folder / "Allegati");
    writeFile(folder / "Allegati" / "perizia.pdf", 4, 1700000000);
    EXPECT_FALSE(call("choose_folder", json::object())->taken);  // no window, no dialog

    state().askFolder = &answerDialog;
    dialogsOpened = 0;
    dialogAnswer = folder.string();
    const auto picked = call("choose_folder", json::object());
    EXPECT_TRUE(picked->taken);
    EXPECT_FALSE(picked->answeredAtOnce);  // the dialog waits for the event loop, not inside the call
    ASSERT_EQ(picked->answers.size(), 1u);
    ASSERT_TRUE(picked->answers[0].ok);
    EXPECT_EQ(picked->answers[0].value.at("name"), "Pratica scelta");
    const auto listed = call("list_folder", json{{"folder", picked->answers[0].value.at("handle")}});
    EXPECT_EQ(byName(listed->answers.at(0).value).count("Allegati"), 1u);

    dialogAnswer = "";  // cancelled
    const auto cancelled = call("choose_folder", json::object());
    ASSERT_EQ(cancelled->answers.size(), 1u);
    EXPECT_TRUE(cancelled->answers[0].ok);
    EXPECT_EQ(cancelled->answers[0].value, nullptr);
    EXPECT_EQ(dialogsOpened, 2);
    state().askFolder = nullptr;
}

// A drop or the page's own inputs: the page takes the choice once, described as a listing would.
TEST_F(ListingCommands, TheRecordedChoiceIsTakenOnceWithEachPathsHandle) {
    TempDir dir;
    fs::create_directories(dir.path() / "Pratica");
    writeFile(dir.path() / "atto.pdf", 5, 1700000000);
    EXPECT_EQ(call("take_choice", json::object())->answers.at(0).value, nullptr);
    auto& chosen = state().chosen;
    chosen.recordChoice({(dir.path() / "atto.pdf").string(), (dir.path() / "Pratica").string()});
    const auto taken = call("take_choice", json::object());
    ASSERT_TRUE(taken->answers.at(0).ok);
    json entries = taken->answers[0].value;
    EXPECT_EQ(pathsAnswered(chosen, entries),
              (std::vector<fs::path>{fs::canonical(dir.path()) / "atto.pdf", fs::canonical(dir.path()) / "Pratica"}));
    for (json& entry : entries) entry.erase("handle");
    EXPECT_EQ(entries, (json{{{"name", "atto.pdf"}, {"kind", "file"}, {"size", 5}, {"modified", 1700000000250}},
                             {{"name", "Pratica"}, {"kind", "directory"}, {"size", nullptr}, {"modified", nullptr}}}));
    EXPECT_EQ(call("take_choice", json::object())->answers.at(0).value, nullptr);
}

// The verify screen takes a drop asking for its document's name only: the evidence dropped with it
// gets no handle, and what was not asked for is not left for a later take either. Names come back
// from the page as every argument does (argumentsFromText), a name that is not UTF-8 in the
// characters the host told it in.
TEST_F(ListingCommands, AChoiceTakenByNameAnswersOnlyItsEntriesOfThoseNames) {
    TempDir dir;
    const fs::path rossi = fs::canonical(dir.path()) / "Rossi";
    const fs::path bianchi = fs::canonical(dir.path()) / "Bianchi";
    fs::create_directories(rossi);
    fs::create_directories(bianchi);
    const std::string latin1 = "verbale caff\xe9.pdf";
    const std::vector<fs::path> dropped = {rossi / "atto.pdf", rossi / "atto.pdf.ots", rossi / "atto.pdf.tsr",
                                           bianchi / "atto.pdf", rossi / latin1};
    for (const fs::path& file : dropped) writeFile(file, 1, 1700000000);
    const auto asked = [](const json& names) { return json{{"names", names}}; };
    const struct {
        const char* what;
        json args;
        std::vector<fs::path> answered;
    } cases[] = {
        {"one name", asked(json::array({"atto.pdf.ots"})), {rossi / "atto.pdf.ots"}},
        {"two names, answered in the order chosen",
         asked(json::array({"atto.pdf.tsr", "atto.pdf.ots"})),
         {rossi / "atto.pdf.ots", rossi / "atto.pdf.tsr"}},
        {"a name dropped from two folders",
         asked(json::array({"atto.pdf"})),
         {rossi / "atto.pdf", bianchi / "atto.pdf"}},
        {"a name not dropped", asked(json::array({"nota.pdf"})), {}},
        {"no name", asked(json::array()), {}},
        {"a name as the page holds what the host told it",
         qv::argumentsFromText(qv::answerText(asked(json::array({latin1})))),
         {rossi / latin1}},
        {"the same name read as Latin-1: other bytes", asked(json::array({"verbale caffé.pdf"})), {}},
        {"no names: the whole choice", json::object(), dropped},
    };
    auto& chosen = state().chosen;
    for (const auto& c : cases) {
        std::vector<std::string> paths;
        for (const fs::path& file : dropped) paths.push_back(file.string());
        chosen.recordChoice(paths);
        const auto taken = call("take_choice", c.args);
        ASSERT_EQ(taken->answers.size(), 1u) << c.what;
        ASSERT_TRUE(taken->answers[0].ok) << c.what << taken->answers[0].value;
        EXPECT_EQ(pathsAnswered(chosen, taken->answers[0].value), c.answered) << c.what;
        EXPECT_EQ(call("take_choice", c.args)->answers.at(0).value, nullptr) << c.what;
    }
}

}  // namespace
