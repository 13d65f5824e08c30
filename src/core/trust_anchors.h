#pragma once
// The firm's trust anchors for RFC 3161 time-stamps (set in "Impostazioni", or the build's default
// QV_TSA_CA_FILE), named for the verification report that a firm hands over, where
// a path on this machine would mean nothing.
//
//   tsa_trust_anchors {} -> {anchors: [{subject, sha256}]}
//       one entry per certificate of the trusted file, in its order. subject: RFC 2253, as
//       check_timestamp_reply writes the signer's; sha256: the SHA-256 of the certificate (DER),
//       64 lowercase hex digits, the fingerprint `openssl x509 -fingerprint -sha256` prints.
//       A failure's code: no-authority (no file configured) or trust-unreadable (no certificate).
#include <string>

#include "core/commands.h"

namespace qv {

// The anchors of trustedFile; an empty trustedFile means no TSA is configured. Any thread.
CommandResult trustAnchorsOf(const std::string& trustedFile);

}  // namespace qv
