#include "core/link_opener.h"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <utility>
#include <vector>

extern char** environ;

namespace qv {
namespace {

constexpr const char* kOpenUrlFailurePrefix = "Impossibile aprire l'URL: ";
constexpr const char* kHttpsOnlyText = "si aprono solo indirizzi https";
// How often a launcher without a process descriptor is looked at until it can be reaped.
constexpr std::chrono::milliseconds kReapPollInterval{250};

// Tried in order; a launcher that cannot be started is skipped. gio hands the text to the
// registered application and returns without waiting for it, and "--" ends its options.
// xdg-open is the fallback where gio is absent; it would read a text beginning with a dash as an
// option, which an https address never is.
struct Launcher {
    const char* program;
    std::vector<const char*> leadingArguments;
};

const std::vector<Launcher>& launchers() {
    static const std::vector<Launcher> table = {
        {"gio", {"open", "--"}},
        {"xdg-open", {}},
    };
    return table;
}

CommandResult openUrlFailure(const std::string& description) {
    return failure("open-failed", kOpenUrlFailurePrefix + description);
}

std::string launcherReport(const char* program, int status) {
    if (WIFSIGNALED(status)) return std::string(program) + " was ended by signal " + std::to_string(WTERMSIG(status));
    return std::string(program) + " ended with exit status " + std::to_string(WEXITSTATUS(status));
}

// Waiting is not reading: an interrupted wait must go on, or the launcher would be left a zombie.
// Called only once the launcher has ended, so it never blocks the loop.
CommandResult reapLauncher(const char* program, pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return openUrlFailure(osErrorDescription(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, nullptr};
    return openUrlFailure(launcherReport(program, status));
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

struct Started {
    int error = 0;  // errno of a launcher that could not be started
    pid_t pid = 0;
};

// glibc's posix_spawn reports a failed exec itself, so a missing launcher is known at once.
Started startLauncher(const Launcher& launcher, const std::string& text) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(launcher.program));
    for (const char* argument : launcher.leadingArguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(const_cast<char*>(text.c_str()));
    argv.push_back(nullptr);
    SpawnAttributes attributes;
    Started started;
    started.error = ::posix_spawnp(&started.pid, launcher.program, nullptr, attributes.get(), argv.data(), environ);
    return started;
}

// Answers with the launcher's verdict if it ends within the limit, with null if it runs on; reaps
// it whenever it ends. The process descriptor becomes readable when the launcher ends, so the
// event loop watches it like any socket. Deletes itself once the launcher is reaped.
class LauncherWatch : public QObject {
public:
    LauncherWatch(const char* program, pid_t pid, int processFd, Respond respond)
        : program_(program),
          pid_(pid),
          processFd_(processFd),
          respond_(std::move(respond)),
          ended_(processFd, QSocketNotifier::Read, this) {
        connect(&ended_, &QSocketNotifier::activated, this, [this] { reap(); });
        QTimer::singleShot(kLauncherVerdictLimit, this, [this] { answer({true, nullptr}); });
    }
    ~LauncherWatch() override { ::close(processFd_); }
    LauncherWatch(const LauncherWatch&) = delete;
    LauncherWatch& operator=(const LauncherWatch&) = delete;

private:
    void reap() {
        ended_.setEnabled(false);
        answer(reapLauncher(program_, pid_));
        deleteLater();
    }
    void answer(CommandResult result) {
        if (!respond_) return;
        std::exchange(respond_, nullptr)(std::move(result));
    }

    const char* program_;
    pid_t pid_;
    int processFd_;
    Respond respond_;
    QSocketNotifier ended_;
};

// Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage, so C++ cannot link against it.
int openProcessFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Looks from the event loop whether the launcher has ended, until it has and is reaped. Waiting for
// it on a worker instead would hold the worker for as long as a browser xdg-open runs in the
// foreground, and the program's end would wait for that browser to close.
void reapWhenEnded(pid_t pid) {
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll, pid] {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR)) return;
        poll->deleteLater();
    });
    poll->start(kReapPollInterval);
}

void watchLauncher(const char* program, pid_t pid, const Respond& respond) {
    const int processFd = openProcessFd(pid);
    if (processFd >= 0) {
        new LauncherWatch(program, pid, processFd, respond);
        return;
    }
    // No descriptor to watch (a kernel without pidfd, no descriptor left): the launcher has
    // started, which is all that can be said.
    respond({true, nullptr});
    reapWhenEnded(pid);
}

// The page asks only for web addresses; anything else handed to the desktop's handler would run
// whatever the system registered for it (a local file, a script, another program's scheme).
// Spaces and control characters are refused rather than cleaned: a text that needs cleaning was
// not one the page meant to open.
bool isWebAddress(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace

void openExternalUrl(const std::string& url, const Respond& respond) {
    // An argument vector ends at the first NUL: the launcher would get a different text.
    if (url.find('\0') != std::string::npos) return respond(openUrlFailure(osErrorDescription(EINVAL)));
    if (!isWebAddress(url)) return respond(openUrlFailure(kHttpsOnlyText));
    int lastStartError = ENOENT;
    for (const auto& launcher : launchers()) {
        const Started started = startLauncher(launcher, url);
        if (started.error == 0) return watchLauncher(launcher.program, started.pid, respond);
        lastStartError = started.error;
    }
    respond(openUrlFailure(osErrorDescription(lastStartError)));
}

}  // namespace qv
