// The link opener through the command dispatcher, with stand-in launchers put on PATH.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include "core/command_routes.h"
#include "core/link_opener.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every answer the dispatcher gives for one call.
struct Answers {
    std::vector<qv::CommandResult> results;
    qv::Respond respond() {
        return [this](qv::CommandResult result) { results.push_back(std::move(result)); };
    }
};

void ensureEventLoopApplication() {
    static int argc = 1;
    static char name[] = "host_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Turns the event loop until check() holds or the time is up; false when it never held.
template <typename Check>
bool spinUntil(Check check, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!check()) {
        if (clock.elapsed() > limit.count()) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One link opener call run through the event loop: its answers, when the first came, and how
// often a 20 ms timer fired meanwhile (zero if the call held the loop's thread).
struct LoopCall {
    std::vector<qv::CommandResult> results;
    std::chrono::milliseconds answeredAfter{0};
    int ticks = 0;
};

constexpr std::chrono::seconds kAnswerWaitLimit = qv::kLauncherVerdictLimit + std::chrono::seconds{5};
// Time left for a wrong second answer to show up after the first one.
constexpr std::chrono::milliseconds kSecondAnswerGrace{100};

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "qv-commands-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(DispatchArguments, RefusalNamesTheKeyAndTheCommand) {
    EXPECT_EQ(qv::invalidArgumentsMessage("open_external_url", "url"),
              "invalid args `url` for command `open_external_url`: expected a string value");
}

// Stand-in launchers that record the arguments they were given (NUL-separated) and end with a
// chosen status; PATH holds nothing else, so no real desktop handler is ever started.
class LinkOpener : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* path = std::getenv("PATH")) savedPath_ = path;
        bin_ = dir_.path() / "bin";
        fs::create_directory(bin_);
        ::setenv("PATH", bin_.c_str(), 1);
    }
    void TearDown() override {
        if (savedPath_) ::setenv("PATH", savedPath_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    void installLauncher(const std::string& name, const std::string& exitCommand = "exit 0",
                         fs::perms mode = fs::perms::owner_all) {
        const fs::path script = bin_ / name;
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << recordOf(name).string() << "'\n"
                              << exitCommand << "\n";
        fs::permissions(script, mode);
    }
    fs::path recordOf(const std::string& name) const { return dir_.path() / (name + ".args"); }
    // The arguments a launcher received, or nothing when it never ran.
    std::optional<std::vector<std::string>> argumentsOf(const std::string& name) const {
        std::ifstream in(recordOf(name), std::ios::binary);
        if (!in) return std::nullopt;
        const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<std::string> arguments;
        std::size_t start = 0;
        for (std::size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(raw.substr(start, end - start));
        return arguments;
    }
    LoopCall callThroughLoop(const json& args) {
        ensureEventLoopApplication();
        auto call = std::make_shared<LoopCall>();
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [call] { ++call->ticks; });
        tick.start(20);
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(qv::dispatchCommand(state_, "open_external_url", args, [call, clock](qv::CommandResult result) {
            if (call->results.empty()) call->answeredAfter = std::chrono::milliseconds{clock.elapsed()};
            call->results.push_back(std::move(result));
        }));
        spinUntil([&] { return !call->results.empty(); }, kAnswerWaitLimit);
        tick.stop();
        spinUntil([] { return false; }, kSecondAnswerGrace);
        return *call;
    }
    qv::CommandResult call(const json& args) {
        const LoopCall done = callThroughLoop(args);
        EXPECT_EQ(done.results.size(), 1u) << "answered other than once";
        return done.results.empty() ? qv::CommandResult{false, "no answer"} : done.results.front();
    }

    qv::CommandState state_;
    TempDir dir_;
    fs::path bin_;
    std::optional<std::string> savedPath_;
};

using Args = std::vector<std::string>;

TEST_F(LinkOpener, TextIsHandedUnchangedAsOneArgument) {
    installLauncher("gio");
    installLauncher("xdg-open");
    const fs::path marker = dir_.path() / "spliced";
    const std::string texts[] = {
        "https://example.org/a?c=1&d=$(touch$IFS" + marker.string() + ");e='x'",
        "https://example.org/%C3%BCn%C3%AFcode#frammento",
        "HTTPS://Example.org:8443/",
    };
    for (const std::string& text : texts) {
        fs::remove(recordOf("gio"));
        const qv::CommandResult result = call({{"url", text}});
        EXPECT_TRUE(result.ok) << result.value;
        EXPECT_TRUE(result.value.is_null()) << "success must be null, got " << result.value;
        EXPECT_EQ(argumentsOf("gio"), (Args{"open", "--", text}));
    }
    EXPECT_FALSE(argumentsOf("xdg-open")) << "the fallback ran although the first launcher succeeded";
    EXPECT_FALSE(fs::exists(marker)) << "the text was run by a shell";
}

TEST_F(LinkOpener, MissingFirstLauncherFallsBackToTheNext) {
    installLauncher("xdg-open");
    const qv::CommandResult result = call({{"url", "https://example.org"}});
    EXPECT_TRUE(result.ok) << result.value;
    EXPECT_EQ(argumentsOf("xdg-open"), Args{"https://example.org"});
}

// Whatever the desktop would do with it (open a local file, run a script's scheme, read a dash as
// an option), only an https address with a host reaches a launcher.
TEST_F(LinkOpener, AnythingButAnHttpsAddressIsRefusedWithoutLaunching) {
    installLauncher("gio");
    installLauncher("xdg-open");
    const std::string refusedTexts[] = {
        "http://example.org",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "mailto:studio@example.org",
        "/home/user/Documenti/atto notarile.pdf",
        "documenti/atto.pdf",
        "//example.org/percorso",
        "https:example.org",
        "https://",
        " https://example.org",
        "https://example.org/a b",
        "https://example.org/\nriga",
        "https://example.org/\tscheda",
        "https://example.org/\x7f",
        "--help",
        "-x https://example.org",
        "",
    };
    for (const std::string& text : refusedTexts) {
        const qv::CommandResult result = call({{"url", text}});
        EXPECT_FALSE(result.ok) << text;
        EXPECT_EQ(result.value,
                  qv::failure("open-failed", "Impossibile aprire l'URL: si aprono solo indirizzi https").value)
            << text;
    }
    EXPECT_FALSE(argumentsOf("gio"));
    EXPECT_FALSE(argumentsOf("xdg-open"));
}

// The web engine ignores SIGPIPE in the host; the launcher (and the browser it starts) must not
// inherit that, nor a blocked signal.
TEST_F(LinkOpener, LauncherStartsWithDefaultSignalHandling) {
    const fs::path report = dir_.path() / "signals.txt";
    installLauncher("gio",
                    "while read -r k v; do case $k in SigIgn:|SigBlk:) echo \"$k $v\";; esac; done "
                    "< /proc/$$/status > '" +
                        report.string() + "'");
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked;
    sigset_t previousMask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    const qv::CommandResult result = call({{"url", "https://example.org"}});
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_TRUE(result.ok) << result.value;
    std::ifstream in(report);
    std::string name;
    unsigned long long blockedMask = 0;
    unsigned long long ignoredMask = 0;
    in >> name >> std::hex >> blockedMask >> name >> ignoredMask;
    ASSERT_EQ(name, "SigIgn:") << "the stand-in did not report its signal masks";
    EXPECT_EQ(blockedMask & (1ULL << (SIGUSR1 - 1)), 0u) << "SIGUSR1 stayed blocked in the launcher";
    EXPECT_EQ(ignoredMask & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE stayed ignored in the launcher";
}

struct LauncherFailureCase {
    const char* label;
    const char* exitCommand;
    const char* expected;
};

class LinkOpenerFailure : public LinkOpener, public ::testing::WithParamInterface<LauncherFailureCase> {};

// A launcher that started and failed is the answer: the next one is not tried.
TEST_P(LinkOpenerFailure, LauncherReportIsTheFailure) {
    installLauncher("gio", GetParam().exitCommand);
    installLauncher("xdg-open");
    const qv::CommandResult result = call({{"url", "https://example.org"}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value["message"], GetParam().expected);
    EXPECT_FALSE(argumentsOf("xdg-open"));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, LinkOpenerFailure,
    ::testing::Values(
        LauncherFailureCase{"exit_status", "exit 4", "Impossibile aprire l'URL: gio ended with exit status 4"},
        LauncherFailureCase{"signal", "kill -9 $$", "Impossibile aprire l'URL: gio was ended by signal 9"}),
    [](const auto& info) { return std::string(info.param.label); });

// The wait for the launcher's verdict happens on the event loop, never in place: the loop keeps
// turning meanwhile, and a failure that comes within the limit is still the answer.
TEST_F(LinkOpener, LoopKeepsTurningWhileTheLauncherDecides) {
    installLauncher("gio", "/bin/sleep 1\nexit 4");
    const LoopCall done = callThroughLoop({{"url", "https://example.org"}});
    ASSERT_EQ(done.results.size(), 1u);
    EXPECT_FALSE(done.results[0].ok);
    EXPECT_EQ(done.results[0].value["message"], "Impossibile aprire l'URL: gio ended with exit status 4");
    EXPECT_GE(done.answeredAfter, std::chrono::milliseconds{900});
    EXPECT_GE(done.ticks, 20) << "the event loop stood still while the launcher ran";
}

// xdg-open without a desktop runs the browser in the foreground: the launcher that is still there
// after the limit has done its part, and is reaped (no zombie left) whenever it ends.
TEST_F(LinkOpener, LauncherThatStaysIsAnsweredAsStartedAndReapedWhenItEnds) {
    const fs::path pidFile = dir_.path() / "launcher.pid";
    installLauncher("xdg-open", "echo $$ > '" + pidFile.string() + "'\nexec /bin/sleep 60");
    const LoopCall done = callThroughLoop({{"url", "https://example.org"}});
    ASSERT_EQ(done.results.size(), 1u);
    EXPECT_TRUE(done.results[0].ok) << done.results[0].value;
    EXPECT_TRUE(done.results[0].value.is_null());
    // Qt's coarse timers may fire up to 5 % early.
    EXPECT_GE(done.answeredAfter, std::chrono::milliseconds{qv::kLauncherVerdictLimit} * 9 / 10);
    EXPECT_LT(done.answeredAfter, std::chrono::milliseconds{qv::kLauncherVerdictLimit} + std::chrono::seconds{2});
    EXPECT_GE(done.ticks, 100) << "the event loop stood still while the launcher ran";

    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0) << "the stand-in launcher did not record its process id";
    const fs::path proc = "/proc/" + std::to_string(pid);
    ASSERT_TRUE(fs::exists(proc)) << "the launcher was not left running";
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(spinUntil([&] { return !fs::exists(proc); }, std::chrono::seconds{5}))
        << "the ended launcher was left a zombie";
}

TEST_F(LinkOpener, NoLauncherOnPathAnswersTheStartError) {
    const qv::CommandResult result = call({{"url", "https://example.org"}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value["message"], "Impossibile aprire l'URL: No such file or directory (os error 2)");
}

// gio is missing (ENOENT), xdg-open is there but not executable (EACCES, even for root):
// the answer carries the error of the last attempt.
TEST_F(LinkOpener, LastStartErrorIsReported) {
    installLauncher("xdg-open", "exit 0", fs::perms::owner_read | fs::perms::owner_write);
    const qv::CommandResult result = call({{"url", "https://example.org"}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value["message"], "Impossibile aprire l'URL: Permission denied (os error 13)");
    EXPECT_FALSE(argumentsOf("xdg-open"));
}

// An argument vector ends at a NUL: the launcher would receive a shorter, different text.
TEST_F(LinkOpener, TextWithNulIsRefusedWithoutLaunching) {
    installLauncher("gio");
    installLauncher("xdg-open");
    const qv::CommandResult result = call({{"url", std::string("https://example.org\0.evil", 25)}});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value["message"], "Impossibile aprire l'URL: Invalid argument (os error 22)");
    EXPECT_FALSE(argumentsOf("gio"));
    EXPECT_FALSE(argumentsOf("xdg-open"));
}

struct BadArgumentsCase {
    const char* label;
    json args;
};

class DispatchBadArguments : public LinkOpener, public ::testing::WithParamInterface<BadArgumentsCase> {};

TEST_P(DispatchBadArguments, RefusedOnceAndNothingRuns) {
    installLauncher("xdg-open");
    installLauncher("gio");
    struct Command {
        const char* name;
        const char* key;
    };
    for (const Command command : {Command{"open_external_url", "url"}}) {
        Answers answers;
        EXPECT_TRUE(qv::dispatchCommand(state_, command.name, GetParam().args, answers.respond()));
        ASSERT_EQ(answers.results.size(), 1u) << command.name;
        EXPECT_FALSE(answers.results[0].ok);
        EXPECT_EQ(answers.results[0].value, qv::invalidArguments(command.name, command.key).value);
    }
    EXPECT_FALSE(argumentsOf("xdg-open"));
    EXPECT_FALSE(argumentsOf("gio"));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DispatchBadArguments,
    ::testing::Values(
        BadArgumentsCase{"upper_case_keys", json{{"URL", "https://example.org"}, {"FilePath", "/etc/hostname"}}},
        BadArgumentsCase{"numbers", json{{"url", 5}, {"filePath", 5}}},
        BadArgumentsCase{"nulls", json{{"url", nullptr}, {"filePath", nullptr}}},
        BadArgumentsCase{"nested", json{{"url", {{"href", "x"}}}, {"filePath", json::array({"/etc/hostname"})}}},
        BadArgumentsCase{"empty_object", json::object()},
        BadArgumentsCase{"array", json::array({"https://example.org", "/etc/hostname"})},
        BadArgumentsCase{"string", json("https://example.org")}, BadArgumentsCase{"null", json(nullptr)}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
