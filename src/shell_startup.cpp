/*
 * Takes the process from start to exit. startHost puts the command handler in a builder, generates
 * the application context on a thread with a stack size of its own, then builds and runs the
 * application. Each step needs the result of the one before, and a reported failure prints to
 * stderr and ends the process, so control doesn't come back to the caller on either path.
 */
#include "shell_startup.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace qv {
namespace {

// pthread names are limited to 15 characters.
constexpr char kContextThreadName[] = "gen-app-context";

[[noreturn]] void failStartup(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(kStartupFailureStatus);
}

struct ContextJob {
    const std::function<AppContext()>* generate;
    std::optional<AppContext> context;
};

// An exception that left a thread's entry function would terminate the process, so it is printed
// here and `context` stays empty; the starting thread reads that as failure.
void* runContextJob(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    pthread_setname_np(pthread_self(), kContextThreadName);
    try {
        job->context = (*job->generate)();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, error.what());
    } catch (...) {
        std::fprintf(stderr, "thread '%s' failed with an unknown fault\n", kContextThreadName);
    }
    return nullptr;
}

// On Linux, code 22 gives "Invalid argument (os error 22)".
std::string systemError(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

AppContext generateContextOnThread(const StartupSteps& steps) {
    // The thread writes into this stack variable through a pointer, so the join below must come
    // before any read of it and before this function returns.
    ContextJob job{&steps.generateContext, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // pthread calls return their error code instead of setting errno. A refused stack size skips
    // the creation and is reported by the same check.
    int error = pthread_attr_setstacksize(&attributes, steps.contextStackSize);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attributes, &runContextJob, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) failStartup("unable to create thread with 8MiB stack: " + systemError(error));
    pthread_join(thread, nullptr);
    if (!job.context) failStartup("generated application context failed during creation");
    return std::move(*job.context);
}

}  // namespace

std::string applicationBuildFailureLine(const std::string& error) {
    return "errore durante l'esecuzione dell'applicazione: " + error;
}

std::string windowSetupFailureLine(const std::string& error) { return "Failed to setup app: " + error; }

AppBuilder defaultAppBuilder() { return AppBuilder{}; }

void registerCommandHandler(AppBuilder& builder, CommandHandler handler) {
    builder.commandHandler = std::move(handler);
}

void startHost(const StartupSteps& steps, CommandHandler handler) {
    AppBuilder builder = defaultAppBuilder();
    registerCommandHandler(builder, std::move(handler));
    AppContext context = generateContextOnThread(steps);
    BuildOutcome built = steps.buildApplication(std::move(builder), std::move(context));
    if (!built.error.empty()) failStartup(applicationBuildFailureLine(built.error));
    RunOutcome outcome = built.run();
    if (!outcome.setupError.empty()) failStartup(windowSetupFailureLine(outcome.setupError));
    std::fflush(nullptr);
    std::exit(outcome.exitStatus);
}

}  // namespace qv
