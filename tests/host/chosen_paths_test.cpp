// The registry of what the user chose: a handle stands for one chosen path, or for an entry inside
// a chosen folder, and nothing else is found by any word the page may send.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chosen_paths.h"

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for every test, so each one starts with an empty registry
// and its own folder tree, and no handle passes from one test to another.
class ChosenPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters in place, so the pattern has to be a
        // mutable string that it can fill.
        std::string pattern = (fs::temp_directory_path() / "qv-chosen-XXXXXX").string();
        // The root is resolved first because the tests compare whole paths with what the registry
        // gives back, which has its links resolved. With a temporary folder that is itself a link,
        // the two would differ.
        root_ = fs::canonical(::mkdtemp(pattern.data()));
        fs::create_directories(root_ / "pratica" / "atti");
        fs::create_directories(root_ / "altro");
        // The folders must exist by now, since an ofstream creates none and would fail without a
        // word.
        for (const char* name : {"pratica/atti/ricorso.pdf", "pratica/nota.txt", "altro/segreto.txt", "lettera.pdf"})
            std::ofstream(root_ / name) << name;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the links some tests
    // add are no trouble here.
    void TearDown() override { fs::remove_all(root_); }
    std::string at(const std::string& relative) const { return (root_ / relative).string(); }
    // The marker can never equal an absolute path, so an unknown handle shows up as a readable
    // mismatch instead of an empty optional being dereferenced.
    std::string pathOf(const std::string& handle) const {
        const auto entry = chosen_.find(handle);
        return entry ? entry->path : "(no handle)";
    }
    // Keeps "nothing recorded" apart from a choice with no paths in it: the first gives one marker
    // string, the second an empty list.
    std::vector<std::string> pathsOf(const std::optional<std::vector<std::string>>& handles) const {
        if (!handles) return {"(no choice)"};
        std::vector<std::string> paths;
        for (const std::string& handle : *handles) paths.push_back(pathOf(handle));
        return paths;
    }
    fs::path root_;
    qv::ChosenPaths chosen_;
};

TEST_F(ChosenPathsTest, AWordNotHandedOutFindsNothing) {
    const std::string folder = chosen_.choose(at("pratica"));
    const std::string letter = chosen_.choose(at("lettera.pdf"));
    ASSERT_FALSE(folder.empty());
    // Several words are built from live handles, so a lookup by prefix, after trimming or up to
    // the first NUL would find them. Appending '\0' as a char keeps it in the string, which ends
    // up two characters longer than the handle.
    const std::string forged[] = {
        "",
        at("altro/segreto.txt"),
        "/etc/hostname",
        folder + "/nota.txt",
        folder + "/../altro",
        letter + " ",
        " " + letter,
        std::string(letter + '\0' + "x"),
        "d" + std::to_string(1000),
    };
    for (const auto& word : forged) EXPECT_FALSE(chosen_.find(word)) << word;
    EXPECT_EQ(pathOf(folder), at("pratica"));
    EXPECT_EQ(pathOf(letter), at("lettera.pdf"));
}

TEST_F(ChosenPathsTest, AFolderHandleReachesOnlyWhatIsInsideIt) {
    const std::string folder = chosen_.choose(at("pratica"));
    // The handle of an entry serves as a folder handle in its turn, so the nested file is reached
    // in two steps of one name each.
    const std::string atti = chosen_.entryOf(folder, "atti", std::nullopt);
    EXPECT_EQ(pathOf(atti), at("pratica/atti"));
    EXPECT_EQ(pathOf(chosen_.entryOf(atti, "ricorso.pdf", std::nullopt)), at("pratica/atti/ricorso.pdf"));
    // Both names that climb to altro lead to a folder that SetUp created, so their refusal cannot
    // come from a missing target. The explicit length 3 keeps the NUL and the b, where a plain
    // literal would end at "a".
    for (const std::string& name :
         std::vector<std::string>{"..", ".", "", "atti/../../altro", "../altro", "/etc", std::string("a\0b", 3)})
        EXPECT_EQ(chosen_.entryOf(folder, name, std::nullopt), "") << name;
    EXPECT_EQ(chosen_.entryOf("d999", "nota.txt", std::nullopt), "");
    EXPECT_EQ(chosen_.entryOf(at("pratica"), "nota.txt", std::nullopt), "") << "a path is no handle";
}

TEST_F(ChosenPathsTest, TwoFoldersOfTheSameNameAreTwoHandles) {
    fs::create_directories(root_ / "altro" / "pratica");
    std::ofstream(root_ / "altro" / "pratica" / "nota.txt") << "altra";
    const std::string first = chosen_.choose(at("pratica"));
    const std::string second = chosen_.choose(at("altro/pratica"));
    EXPECT_NE(first, second);
    EXPECT_EQ(pathOf(chosen_.entryOf(first, "nota.txt", std::nullopt)), at("pratica/nota.txt"));
    EXPECT_EQ(pathOf(chosen_.entryOf(second, "nota.txt", std::nullopt)), at("altro/pratica/nota.txt"));
}

TEST_F(ChosenPathsTest, AChosenPathStandsForWhereItWasWhenChosen) {
    // The link is chosen by its own name, yet the handle reports the folder it points to.
    fs::create_directory_symlink(root_ / "pratica", root_ / "collegamento");
    EXPECT_EQ(pathOf(chosen_.choose(at("collegamento"))), at("pratica"));
    EXPECT_EQ(pathOf(chosen_.choose(at("pratica/./atti/../nota.txt"))), at("pratica/nota.txt"));
    // A path that does not exist gets no handle: the answer is the empty string, as for an empty
    // path.
    EXPECT_EQ(chosen_.choose(at("assente")), "");
    EXPECT_EQ(chosen_.choose(""), "");
}

TEST_F(ChosenPathsTest, AnEntryListedAgainKeepsItsHandleAndTakesTheNewerStamp) {
    const std::string folder = chosen_.choose(at("pratica"));
    const std::string first = chosen_.entryOf(folder, "nota.txt", qv::FileStamp{3, 1000});
    const std::string again = chosen_.entryOf(folder, "nota.txt", qv::FileStamp{5, 2000});
    EXPECT_EQ(first, again);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(chosen_.find(first)->listed, (qv::FileStamp{5, 2000}));
    EXPECT_FALSE(chosen_.find(folder)->listed) << "what the user chose is read as it is then";
}

TEST_F(ChosenPathsTest, AChoiceIsTakenOnceAndTheLatestReplacesAnEarlierOne) {
    EXPECT_FALSE(chosen_.takeChoice(std::nullopt));
    chosen_.recordChoice({at("lettera.pdf")});
    // Had this call added to the earlier choice, the take below would give three paths instead of
    // two.
    chosen_.recordChoice({at("pratica"), at("lettera.pdf")});
    EXPECT_EQ(pathsOf(chosen_.takeChoice(std::nullopt)), (std::vector<std::string>{at("pratica"), at("lettera.pdf")}));
    EXPECT_FALSE(chosen_.takeChoice(std::nullopt));
}

// A drop is held by its paths until the page takes it, each as it resolved at the drop: a link
// dropped and pointed elsewhere before the take still stands for what it led to.
TEST_F(ChosenPathsTest, AChoiceStandsForWhatItsPathsLedToWhenRecorded) {
    fs::create_directory_symlink(root_ / "pratica", root_ / "collegamento");
    // Three paths are recorded and two come out: the missing one is dropped and the others keep
    // their order.
    chosen_.recordChoice({at("collegamento"), at("assente"), at("pratica/./atti/../nota.txt")});
    // The link is turned to altro between recording and taking, so resolving only at the take
    // would give altro as the first path.
    fs::remove(root_ / "collegamento");
    fs::create_directory_symlink(root_ / "altro", root_ / "collegamento");
    EXPECT_EQ(pathsOf(chosen_.takeChoice(std::nullopt)),
              (std::vector<std::string>{at("pratica"), at("pratica/nota.txt")}));
}

// A handle is 128 random bits: no counter a page could step through.
TEST_F(ChosenPathsTest, HandlesAreRandomWordsOfThirtyTwoHexDigits) {
    const std::string folder = chosen_.choose(at("pratica"));
    std::set<std::string> handles{folder};
    // Choosing the same file again makes a new handle each time, unlike listing an entry again.
    // The set drops duplicates, so 1 folder + 50 choices + 1 entry = 52 holds only if all differ.
    for (int i = 0; i < 50; ++i) handles.insert(chosen_.choose(at("lettera.pdf")));
    handles.insert(chosen_.entryOf(folder, "nota.txt", std::nullopt));
    EXPECT_EQ(handles.size(), 52u);
    // regex_match has to cover the whole string, so a longer handle fails too.
    for (const auto& handle : handles) EXPECT_TRUE(std::regex_match(handle, std::regex("[0-9a-f]{32}"))) << handle;
}

// The page loads anew: what the earlier page was handed is no handle any more.
TEST_F(ChosenPathsTest, ForgettingAllLeavesNoHandleAndNoChoice) {
    const std::string folder = chosen_.choose(at("pratica"));
    const std::string note = chosen_.entryOf(folder, "nota.txt", std::nullopt);
    chosen_.recordChoice({at("lettera.pdf")});
    chosen_.forgetAll();
    EXPECT_FALSE(chosen_.find(folder));
    EXPECT_FALSE(chosen_.find(note));
    // The folder is still on disk; the entry is refused because its folder's handle is gone.
    EXPECT_EQ(chosen_.entryOf(folder, "nota.txt", std::nullopt), "");
    EXPECT_FALSE(chosen_.takeChoice(std::nullopt));
    // Chosen again, the same folder has a handle of its own.
    const std::string again = chosen_.choose(at("pratica"));
    EXPECT_NE(again, folder);
    EXPECT_NE(chosen_.entryOf(again, "nota.txt", std::nullopt), note);
}

}  // namespace
