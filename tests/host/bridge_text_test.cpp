// The JSON text crossing the page bridge: what the page sends may be anything, and what the host
// answers may carry bytes from the system that are not UTF-8. Neither may throw out of the event loop.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/command_routes.h"
#include "window_queue.h"

namespace {

using nlohmann::json;

constexpr const char* kAppPage = "quorvane://localhost/index.html";

struct AnswerCase {
    const char* label;
    json value;
    std::string expected;
};

class AnswerText : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerText, IsJsonTheHostCanAlwaysSend) {
    std::string text;
    ASSERT_NO_THROW(text = qv::answerText(GetParam().value));
    EXPECT_EQ(text, GetParam().expected);
    EXPECT_TRUE(json::accept(text)) << text;
}

// A byte that is not part of a UTF-8 character travels as U+10FF00 + byte (F4 8F BE|BF xx).
INSTANTIATE_TEST_SUITE_P(
    Values, AnswerText,
    ::testing::Values(AnswerCase{"stray_byte_in_failure",
                                 json("Impossibile aprire l'URL: a\xff"
                                      "b"),
                                 "\"Impossibile aprire l'URL: a\xF4\x8F\xBF\xBF"
                                 "b\""},
                      AnswerCase{"latin1_file_name", json("/tmp/caf\xe9.pdf"), "\"/tmp/caf\xF4\x8F\xBF\xA9.pdf\""},
                      AnswerCase{"cut_sequence_at_end", json("abc\xc3"), "\"abc\xF4\x8F\xBF\x83\""},
                      AnswerCase{"utf8_kept_as_is", json("perch\xc3\xa9 \xe2\x9c\x85"),
                                 "\"perch\xc3\xa9 \xe2\x9c\x85\""},
                      AnswerCase{"inside_arrays_and_objects", json({{"entries", {{{"name", "\xe0"}}}}}),
                                 "{\"entries\":[{\"name\":\"\xF4\x8F\xBF\xA0\"}]}"},
                      AnswerCase{"null", json(nullptr), "null"}),
    [](const auto& info) { return std::string(info.param.label); });

// What the page hands back is what the host answered: JSON.parse and JSON.stringify keep every
// character, as the text's own parse and dump do here. Each name must return byte for byte.
TEST(NameBytes, ReturnFromThePageExactlyAsTheSystemGaveThem) {
    const std::string names[] = {
        "",
        "atto.pdf",
        "caff\xe9 \xe0 la cr\xe8me.txt",     // Latin-1
        "perch\xc3\xa9.pdf",                 // UTF-8
        "\x80\xbf\xff\xfe",                  // lone continuation and never-used bytes
        "\xc3",                              // a character cut short
        "\xc0\xaf\xe0\x80\xaf",              // overlong forms of '/'
        "\xed\xa0\x80",                      // a surrogate written as UTF-8
        "\xf4\x90\x80\x80",                  // past U+10FFFF
        "\xf4\x8f\xbe\x80\xf4\x8f\xbf\xbf",  // the carriers' own code points, really in a name
        "mix\xf4\x8f\xbf\xa9\xe9",           // a carrier of \xe9 beside a real \xe9
    };
    for (const std::string& name : names) {
        const std::string answer = qv::answerText(json({{"path", name}}));
        ASSERT_TRUE(json::accept(answer)) << answer;
        const std::string pageText = json::parse(answer).dump();
        EXPECT_EQ(qv::argumentsFromText(pageText)["path"].get<std::string>(), name) << answer;
    }
}

// Refusals of malformed arguments come at once, before any work is handed to a worker.
std::vector<qv::CommandResult> routeText(const std::string& name, const std::string& argumentsText) {
    std::vector<qv::CommandResult> answers;
    WindowQueue window;
    // Every call here is refused before the journal is read: its file is never made.
    const auto unused = std::filesystem::temp_directory_path() / "qv-bridge-text-unused" / qv::kJournalFileName;
    qv::CommandState state{.documents = std::make_unique<qv::DocumentCommands>(),
                           .journal = std::make_unique<qv::EvidenceJournal>(unused.string()),
                           .pool{1, window.post()}};
    const qv::CommandHandler handler = [&state](const std::string& n, const nlohmann::json& a, const qv::Respond& r) {
        return qv::dispatchCommand(state, n, a, r);
    };
    qv::routeCommand(kAppPage, name, qv::argumentsFromText(argumentsText), handler,
                     [&answers](qv::CommandResult result) { answers.push_back(std::move(result)); });
    return answers;
}

// Whatever the page sends as arguments, the call is refused once, with the command's own text.
TEST(ArgumentsText, MalformedArgumentsAreRefusedNotThrown) {
    const char* texts[] = {"",
                           "{",
                           "{\"key\":",
                           "not json",
                           "{\"key\":\"qv_auth_token\"",
                           "{\"key\":\"\xff\"}",
                           "[1,2",
                           "{\"key\":\"qv_auth_token\"} trailing"};
    const struct {
        const char* command;
        const char* key;
    } commands[] = {{"credential_get", "key"}, {"save_evidence_beside", "fingerprint"}, {"open_external_url", "url"}};
    for (const auto& command : commands) {
        for (const char* text : texts) {
            std::vector<qv::CommandResult> answers;
            ASSERT_NO_THROW(answers = routeText(command.command, text)) << command.command << " " << text;
            ASSERT_EQ(answers.size(), 1u) << command.command << " " << text;
            EXPECT_FALSE(answers[0].ok);
            EXPECT_EQ(answers[0].value, qv::invalidArguments(command.command, command.key).value) << text;
        }
    }
}

TEST(ArgumentsText, WellFormedArgumentsReachTheCommand) {
    const auto answers = routeText("credential_get", R"({"key":"qv_theme"})");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(
        answers[0].value,
        qv::failure(
            "unknown-key",
            "invalid args `key` for command `credential_get`: only `qv_auth_token` or `qv_tsa_credentials` may be used")
            .value);
}

}  // namespace
