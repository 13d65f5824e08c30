/*
 * Decides whether a page's command call is let in and who answers it, and converts arguments and
 * answers between JSON and text. routeCommand checks the page's address before anything else;
 * after that the first taker to return true owns the answer.
 */
#include "shell_acl.h"

#include "credentials.h"

namespace qv {

bool isPageOf(std::string_view pageUrl, std::string_view origin) {
    if (pageUrl.substr(0, origin.size()) != origin) return false;
    std::string_view rest = pageUrl.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool isAppPage(std::string_view pageUrl) { return isPageOf(pageUrl, pageOrigin()); }

std::string commandNotFoundMessage(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string commandNotAllowedMessage(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

nlohmann::json argumentsFromText(std::string_view text) {
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string answerText(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void routeCommand(std::string_view pageUrl, const std::string& name, const nlohmann::json& args,
                  const CommandHandler& handler, const Respond& respond) {
    if (!isAppPage(pageUrl)) return respond({false, commandNotAllowedMessage(name)});
    if (handleCredentialCommand(name, args, respond)) return;
    if (handler && handler(name, args, respond)) return;
    respond({false, commandNotFoundMessage(name)});
}

}  // namespace qv
