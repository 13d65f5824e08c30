// Start-up: every failure ends the process with status 101 and its own line; success ends with the loop's status.
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/startup.h"

namespace {

using ::testing::ExitedWithCode;

// Runs qv::startHost with stub steps and checks how the process ends, by its status and by the
// exact text on stderr. stepsRunningTo gives steps that succeed up to the run outcome passed in; a
// test keeps them or replaces one before the call. EXPECT_EXIT makes the call in a child process,
// so the test program itself goes on.
qv::AppContext fixedContext() { return qv::AppContext{{}, qv::makeDefaultWindowIcon()}; }

bool ignoreCommands(const std::string&, const nlohmann::json&, const qv::Respond&) { return false; }

// The outcome is captured by value in both lambdas, since the inner one runs after the builder has
// returned.
qv::StartupSteps stepsRunningTo(qv::RunOutcome outcome) {
    return qv::StartupSteps{
        .generateContext = [] { return fixedContext(); },
        .buildApplication =
            [outcome](qv::CommandHandler, qv::AppContext) {
                return qv::BuildOutcome{"", [outcome] { return outcome; }};
            },
    };
}

TEST(StartupDeathTest, ContextThatFailsWhileBeingGenerated) {
    auto steps = stepsRunningTo({});
    steps.generateContext = []() -> qv::AppContext { throw std::runtime_error("bad bundle"); };
    EXPECT_EXIT(
        qv::startHost(steps, ignoreCommands), ExitedWithCode(101),
        "^thread 'gen-app-context' failed: bad bundle\ngenerated application context failed during creation\n$");
}

TEST(StartupDeathTest, ApplicationThatCannotBeBuilt) {
    auto steps = stepsRunningTo({});
    // There is no function to run here, so the build error has to be handled before the loop would
    // be called.
    steps.buildApplication = [](qv::CommandHandler, qv::AppContext) { return qv::BuildOutcome{"no event loop", {}}; };
    EXPECT_EXIT(qv::startHost(steps, ignoreCommands), ExitedWithCode(101),
                "^errore durante l'esecuzione dell'applicazione: no event loop\n$");
}

TEST(StartupDeathTest, WindowThatCannotBeSetUp) {
    // The status is 0 beside an error text: the text alone must lead to 101.
    EXPECT_EXIT(qv::startHost(stepsRunningTo({"no web view", 0}), ignoreCommands), ExitedWithCode(101),
                "^Failed to setup app: no web view\n$");
}

TEST(StartupDeathTest, ClosedWindowEndsWithTheLoopStatus) {
    EXPECT_EXIT(qv::startHost(stepsRunningTo({"", 0}), ignoreCommands), ExitedWithCode(0), "^$");
}

// The application is built from the generated context and the handler given: any departure exits
// with status 3.
TEST(StartupDeathTest, ApplicationIsBuiltWithTheGivenHandler) {
    qv::StartupSteps steps = stepsRunningTo({"", 0});
    steps.buildApplication = [](qv::CommandHandler handler, qv::AppContext context) {
        bool reached = false;
        const bool took = handler && handler("probe", {}, [&](qv::CommandResult) { reached = true; });
        // Status 3 is neither 0 nor 101, so a departure cannot pass for an expected end.
        if (!took || !reached || context.icon != qv::makeDefaultWindowIcon()) std::_Exit(3);
        return qv::BuildOutcome{"", [] { return qv::RunOutcome{"", 0}; }};
    };
    const qv::CommandHandler answersProbe = [](const std::string& name, const nlohmann::json&,
                                               const qv::Respond& respond) {
        if (name != "probe") return false;
        respond({true, nullptr});
        return true;
    };
    EXPECT_EXIT(qv::startHost(steps, answersProbe), ExitedWithCode(0), "^$");
}

}  // namespace
