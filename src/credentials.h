#pragma once
// Commands that keep the session token in the user's Secret Service (through QtKeychain).
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"

namespace qv {

// Takes credential_get / credential_set / credential_delete; returns false for any other name.
// Answers asynchronously on the event-loop thread, exactly once.
bool handleCredentialCommand(const std::string& name, const nlohmann::json& args, const Respond& respond);

}  // namespace qv
