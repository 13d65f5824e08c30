#pragma once
// The native command contract between the page and the host: what a call carries, how it is
// answered, and the JSON text that crosses the bridge.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {

// ok: value is the command's success value; otherwise value is the failure, {code, message}: the
// code one of a few per operation (kebab-case) by which the page decides what to do, the message
// the Italian text it shows.
struct CommandResult {
    bool ok;
    nlohmann::json value;
};

CommandResult failure(std::string_view code, std::string message);

using Respond = std::function<void(CommandResult)>;

// The one command handler the host registers with the shell. Returns true when it took the call
// (and answers it exactly once, now or later on the event loop's thread), false for any other name
// (the answer is left untouched).
using CommandHandler = std::function<bool(const std::string& name, const nlohmann::json& args, const Respond&)>;

// The shell's own refusal of a call whose argument is missing or of the wrong type.
std::string invalidArgumentsMessage(std::string_view command, std::string_view key);
// That refusal as a failure, code "invalid-arguments".
CommandResult invalidArguments(std::string_view command, std::string_view key);

// The string member of an arguments object under key; absent when args is not an object, the
// member is missing or it is not a string.
std::optional<std::string> stringArgument(const nlohmann::json& args, std::string_view key);

// The strings of an array argument under key; absent when it is missing or holds anything else.
std::optional<std::vector<std::string>> stringsArgument(const nlohmann::json& args, std::string_view key);

// The bytes an argument in base64 (RFC 4648, padded, as btoa writes it) or in hex stands for;
// absent for any other spelling, so one value has one text.
std::optional<std::string> bytesFromBase64(std::string_view text);
std::optional<std::string> bytesFromHex(std::string_view text);

// The system's text for an errno value followed by " (os error {code})".
std::string osErrorDescription(int code);

// Names from the system are bytes. Most are UTF-8, but a name on an old share may hold Latin-1
// bytes, which JSON cannot carry. Each byte that is not part of a UTF-8 character crosses the bridge
// as one character of the last 128 code points of Unicode (U+10FF80 + byte - 0x80, private use),
// and comes back the same way, so the page can hand a name back exactly as the system gave it. A
// name that really holds one of those code points has its bytes carried the same way: the mapping
// is one-to-one.
std::string textForPage(std::string_view bytes);
std::string bytesFromPage(std::string_view text);

// The page's argument text as JSON, every string in it turned back into the bytes it stands for
// (bytesFromPage); text that is not JSON is a discarded value, which every command refuses as a
// missing argument.
nlohmann::json argumentsFromText(std::string_view text);

// An answer as JSON text for the page, every string in it carried by textForPage.
std::string answerText(const nlohmann::json& value);

}  // namespace qv
