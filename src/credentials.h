#pragma once
// Commands that keep the session token in the user's Secret Service (through QtKeychain).
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"

namespace qv {

// Takes credential_get / credential_set / credential_delete; returns false for any other name.
// Answers asynchronously on the event-loop thread, exactly once.
bool handleCredentialCommand(const std::string& name, const nlohmann::json& args, const Respond& respond);

// Runs the event loop until every store job asked for has finished, or limit has passed: a token
// the page saved or removed just before the window closed must reach the store.
void settleCredentialJobs(std::chrono::milliseconds limit);

}  // namespace qv
