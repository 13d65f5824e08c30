// What the host may read on the page's behalf: only what the user chose, and what lies inside.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "chosen_paths.h"

namespace {

namespace fs = std::filesystem;

class ChosenPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qv-chosen-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "pratica" / "atti");
        fs::create_directories(root_ / "altro");
        for (const char* name : {"pratica/atti/ricorso.pdf", "pratica/nota.txt", "altro/segreto.txt", "lettera.pdf"})
            std::ofstream(root_ / name) << name;
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string at(const std::string& relative) const { return (root_ / relative).string(); }
    fs::path root_;
    qv::ChosenPaths chosen_;
};

TEST_F(ChosenPathsTest, ChosenFolderCoversWhatLiesInsideAndNothingElse) {
    chosen_.remember(at("pratica"));
    chosen_.remember(at("lettera.pdf"));
    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {at("pratica"), true},
        {at("pratica/atti/ricorso.pdf"), true},
        {at("pratica/./atti/../nota.txt"), true},
        {at("lettera.pdf"), true},
        {at("altro/segreto.txt"), false},
        {at("pratica/../altro/segreto.txt"), false},
        {root_.string(), false},
        {at("pratica-bis"), false},          // a sibling whose name begins like the chosen folder
        {at("pratica/assente.pdf"), false},  // not there: nothing to read
        {"/etc/hostname", false},
        {"", false},
        {at("lettera.pdf") + std::string("\0x", 2), false},
    };
    fs::create_directories(root_ / "pratica-bis");
    for (const auto& c : cases) EXPECT_EQ(chosen_.contains(c.path), c.allowed) << c.path;
}

TEST_F(ChosenPathsTest, LinkLeadingOutOfAChosenFolderIsRefused) {
    fs::create_symlink(root_ / "altro" / "segreto.txt", root_ / "pratica" / "scorciatoia.txt");
    chosen_.remember(at("pratica"));
    EXPECT_FALSE(chosen_.contains(at("pratica/scorciatoia.txt")));
}

TEST_F(ChosenPathsTest, ChosenThroughALinkIsKnownByItsRealPlace) {
    fs::create_directory_symlink(root_ / "pratica", root_ / "collegamento");
    chosen_.remember(at("collegamento"));
    EXPECT_TRUE(chosen_.contains(at("pratica/nota.txt")));
}

TEST_F(ChosenPathsTest, NothingChosenRefusesEverything) {
    EXPECT_FALSE(chosen_.contains(at("lettera.pdf")));
    chosen_.remember(at("assente"));
    EXPECT_FALSE(chosen_.contains(at("assente")));
}

TEST_F(ChosenPathsTest, CandidatesFollowTheRelativePathOrTheName) {
    chosen_.remember(at("pratica"));
    chosen_.remember(at("lettera.pdf"));
    using List = std::vector<std::string>;
    EXPECT_EQ(chosen_.candidatesFor("ricorso.pdf", "pratica/atti/ricorso.pdf"), List{at("pratica/atti/ricorso.pdf")});
    EXPECT_EQ(chosen_.candidatesFor("lettera.pdf", ""), List{at("lettera.pdf")});
    EXPECT_EQ(chosen_.candidatesFor("nota.txt", ""), List{}) << "a file inside a folder is found by its relative path";
    EXPECT_EQ(chosen_.candidatesFor("segreto.txt", "altro/segreto.txt"), List{});
    for (const char* sneaky : {"pratica/../altro/segreto.txt", "pratica//nota.txt", "/pratica/nota.txt",
                               "pratica/./nota.txt", "pratica", "pratica/"})
        EXPECT_EQ(chosen_.candidatesFor("x", sneaky), List{}) << sneaky;
}

TEST_F(ChosenPathsTest, TwoChosenFoldersOfTheSameNameAreBothCandidates) {
    fs::create_directories(root_ / "altro" / "pratica");
    chosen_.remember(at("pratica"));
    chosen_.remember(at("altro/pratica"));
    chosen_.remember(at("pratica"));
    EXPECT_EQ(chosen_.candidatesFor("nota.txt", "pratica/nota.txt").size(), 2u);
}

}  // namespace
