/*
 * Runs the supplied steps in order, each taking what the one before produced, and ends the process
 * on every path. A failed step writes to stderr and exits with kStartupFailureStatus, so later
 * steps never see a half-made result.
 */
#include "core/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

namespace qv {
namespace {

// The context's failure lines keep the wording they had when the context was made on a thread of
// that name: whoever runs the program may match them.
constexpr char kContextStepName[] = "gen-app-context";

[[noreturn]] void failStartup(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(kStartupFailureStatus);
}

AppContext generateContext(const StartupSteps& steps) {
    try {
        return steps.generateContext();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "thread '%s' failed: %s\n", kContextStepName, error.what());
    } catch (...) {
        std::fprintf(stderr, "thread '%s' failed with an unknown fault\n", kContextStepName);
    }
    // Both handlers fall through to here, so a failed context leaves two lines: the cause, then
    // this one.
    failStartup("generated application context failed during creation");
}

}  // namespace

std::string applicationBuildFailureLine(const std::string& error) {
    return "errore durante l'esecuzione dell'applicazione: " + error;
}

std::string windowSetupFailureLine(const std::string& error) { return "Failed to setup app: " + error; }

void startHost(const StartupSteps& steps, CommandHandler handler) {
    AppContext context = generateContext(steps);
    BuildOutcome built = steps.buildApplication(std::move(handler), std::move(context));
    // The error is checked first because run is only meant to be called on a built application.
    if (!built.error.empty()) failStartup(applicationBuildFailureLine(built.error));
    RunOutcome outcome = built.run();
    if (!outcome.setupError.empty()) failStartup(windowSetupFailureLine(outcome.setupError));
    std::fflush(nullptr);
    // std::exit does not destroy local objects, so `built` and whatever its run function holds are
    // not torn down here.
    std::exit(outcome.exitStatus);
}

}  // namespace qv
