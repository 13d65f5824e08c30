#include "commands.h"

#include <system_error>

#include "folder_listing.h"
#include "link_opener.h"

namespace qv {
namespace {

struct CommandEntry {
    std::string_view name;
    std::string_view argumentKey;
    void (*run)(const std::string& argument, const Respond& respond);
};

constexpr CommandEntry kCommands[] = {
    {"open_external_url", "url", openExternalUrl},
};

const CommandEntry* findCommand(const std::string& name) {
    for (const auto& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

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

bool dispatchCommand(const std::string& name, const nlohmann::json& args, const Respond& respond) {
    if (handleListingCommand(name, args, respond)) return true;
    const CommandEntry* command = findCommand(name);
    if (!command) return false;
    const auto argument = stringArgument(args, command->argumentKey);
    if (!argument) {
        respond({false, invalidArgumentsMessage(command->name, command->argumentKey)});
        return true;
    }
    command->run(*argument, respond);
    return true;
}

}  // namespace qv
