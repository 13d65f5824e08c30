// Fuzzes the command table with arbitrary command names and argument documents, as the bridge would
// hand them over. Input: "<name>\n<JSON text>". No launcher is ever started: calls that would
// reach the link opener are not dispatched, and PATH points at an empty folder as a second guard.
// Calls that would reach the token store are not dispatched either (its refusals are), and no
// document commands are set up: their names are not taken.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_routes.h"
#include "core/fingerprint.h"

namespace {

using nlohmann::json;

constexpr std::string_view kOpenUrl = "open_external_url";
// No command of the table reads a file by its path: under this name, which the table does not take,
// the fuzz reaches the file reading directly.
constexpr std::string_view kFingerprint = "calculate_file_sha256";
// Nothing is chosen in a fuzz run: every listing is refused, and there is no choice to take.
constexpr std::string_view kListFolder = "list_folder";
constexpr std::string_view kTakeChoice = "take_choice";
constexpr std::string_view kRestartNotice = "take_restart_notice";
constexpr std::string_view kTokenCommands[] = {"credential_get", "credential_set", "credential_delete"};
constexpr std::string_view kTokenKey = "qv_auth_token";

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isLowercaseHexDigest(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool wouldLaunch(std::string_view name, const json& args) {
    return name == kOpenUrl && args.is_object() && args.contains("url") && args["url"].is_string();
}

bool isTokenCommand(std::string_view name) {
    for (std::string_view command : kTokenCommands)
        if (name == command) return true;
    return false;
}

bool wouldReachTheStore(std::string_view name, const json& args) {
    return isTokenCommand(name) && qv::stringArgument(args, "key") == std::string(kTokenKey);
}

// Paths stay inside the sandbox folder: no device files, no endless reads.
bool leavesSandbox(std::string_view name, const json& args) {
    if (name != kFingerprint || !args.is_object() || !args.contains("filePath") || !args["filePath"].is_string())
        return false;
    const std::string path = args["filePath"].get<std::string>();
    return (!path.empty() && path.front() == '/') || path.find("..") != std::string::npos;
}

std::string_view argumentKeyOf(std::string_view name) {
    if (name == kOpenUrl) return "url";
    if (name == kListFolder) return "folder";
    if (name == kTakeChoice) return "names";
    if (isTokenCommand(name)) return "key";
    return "filePath";
}

void checkFailure(std::string_view name, const json& value) {
    check(value.is_object() && value.size() == 2 && value.contains("code") && value["code"].is_string() &&
          value.contains("message") && value["message"].is_string());
    const std::string text = value["message"].get<std::string>();
    const bool known =
        text == qv::invalidArgumentsMessage(name, argumentKeyOf(name)) ||
        startsWith(text, "Impossibile aprire il file: ") || startsWith(text, "Errore di lettura: ") ||
        (name == kListFolder && startsWith(text, "Cartella non scelta in questa finestra: ")) ||
        (isTokenCommand(name) && text == "invalid args `key` for command `" + std::string(name) +
                                             "`: only `qv_auth_token` or `qv_tsa_credentials` may be used");
    check(known);
}

void checkSuccess(std::string_view name, const json& value) {
    if (name == kTakeChoice) check(value.is_null());
    else if (name == kRestartNotice) check(value == false);
    else check(false);  // no other command answers a fuzzed call with success
}

// The reading behind the fingerprint commands, on a path of the sandbox as the user would name it.
void checkFingerprint(const qv::FileFingerprint& fingerprint) {
    if (fingerprint.status == qv::FingerprintStatus::Done) return check(isLowercaseHexDigest(fingerprint.text));
    check(fingerprint.status == qv::FingerprintStatus::Failed &&
          (startsWith(fingerprint.text, "Impossibile aprire il file: ") ||
           startsWith(fingerprint.text, "Errore di lettura: ")));
}

std::string& sandboxPath() {
    static std::string path;
    return path;
}

void removeSandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(sandboxPath(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/qv-dispatch-fuzz-XXXXXX";
    const char* sandbox = ::mkdtemp(pattern);
    if (!sandbox || ::chdir(sandbox) != 0) std::abort();
    sandboxPath() = sandbox;
    std::atexit(removeSandbox);
    ::mkdir("no-launchers", 0700);
    ::mkdir("folder", 0700);
    std::ofstream("doc.txt") << "abc";
    std::ofstream("empty.txt");
    std::ofstream("chunk.bin") << std::string(65536, 'q');
    const std::string emptyPath = std::string(sandbox) + "/no-launchers";
    ::setenv("PATH", emptyPath.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    if (split == std::string_view::npos) return 0;
    const std::string name(input.substr(0, split));
    const json args = json::parse(input.substr(split + 1), nullptr, false);
    if (wouldLaunch(name, args) || wouldReachTheStore(name, args) || leavesSandbox(name, args)) return 0;

    int answers = 0;
    const auto checkAnswer = [&](qv::CommandResult result) {
        ++answers;
        if (result.ok) checkSuccess(name, result.value);
        else checkFailure(name, result.value);
    };
    static qv::CommandState state;
    const bool taken = qv::dispatchCommand(state, name, args, checkAnswer);
    check(taken == (name == kOpenUrl || name == kListFolder || name == kTakeChoice || name == kRestartNotice ||
                    isTokenCommand(name)));
    check(answers == (taken ? 1 : 0));
    if (name == kFingerprint) {
        if (const auto path = qv::stringArgument(args, "filePath")) checkFingerprint(qv::fingerprintRegularFile(*path));
    }
    return 0;
}
