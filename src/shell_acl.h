#pragma once
// Who may call host commands, and where a call goes.
#include <string>
#include <string_view>

#include "shell_startup.h"

namespace qv {

// The app's own origin; only documents served from it may call commands or be shown.
constexpr std::string_view kAppOrigin = "quorvane://localhost";

// True when the address is a document of the app's own origin (no port, no user, no other host).
bool isAppPage(std::string_view pageUrl);

// The shell's refusal texts.
std::string commandNotFoundMessage(std::string_view name);
std::string commandNotAllowedMessage(std::string_view name);

// The page's argument text as JSON; text that is not JSON is a discarded value, which every
// command refuses as a missing argument.
nlohmann::json argumentsFromText(std::string_view text);

// An answer as JSON text for the page; bytes that are not UTF-8 (a file name, a system message in
// another encoding) become U+FFFD instead of failing the answer.
std::string answerText(const nlohmann::json& value);

// Refuses calls from foreign pages, gives credential commands to the token store, the rest to
// the registered handler; a name nobody takes is refused. Answers exactly once.
void routeCommand(std::string_view pageUrl, const std::string& name, const nlohmann::json& args,
                  const CommandHandler& handler, const Respond& respond);

}  // namespace qv
