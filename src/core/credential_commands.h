#pragma once
// Commands that keep the page's secrets in the user's Secret Service (through QtKeychain): the
// session token and the account of the firm's time-stamping authority.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/commands.h"

namespace qv {

// The commands behind credential_get {key}, credential_set {key, value} and credential_delete {key}.
// Only the keys "qv_auth_token" and "qv_tsa_credentials" may be used; refusals are answered at
// once, the store's verdict later on the event-loop thread, exactly once. get answers the value
// kept, or null when none is.
void getCredential(std::string_view command, const nlohmann::json& args, const Respond& respond);
void setCredential(std::string_view command, const nlohmann::json& args, const Respond& respond);
void deleteCredential(std::string_view command, const nlohmann::json& args, const Respond& respond);

// The account of the firm's time-stamping authority as the page saved it under
// "qv_tsa_credentials" (JSON {user, password}), which the host sends with its requests.
struct TsaAccount {
    std::string user;
    std::string password;
};

// The account as a stored text holds it; absent for anything that is not a usable account (an
// empty user or password, a colon in the user, which HTTP Basic would cut it at).
std::optional<TsaAccount> tsaAccountOfText(const std::string& text);

// Reads the account from the store and hands it to done on the event-loop thread, absent when none
// is kept or the store cannot be read (the authority then says whether it asks for one).
void readTsaAccount(std::function<void(std::optional<TsaAccount>)> done);

// Runs the event loop until every store job asked for has finished, or limit has passed: a secret
// the page saved or removed just before the window closed must reach the store.
void settleCredentialJobs(std::chrono::milliseconds limit);

}  // namespace qv
