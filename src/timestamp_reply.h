#pragma once
// The check of an RFC 3161 time-stamp that a firm's time-stamping authority (TSA) gave for a
// document's fingerprint, before the page keeps it beside the document's proof.
//
//   check_timestamp_reply {reply: base64 DER, fingerprint: 64 hex, nonce?: hex}
//       -> {time, tsa, serial, policy, hashAlgorithm, signer, issuer, caFile}
//       reply: a TimeStampResp as the TSA answered it, or a bare TimeStampToken (".tst");
//       nonce: the one the page's request carried, when it carried one.
//       time: the token's time in ms since the epoch; tsa: the token's TSA name, or the signer's
//       subject; serial: hex; policy: dotted OID; signer, issuer: the signer certificate's
//       subject and issuer (RFC 2253); caFile: the trusted file below, for
//       `openssl ts -verify -CAfile`. A failure names, in Italian, the first check that failed;
//       its code: no-authority, trust-unreadable, unreadable, rejected, not-sha256, other-document,
//       other-request, no-signer, outside-validity, untrusted or bad-signature.
//
// Trusted are the certificates of one PEM file (the build's QV_TSA_CA_FILE), each as an anchor of
// its own, so a firm may configure its TSA's issuing CA without the root above it. The signer's
// chain is judged at the token's time: a token stays good after its TSA's certificate expires,
// while a token dated outside that certificate's validity never is.
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"

namespace qv {

// Runs the whole command (arguments included) against the certificates of trustedFile; an empty
// trustedFile means no TSA is configured. Any thread.
CommandResult checkTimestampReply(std::string_view command, const nlohmann::json& args, const std::string& trustedFile);

// The fingerprint a granted TimeStampResp, or a bare token, was given for: the 32 bytes of its
// SHA-256 message imprint. Absent for anything else (a refusal, another hash, trailing bytes). No
// trust is decided: this only tells which document a token beside one is about. Any thread.
std::optional<std::string> timestampImprint(const std::string& der);

}  // namespace qv
