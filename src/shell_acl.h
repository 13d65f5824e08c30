#pragma once
// Who may call host commands, and where a call goes.
#include <string>
#include <string_view>

#include "shell_startup.h"

namespace qv {

// The app's own origin, where the embedded page is served.
constexpr std::string_view kAppOrigin = "quorvane://localhost";

// The origin the window's page comes from: the only one whose documents the window shows and
// whose command calls the bridge answers. It is the app's own, except in the page-development
// program (QV_PAGE_DEV_MODE, never installed), where it is the development server's. Defined in
// page_origin.cpp, compiled into each program, so no other program holds that choice.
std::string_view pageOrigin();

// True when the address is a document of exactly that origin (no other port, user or host).
bool isPageOf(std::string_view pageUrl, std::string_view origin);

// True when the address is a document of pageOrigin().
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
