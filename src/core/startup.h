#pragma once
// Start-up of the host: context, build with the command handler, run.
#include <functional>
#include <string>

#include "core/commands.h"
#include "core/config.h"

namespace qv {

// setupError set: the window or its web view could not be created when the loop started.
struct RunOutcome {
    std::string setupError;
    int exitStatus = 0;
};

// error set: the application could not be built; otherwise run() starts the event loop.
struct BuildOutcome {
    std::string error;
    std::function<RunOutcome()> run;
};

constexpr int kStartupFailureStatus = 101;

// The steps the shell supplies; tests supply failing ones.
struct StartupSteps {
    std::function<AppContext()> generateContext;  // throws on failure
    std::function<BuildOutcome(CommandHandler, AppContext)> buildApplication;
};

// The lines written when the application cannot be built, or its window not set up.
std::string applicationBuildFailureLine(const std::string& error);
std::string windowSetupFailureLine(const std::string& error);

// Never returns: exits with the event loop's status, or 101 after one line on stderr per failure.
[[noreturn]] void startHost(const StartupSteps& steps, CommandHandler handler);

}  // namespace qv
