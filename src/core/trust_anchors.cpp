/*
 * Turns the certificates of the trust file into a JSON list of subject and SHA-256 pairs, keeping
 * the order in which certificatesInFile gives them.
 */
#include "core/trust_anchors.h"

#include <openssl/x509.h>

#include "core/certificates.h"

namespace qv {
namespace {

namespace texts {
constexpr const char* kNoAuthority = "Nessuna autorità di marcatura temporale è configurata in questo programma.";
constexpr const char* kUnreadable = "I certificati dell'autorità di marcatura temporale non si possono leggere.";
}  // namespace texts

}  // namespace

CommandResult trustAnchorsOf(const std::string& trustedFile) {
    if (trustedFile.empty()) return failure("no-authority", texts::kNoAuthority);
    auto anchors = nlohmann::json::array();
    for (const auto& certificate : certificatesInFile(trustedFile))
        anchors.push_back({{"subject", nameText(X509_get_subject_name(certificate.get()))},
                           {"sha256", sha256Fingerprint(certificate.get())}});
    // An empty list is a failure, so an ok answer has at least one anchor to name.
    if (anchors.empty()) return failure("trust-unreadable", texts::kUnreadable);
    return {true, {{"anchors", anchors}}};
}

}  // namespace qv
