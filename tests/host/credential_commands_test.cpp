// The credential commands against the Secret Service (gnome-keyring under a D-Bus session): the
// session token and the time-stamping authority's account, each an entry of its own.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include "core/command_routes.h"

namespace {

using nlohmann::json;

constexpr const char* kStoreFailurePrefix = "Archivio credenziali non disponibile: ";
constexpr int kAnswerTimeoutMs = 10000;
// Time left for a wrong second answer to show up after the first one.
constexpr int kSecondAnswerGraceMs = 100;

void ensureEventLoopApplication() {
    static int argc = 1;
    static char name[] = "host_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// The token commands keep no state of their own here: no document commands are needed.
qv::CommandState& commandState() {
    static qv::CommandState state;
    return state;
}

struct Call {
    bool taken = false;
    std::vector<qv::CommandResult> answers;
};

void spinEventLoop(int milliseconds, const std::shared_ptr<Call>& call, bool untilAnswer) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(milliseconds);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (untilAnswer && !call->answers.empty()) loop.quit();
    });
    poll.start(5);
    loop.exec();
}

// Runs one command through the event loop and collects every answer it gives.
std::shared_ptr<Call> run(const std::string& name, const json& args) {
    ensureEventLoopApplication();
    auto call = std::make_shared<Call>();
    call->taken = qv::dispatchCommand(commandState(), name, args,
                                      [call](qv::CommandResult result) { call->answers.push_back(std::move(result)); });
    if (!call->taken) return call;
    spinEventLoop(kAnswerTimeoutMs, call, true);
    spinEventLoop(kSecondAnswerGraceMs, call, false);
    return call;
}

// The one answer of a taken call; fails the test on none or several.
qv::CommandResult answerOf(const std::string& name, const json& args) {
    const auto call = run(name, args);
    EXPECT_TRUE(call->taken) << name;
    EXPECT_EQ(call->answers.size(), 1u) << name << " answered other than once";
    return call->answers.empty() ? qv::CommandResult{false, "no answer"} : call->answers.front();
}

struct RefusalCase {
    const char* label;
    const char* command;
    json args;
    std::string expected;
};

class CredentialRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Refused before any store is asked, so these hold with or without a Secret Service.
TEST_P(CredentialRefusal, RefusedWithTheExactText) {
    const auto call = std::make_shared<Call>();
    call->taken = qv::dispatchCommand(commandState(), GetParam().command, GetParam().args,
                                      [call](qv::CommandResult result) { call->answers.push_back(result); });
    ASSERT_TRUE(call->taken);
    ASSERT_EQ(call->answers.size(), 1u) << "a refusal must be answered at once, without a store job";
    EXPECT_FALSE(call->answers[0].ok);
    EXPECT_EQ(call->answers[0].value["message"], GetParam().expected);
}

std::string onlyKnownKeys(const std::string& command) {
    return "invalid args `key` for command `" + command + "`: only `qv_auth_token` or `qv_tsa_credentials` may be used";
}

json unknownKey(const std::string& command) { return qv::failure("unknown-key", onlyKnownKeys(command)).value; }

INSTANTIATE_TEST_SUITE_P(
    Arguments, CredentialRefusal,
    ::testing::Values(RefusalCase{"get_other_key", "credential_get", json{{"key", "qv_theme"}},
                                  onlyKnownKeys("credential_get")},
                      RefusalCase{"set_other_key", "credential_set", json{{"key", "other"}, {"value", "x"}},
                                  onlyKnownKeys("credential_set")},
                      RefusalCase{"delete_upper_case_key", "credential_delete", json{{"key", "QV_AUTH_TOKEN"}},
                                  onlyKnownKeys("credential_delete")},
                      RefusalCase{"key_trailing_blank", "credential_get", json{{"key", "qv_auth_token "}},
                                  onlyKnownKeys("credential_get")},
                      RefusalCase{"tsa_key_prefix", "credential_set", json{{"key", "qv_tsa"}, {"value", "x"}},
                                  onlyKnownKeys("credential_set")},
                      RefusalCase{"key_missing", "credential_get", json::object(),
                                  "invalid args `key` for command `credential_get`: expected a string value"},
                      RefusalCase{"key_number", "credential_delete", json{{"key", 1}},
                                  "invalid args `key` for command `credential_delete`: expected a string value"},
                      RefusalCase{"args_not_object", "credential_get", json("qv_auth_token"),
                                  "invalid args `key` for command `credential_get`: expected a string value"},
                      RefusalCase{"value_missing", "credential_set", json{{"key", "qv_auth_token"}},
                                  "invalid args `value` for command `credential_set`: expected a string value"},
                      RefusalCase{"value_null", "credential_set", json{{"key", "qv_auth_token"}, {"value", nullptr}},
                                  "invalid args `value` for command `credential_set`: expected a string value"}),
    [](const auto& info) { return std::string(info.param.label); });

// Why the store cannot be used (empty when it answers), probed once for the whole run.
const std::string& storeUnavailableReason() {
    static const std::string reason = [] {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            return std::string("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS unset)");
        const qv::CommandResult probe = answerOf("credential_get", json{{"key", "qv_auth_token"}});
        return probe.ok ? std::string() : probe.value.dump();
    }();
    return reason;
}

// scripts/keyring-session.sh says which path a run must take ("present" or "absent"); elsewhere (a
// developer's desktop) the path the store allows is taken and the other skipped.
std::string expectedSecretService() {
    const char* expected = std::getenv("QV_SECRET_SERVICE");
    return expected ? expected : "";
}

class CredentialStore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!storeUnavailableReason().empty()) {
            if (expectedSecretService() == "present")
                FAIL() << "no Secret Service reachable: " << storeUnavailableReason();
            GTEST_SKIP() << "no Secret Service reachable: " << storeUnavailableReason();
        }
        for (const char* key : kKeys) saved_[key] = answerOf("credential_get", json{{"key", key}}).value;
    }
    // The entries of whoever runs the tests on a desktop session are put back as they were.
    void TearDown() override {
        for (const char* key : kKeys) {
            if (saved_[key].is_string()) answerOf("credential_set", json{{"key", key}, {"value", saved_[key]}});
            else answerOf("credential_delete", json{{"key", key}});
        }
    }
    static constexpr const char* kKeys[] = {"qv_auth_token", "qv_tsa_credentials"};
    json saved_ = json::object();
};

class CredentialStoreAbsent : public ::testing::Test {
protected:
    void SetUp() override {
        if (storeUnavailableReason().empty()) {
            if (expectedSecretService() == "absent") FAIL() << "a Secret Service answered in a run without one";
            GTEST_SKIP() << "a Secret Service is reachable: the failure path cannot be provoked here";
        }
    }
};

// One test, so that parallel test processes never race on the entries. Refused keys in between
// must leave the stored token as it was, and each key keeps its own entry.
TEST_F(CredentialStore, SetGetDeleteRoundTrip) {
    const std::string token = "eyJhbGciOi.tok-àè-123/+=";
    const std::string account = R"({"user":"studio-demo","password":"marca-temporale-àè"})";
    struct Step {
        const char* command;
        json args;
        bool ok;
        json expected;
    };
    const Step steps[] = {
        {"credential_set", {{"key", "qv_auth_token"}, {"value", token}}, true, nullptr},
        {"credential_get", {{"key", "qv_auth_token"}}, true, token},
        {"credential_delete", {{"key", "qv_auth_token_old"}}, false, unknownKey("credential_delete")},
        {"credential_set", {{"key", "QV_AUTH_TOKEN"}, {"value", "replaced"}}, false, unknownKey("credential_set")},
        {"credential_get", {{"key", "qv_auth_token"}}, true, token},
        {"credential_delete", {{"key", "qv_tsa_credentials"}}, true, nullptr},
        {"credential_get", {{"key", "qv_tsa_credentials"}}, true, nullptr},
        {"credential_set", {{"key", "qv_tsa_credentials"}, {"value", account}}, true, nullptr},
        {"credential_get", {{"key", "qv_tsa_credentials"}}, true, account},
        {"credential_get", {{"key", "qv_auth_token"}}, true, token},
        {"credential_set", {{"key", "qv_auth_token"}, {"value", "second"}}, true, nullptr},
        {"credential_get", {{"key", "qv_auth_token"}}, true, "second"},
        {"credential_delete", {{"key", "qv_auth_token"}}, true, nullptr},
        {"credential_get", {{"key", "qv_auth_token"}}, true, nullptr},
        {"credential_get", {{"key", "qv_tsa_credentials"}}, true, account},
        {"credential_delete", {{"key", "qv_auth_token"}}, true, nullptr},
        {"credential_delete", {{"key", "qv_tsa_credentials"}}, true, nullptr},
        {"credential_get", {{"key", "qv_tsa_credentials"}}, true, nullptr},
    };
    for (const Step& step : steps) {
        const qv::CommandResult result = answerOf(step.command, step.args);
        EXPECT_EQ(result.ok, step.ok) << step.command << " " << step.args << ": " << result.value;
        EXPECT_EQ(result.value, step.expected) << step.command << " " << step.args;
    }
}

// A store's answer comes after the call returns; once the page that asked has loaded anew it is
// dropped, with or without a Secret Service (the store's failure comes later too).
TEST(CredentialAnswers, AreDroppedOnceThePageLoadThatAskedIsGone) {
    ensureEventLoopApplication();
    const qv::CommandHandler handler = qv::commandHandlerOn(commandState());
    auto call = std::make_shared<Call>();
    const auto keep = [call](qv::CommandResult result) { call->answers.push_back(std::move(result)); };
    ASSERT_TRUE(handler("credential_get", json{{"key", "qv_tsa_credentials"}}, keep));
    qv::pageLoadStarted(commandState());
    spinEventLoop(2000, call, false);
    EXPECT_TRUE(call->answers.empty()) << call->answers.front().value;
    // The next load's calls are answered.
    ASSERT_TRUE(handler("credential_get", json{{"key", "qv_tsa_credentials"}}, keep));
    spinEventLoop(kAnswerTimeoutMs, call, true);
    EXPECT_EQ(call->answers.size(), 1u);
}

// Only meaningful where no store answers: the failure text must not carry the secret.
TEST_F(CredentialStoreAbsent, FailsWithoutTheToken) {
    const std::string token = "secret-token-7f3a";
    const qv::CommandResult result = answerOf("credential_set", json{{"key", "qv_auth_token"}, {"value", token}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value["code"], "store-failed");
    const std::string text = result.value["message"].get<std::string>();
    EXPECT_EQ(text.rfind(kStoreFailurePrefix, 0), 0u) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
}

}  // namespace
