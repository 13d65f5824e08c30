// Native commands answer only the app's own page, and only the names of the command table: the
// shell's gate in front of the dispatcher. Built into host_tests and, with the page-development
// program's page origin, into host_tests_dev.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_routes.h"
#include "page_addresses.h"
#include "window_queue.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Routed {
    int dispatcherCalls = 0;
    std::vector<qv::CommandResult> answers;
};

// A folder dialog the user cancels.
std::string cancelDialog() { return {}; }

// The arguments of a call, which may name the handle of the test folder.
using ArgumentsFor = std::function<json(const std::string& chosenFolder)>;

// The program's handler, with a window's folder and certificate dialogs, printing (which gives nothing) and
// authority settings kept nowhere the calls below write, over a registry in which the test folder was chosen.
Routed route(const std::string& pageUrl, const std::string& name, const ArgumentsFor& argsFor,
             const fs::path& chosenFolder) {
    Routed routed;
    WindowQueue window;
    std::string dataPattern = (fs::temp_directory_path() / "qv-access-data-XXXXXX").string();
    const fs::path data = ::mkdtemp(dataPattern.data());
    qv::CommandState state{.documents = std::make_unique<qv::DocumentCommands>(),
                           .journal = std::make_unique<qv::EvidenceJournal>((data / qv::kJournalFileName).string()),
                           .askFolder = &cancelDialog,
                           .printPage = [](const std::function<void(std::string)>& done) { done({}); },
                           .askCertificate = &cancelDialog,
                           .tsaPlace = qv::TsaSettingsPlace{"/nonexistent/settings", "", ""},
                           .pool{1, window.post()}};
    const json args = argsFor(state.chosen.choose(chosenFolder.string()));
    const qv::CommandHandler countingDispatcher = [&](const std::string& n, const json& a, const qv::Respond& r) {
        ++routed.dispatcherCalls;
        return qv::dispatchCommand(state, n, a, r);
    };
    qv::routeCommand(pageUrl, name, args, countingDispatcher,
                     [&routed](qv::CommandResult result) { routed.answers.push_back(std::move(result)); });
    window.runUntil([&routed] { return !routed.answers.empty(); },
                    std::chrono::seconds(routed.dispatcherCalls ? 20 : 0));
    qv::endCommandWork(state);
    fs::remove_all(data);
    return routed;
}

Routed route(const std::string& pageUrl, const std::string& name, const json& args, const fs::path& chosenFolder) {
    return route(
        pageUrl, name, [&args](const std::string&) { return args; }, chosenFolder);
}

// The addresses of the shared table the gate takes for this program's page, or refuses.
std::vector<qv_test::PageAddress> addressesTheGate(bool allows) {
    std::vector<qv_test::PageAddress> chosen;
    for (const qv_test::PageAddress& page : qv_test::kPageAddresses) {
        if ((page.asText == qv_test::kThisProgram) == allows) chosen.push_back(page);
    }
    return chosen;
}

// A page of this program, which the gate lets through.
const char* ownPage() { return addressesTheGate(true).front().address; }

class CommandAccess : public ::testing::TestWithParam<qv_test::PageAddress> {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "qv-access-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        std::ofstream(dir_ / "doc.txt") << "abc";
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static json listingArgs(const std::string& folder) { return json{{"folder", folder}}; }
    static inline fs::path dir_;
};

class ForeignPage : public CommandAccess {};

// Every command, the token store's included, is refused before anything runs.
TEST_P(ForeignPage, EveryCommandIsRefusedBeforeItRuns) {
    const ArgumentsFor argsOf[] = {listingArgs,
                                   [](const std::string&) {
                                       return json{{"url", "https://example.org"}};
                                   },
                                   [](const std::string&) {
                                       return json{{"key", "qv_auth_token"}};
                                   }};
    const char* names[] = {"list_folder", "open_external_url", "credential_get"};
    for (int i = 0; i < 3; ++i) {
        const Routed routed = route(GetParam().address, names[i], argsOf[i], dir_);
        EXPECT_EQ(routed.dispatcherCalls, 0) << names[i];
        ASSERT_EQ(routed.answers.size(), 1u) << names[i];
        EXPECT_FALSE(routed.answers[0].ok);
        EXPECT_EQ(routed.answers[0].value,
                  qv::failure("not-allowed", "Command " + std::string(names[i]) + " not allowed by ACL").value);
    }
}

INSTANTIATE_TEST_SUITE_P(CommandAccess, ForeignPage, ::testing::ValuesIn(addressesTheGate(false)));

class AppPage : public CommandAccess {};

TEST_P(AppPage, CommandReachesTheDispatcher) {
    const Routed routed = route(GetParam().address, "list_folder", listingArgs, dir_);
    EXPECT_EQ(routed.dispatcherCalls, 1);
    ASSERT_EQ(routed.answers.size(), 1u);
    EXPECT_TRUE(routed.answers[0].ok) << routed.answers[0].value;
    ASSERT_EQ(routed.answers[0].value.size(), 1u);
    EXPECT_EQ(routed.answers[0].value[0].at("name"), "doc.txt");
}

INSTANTIATE_TEST_SUITE_P(CommandAccess, AppPage, ::testing::ValuesIn(addressesTheGate(true)));

// Names are compared whole and byte for byte: the dispatcher leaves the answer to the shell.
TEST(CommandAccessNames, NameTheDispatcherDoesNotTakeIsNotFound) {
    const char* notTaken[] = {
        "Open_External_Url", "OPEN_EXTERNAL_URL",     "open_external_url ", " open_external_url",
        "List_Folder",       "list_folder ",          "listFolder",         "",
        "credential_GET",    "credential_get ",       "credential_list",    "Take_Restart_Notice",
        "list_folder/",      "calculate_file_sha256", "chosen_folder_path",
    };
    const json args = {{"url", "x"}, {"folder", "d1"}, {"key", "qv_auth_token"}};
    for (const char* name : notTaken) {
        const Routed routed = route(ownPage(), name, args, "/nonexistent");
        ASSERT_EQ(routed.answers.size(), 1u) << "'" << name << "'";
        EXPECT_FALSE(routed.answers[0].ok);
        EXPECT_EQ(routed.answers[0].value,
                  qv::failure("unknown-command", "Command " + std::string(name) + " not found").value);
    }
}

// Every name of the command table is taken in a program with its window: arguments of no
// command's shape are answered by the command itself (a refusal, or its answer where it takes
// none), never "not found".
TEST(CommandAccessNames, EveryNameOfTheTableIsTaken) {
    for (const std::string_view view : qv::commandNames()) {
        const std::string name(view);
        const Routed routed = route(ownPage(), name, json::array(), "/nonexistent");
        ASSERT_EQ(routed.answers.size(), 1u) << name;
        EXPECT_NE(routed.answers[0].value, qv::failure("unknown-command", "Command " + name + " not found").value)
            << name;
    }
}

}  // namespace
