#pragma once
// The check of an RFC 3161 time-stamp: one a firm's time-stamping authority (TSA) gave for a
// document's fingerprint, before the page keeps it beside the document's proof, or one the user
// gives with a document to verify.
//
//   check_timestamp_reply {reply: base64 DER, fingerprint: 64 hex, nonce?: hex, certificates?: [base64 DER]}
//       -> {time, tsa, serial, policy, hashAlgorithm, signer, issuer, anchor: {subject, fingerprint, origin}, caFile}
//       reply: a TimeStampResp as the TSA answered it, or a bare TimeStampToken (".tst");
//       nonce: the one the request carried, when it carried one; certificates: further
//       certificates the user gave (the authority's own, for a token that does not carry it),
//       never trusted for themselves.
//       time: the token's time in ms since the epoch; tsa: the token's TSA name, or the signer's
//       subject; serial: hex; policy: dotted OID; signer, issuer: the signer certificate's
//       subject and issuer (RFC 2253); anchor: the trusted certificate the signer's chain reached,
//       origin "firm" (the firm's own anchors, set in "Impostazioni") or "system" (the system's
//       store); caFile: the file that holds it, for `openssl ts -verify -CAfile`. A failure names,
//       in Italian, the first check that failed; its code: unreadable, rejected, not-sha256,
//       other-document, other-request, other-policy, no-signer, future, outside-validity, untrusted
//       or bad-signature.
//
// Trusted are the firm's anchors, each on its own (a firm may name its TSA's issuing CA without
// the root above it), and the system's store of public roots. The signer's chain is judged at the
// token's time, with the signer certificate used for time-stamping as OpenSSL's `ts -verify`
// demands: a token stays good after its TSA's certificate expires, while a token dated outside
// that certificate's validity, or later than now, never is.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"

namespace qv {

// Debian's bundle of the public roots it trusts (ca-certificates).
constexpr const char* kSystemTrustFile = "/etc/ssl/certs/ca-certificates.crt";

// Where the trusted certificates are: PEM files, read at each check (a missing one holds none).
struct TrustAnchors {
    std::string firmFile;
    std::string systemFile = kSystemTrustFile;
};

// A token dated later than this past the machine's clock is refused: the clocks of two honest
// machines differ by less.
constexpr std::chrono::seconds kClockSkew{60};

// What a token must meet besides being for the fingerprint and trusted.
struct TokenDemands {
    std::optional<std::string> nonceHex;    // the request's, when it carried one
    std::optional<std::string> policy;      // the dotted OID the firm's authority must use
    std::vector<std::string> certificates;  // DER of further, untrusted certificates
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// Checks the reply (or bare token) for the fingerprint's 32 bytes; the success value as the
// command answers it. Any thread.
CommandResult checkTimestampBytes(const std::string& der, const std::string& fingerprint, const TokenDemands& demands,
                                  const TrustAnchors& anchors);

// Runs the whole command (arguments included): no policy is asked of a token given to verify.
// Any thread.
CommandResult checkTimestampReply(std::string_view command, const nlohmann::json& args, const TrustAnchors& anchors);

// The fingerprint a granted TimeStampResp, or a bare token, was given for: the 32 bytes of its
// SHA-256 message imprint. Absent for anything else (a refusal, another hash, trailing bytes). No
// trust is decided: this only tells which document a token beside one is about. Any thread.
std::optional<std::string> timestampImprint(const std::string& der);

}  // namespace qv
