#pragma once
// Commands that keep the session token in the user's Secret Service (through QtKeychain).
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands.h"

namespace qv {

// The commands behind credential_get {key}, credential_set {key, value} and credential_delete {key}.
// Only the key "qv_auth_token" may be used; refusals are answered at once, the store's verdict
// later on the event-loop thread, exactly once. get answers the token or null when none is kept.
void getToken(std::string_view command, const nlohmann::json& args, const Respond& respond);
void setToken(std::string_view command, const nlohmann::json& args, const Respond& respond);
void deleteToken(std::string_view command, const nlohmann::json& args, const Respond& respond);

// Runs the event loop until every store job asked for has finished, or limit has passed: a token
// the page saved or removed just before the window closed must reach the store.
void settleCredentialJobs(std::chrono::milliseconds limit);

}  // namespace qv
