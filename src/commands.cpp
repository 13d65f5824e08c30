#include "commands.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <vector>

#include "folder_listing.h"

extern char** environ;

namespace qv {
namespace {

constexpr const char* kOpenUrlFailurePrefix = "Impossibile aprire l'URL: ";

struct CommandEntry {
    std::string_view name;
    std::string_view argumentKey;
    CommandResult (*run)(const std::string& argument);
};

constexpr CommandEntry kCommands[] = {
    {"open_external_url", "url", openExternalUrl},
};

// Tried in order; a launcher that cannot be started is skipped. gio hands the text to the
// registered application and returns without waiting for it, and "--" ends its options.
// xdg-open is the fallback where gio is absent; it reads any argument beginning with a dash as an
// option, so such a text never goes to it.
struct Launcher {
    const char* program;
    std::vector<const char*> leadingArguments;
    bool takesDashText;
};

const std::vector<Launcher>& launchers() {
    static const std::vector<Launcher> table = {
        {"gio", {"open", "--"}, true},
        {"xdg-open", {}, false},
    };
    return table;
}

const CommandEntry* findCommand(const std::string& name) {
    for (const auto& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

CommandResult openUrlFailure(const std::string& description) {
    return {false, kOpenUrlFailurePrefix + description};
}

std::string launcherReport(const char* program, int status) {
    if (WIFSIGNALED(status)) return std::string(program) + " was ended by signal " + std::to_string(WTERMSIG(status));
    return std::string(program) + " ended with exit status " + std::to_string(WEXITSTATUS(status));
}

struct LaunchOutcome {
    int startError = 0;  // errno of a launcher that could not be started
    int waitError = 0;   // errno of a launcher that started but could not be waited for
    int status = 0;      // wait status of a launcher that ended
};

// Waiting is not reading: an interrupted wait must go on, or the launcher would be left a zombie.
LaunchOutcome waitForExit(pid_t pid) {
    LaunchOutcome outcome;
    while (::waitpid(pid, &outcome.status, 0) < 0) {
        if (errno != EINTR) {
            outcome.waitError = errno;
            break;
        }
    }
    return outcome;
}

// The launcher and the application it starts get default signal handling and no blocked signals,
// not what the web engine set up for this process (an ignored SIGPIPE, for one).
class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }
private:
    posix_spawnattr_t attributes_;
};

LaunchOutcome runLauncher(const Launcher& launcher, const std::string& text) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launcher.program));
    for (const char* argument : launcher.leadingArguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(const_cast<char*>(text.c_str()));
    argv.push_back(nullptr);
    SpawnAttributes attributes;
    pid_t pid = 0;
    const int spawnError = ::posix_spawnp(&pid, launcher.program, nullptr, attributes.get(), argv.data(), environ);
    if (spawnError != 0) return {spawnError, 0, 0};
    return waitForExit(pid);
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

std::string invalidArgumentsMessage(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: expected a string value";
}

std::optional<std::string> stringArgument(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    const auto member = args.find(key);
    if (member == args.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

std::string osErrorDescription(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

CommandResult openExternalUrl(const std::string& url) {
    // An argument vector ends at the first NUL: the launcher would get a different text.
    if (url.find('\0') != std::string::npos) return openUrlFailure(osErrorDescription(EINVAL));
    const bool dashText = !url.empty() && url.front() == '-';
    int lastStartError = ENOENT;
    for (const auto& launcher : launchers()) {
        if (dashText && !launcher.takesDashText) continue;
        const LaunchOutcome outcome = runLauncher(launcher, url);
        if (outcome.startError != 0) {
            lastStartError = outcome.startError;
            continue;
        }
        if (outcome.waitError != 0) return openUrlFailure(osErrorDescription(outcome.waitError));
        if (succeeded(outcome.status)) return {true, nullptr};
        return openUrlFailure(launcherReport(launcher.program, outcome.status));
    }
    return openUrlFailure(osErrorDescription(lastStartError));
}

bool dispatchCommand(const std::string& name, const nlohmann::json& args, const Respond& respond) {
    if (handleListingCommand(name, args, respond)) return true;
    const CommandEntry* command = findCommand(name);
    if (!command) return false;
    const auto argument = stringArgument(args, command->argumentKey);
    if (!argument) {
        respond({false, invalidArgumentsMessage(command->name, command->argumentKey)});
        return true;
    }
    respond(command->run(*argument));
    return true;
}

}  // namespace qv
