#pragma once
// The host asks the firm's time-stamping authority itself, so the page never talks to it (and its
// content-security policy does not depend on it):
//
//   request_timestamp {fingerprint: 64 hex} -> {reply: base64 DER, nonce: hex, ...check_timestamp_reply's answer}
//       one POST of a TimeStampReq (SHA-256, a fresh nonce, the signer's certificate asked for)
//       to the authority set in "Impostazioni" (tsa_settings.h), with the account kept for it in
//       the Secret Service as HTTP Basic credentials, within kAuthorityDeadline and at most
//       kAuthorityReplyMaxBytes of answer; the reply is checked as check_timestamp_reply checks a
//       token, with the request's nonce and the policy the firm set; the nonce is answered for
//       save_evidence_beside, which checks the token so again as it writes it. A failure says why in
//       Italian; its code: no-authority, unreachable, timeout, too-large, credentials-missing,
//       credentials-refused, status, type, or one of the check's.
//
// Qt Network on the window's thread: the exchange is a wait, not work, and the keyring's answer
// already arrives there; a pool worker held for each request's deadline would stall the
// documents' fingerprints (the pool has a thread per processor, a run asks four tokens at once).
// The check of the reply is work, and runs on the pool.
#include <QNetworkAccessManager>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/credential_commands.h"
#include "core/tsa_settings.h"
#include "core/work_pool.h"

namespace qv {

constexpr std::chrono::milliseconds kAuthorityDeadline{10000};
// A token with its signer's certificate is one or two kilobytes; with a long chain, a few more.
constexpr std::size_t kAuthorityReplyMaxBytes = 64 * 1024;

// The DER TimeStampReq for a fingerprint's 32 bytes, and its nonce in hex.
struct TimestampQuery {
    std::string der;
    std::string nonceHex;
};
TimestampQuery timestampQueryFor(const std::string& fingerprint);

// One exchange with an authority.
struct AuthorityCall {
    std::string url;
    std::string query;
    std::optional<TsaAccount> account;
    std::chrono::milliseconds deadline = kAuthorityDeadline;
    std::size_t maxBytes = kAuthorityReplyMaxBytes;
};

// The reply's bytes as the authority sent them, or why there are none.
struct AuthorityAnswer {
    std::string reply;
    std::optional<CommandResult> failure;
};

// Posts the query; done is called once, on the window's thread.
void postToAuthority(QNetworkAccessManager& network, const AuthorityCall& call,
                     std::function<void(AuthorityAnswer)> done);

// request_timestamp: the account is read from the store, the reply checked on the pool.
void requestTimestamp(WorkPool& pool, QNetworkAccessManager& network, const TsaSettings& settings,
                      std::string_view command, const nlohmann::json& args, const Respond& respond);

}  // namespace qv
