/*
 * Turns JSON text into command arguments and answers back into text, and words the error messages,
 * without shared state.
 */
#include "commands.h"

#include <system_error>

namespace qv {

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

nlohmann::json argumentsFromText(std::string_view text) {
    // Malformed text gives a discarded value, not an exception; it is no object, so
    // stringArgument() finds nothing in it.
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::string answerText(const nlohmann::json& value) {
    // The default handler would throw on invalid UTF-8 in a string.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qv
