// Fuzzes the arguments of the evidence and journal commands as the bridge would hand them over,
// through the command table. Input: "<name>\n<JSON text>", for those commands' names only. One
// document is chosen in a sandbox folder (named "d1" by the inputs), where the journal is kept too: whatever
// the arguments, the call is answered exactly once, with a failure of the commands' own codes or
// an answer of the shape the page reads.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_routes.h"

namespace {

using nlohmann::json;

constexpr std::string_view kCommands[] = {"save_evidence_beside", "evidence_beside", "journal_accepted",
                                          "journal_close", "journal_unfinished"};
constexpr std::string_view kFailureCodes[] = {"invalid-arguments", "not-chosen",   "document-lost", "folder-changed",
                                              "not-regular",       "io",           "too-large",     "changed",
                                              "unknown-document",  "unknown-entry"};

void check(bool condition) {
    if (!condition) __builtin_trap();
}

template <typename Table>
bool holds(const Table& table, std::string_view word) {
    for (std::string_view entry : table)
        if (entry == word) return true;
    return false;
}

// Stands in for the window's event loop: what the workers hand back runs on the fuzzer's thread.
struct Window {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;

    qv::PostToWindow post() {
        return [this](std::function<void()> task) {
            {
                std::lock_guard lock(mutex);
                tasks.push_back(std::move(task));
            }
            wake.notify_all();
        };
    }
    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            std::unique_lock lock(mutex);
            if (!wake.wait_until(lock, deadline, [this] { return !tasks.empty(); })) return;
            auto task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
        }
    }
};

void checkFailure(const json& value) {
    check(value.is_object() && value.size() == 2 && value.contains("code") && value["code"].is_string() &&
          value.contains("message") && value["message"].is_string());
    check(holds(kFailureCodes, value["code"].get<std::string>()));
}

bool holdsArray(const json& value, const char* key) {
    return value.is_object() && value.contains(key) && value[key].is_array();
}

void checkSuccess(std::string_view name, const json& value) {
    if (name == "save_evidence_beside")
        check(holdsArray(value, "files") && !value["files"].empty() && holdsArray(value, "movedAside") &&
              value.contains("number") && value["number"].is_number_integer());
    else if (name == "evidence_beside") check(holdsArray(value, "results"));
    else if (name == "journal_accepted") check(holdsArray(value, "entries"));
    else if (name == "journal_close") check(value.is_null());
    else check(holdsArray(value, "runs"));
}

std::string& sandboxPath() {
    static std::string path;
    return path;
}

// The chosen document's handle, drawn at random when it was chosen.
std::string& chosenHandle() {
    static std::string handle;
    return handle;
}

// The inputs name the chosen document "d1" (the seeds do too); the handle it really has takes
// that name's place, so an input reaches the document whatever handle it was given.
std::string withChosenHandle(std::string text) {
    constexpr std::string_view kNamed = "\"d1\"";
    for (auto at = text.find(kNamed); at != std::string::npos; at = text.find(kNamed, at + chosenHandle().size() + 2))
        text.replace(at + 1, kNamed.size() - 2, chosenHandle());
    return text;
}

void removeSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(sandboxPath(), ignored);
}

Window& window() {
    static Window queue;
    return queue;
}

qv::CommandState& state() {
    static qv::CommandState commands{
        .documents = std::make_unique<qv::DocumentCommands>([] { return sandboxPath() + "/Scaricati"; }),
        .journal = std::make_unique<qv::EvidenceJournal>(sandboxPath() + "/dati/" + qv::kJournalFileName),
        .pool{1, window().post()}};
    return commands;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/qv-evidence-fuzz-XXXXXX";
    const char* sandbox = ::mkdtemp(pattern);
    if (!sandbox) std::abort();
    sandboxPath() = sandbox;
    std::atexit(removeSandbox);
    std::filesystem::create_directories(sandboxPath() + "/pratica");
    std::ofstream(sandboxPath() + "/pratica/atto.pdf") << "abc";
    chosenHandle() = state().chosen.choose(sandboxPath() + "/pratica/atto.pdf");
    if (chosenHandle().empty()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    if (split == std::string_view::npos || !holds(kCommands, input.substr(0, split))) return 0;
    const std::string name(input.substr(0, split));
    const json args = json::parse(withChosenHandle(std::string(input.substr(split + 1))), nullptr, false);

    int answers = 0;
    check(qv::dispatchCommand(state(), name, args, [&](qv::CommandResult result) {
        ++answers;
        if (result.ok) checkSuccess(name, result.value);
        else checkFailure(result.value);
    }));
    window().runUntil([&answers] { return answers > 0; });
    check(answers == 1);
    return 0;
}
