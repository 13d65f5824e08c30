/*
 * Lists the certificates of a PEM file, each as a subject text and a SHA-256 digest in hex.
 * trustAnchorsOf takes them in file order until a read fails, and those read before that point are
 * still reported. An empty path and a file that yields no certificate, or cannot be opened, fail
 * with different codes.
 */
#include "trust_anchors.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QByteArray>

#include <memory>

namespace qv {
namespace {

namespace texts {
constexpr const char* kNoAuthority = "Nessuna autorità di marcatura temporale è configurata in questo programma.";
constexpr const char* kUnreadable = "I certificati dell'autorità di marcatura temporale non si possono leggere.";
}  // namespace texts

// The freeing function is part of the type, so the deleter holds no state, and unique_ptr skips
// the call for a null pointer.
template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;

std::string subjectText(const X509* certificate) {
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    // With ESC_MSB cleared, letters beyond ASCII stay UTF-8; plain RFC 2253 output would write é
    // as \C3\A9.
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    // The text belongs to the BIO, so it must be copied before bio is released on return.
    return {text, static_cast<size_t>(length)};
}

std::string fingerprintHex(const X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex().toStdString();
}

}  // namespace

CommandResult trustAnchorsOf(const std::string& trustedFile) {
    if (trustedFile.empty()) return failure("no-authority", texts::kNoAuthority);
    auto anchors = nlohmann::json::array();
    Owned<BIO, BIO_free_all> bio(BIO_new_file(trustedFile.c_str(), "r"));
    while (bio) {
        Owned<X509, X509_free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        anchors.push_back({{"subject", subjectText(certificate.get())}, {"sha256", fingerprintHex(certificate.get())}});
    }
    // The read ends at the file's end or at what is no certificate; neither concerns a later call.
    ERR_clear_error();
    if (anchors.empty()) return failure("trust-unreadable", texts::kUnreadable);
    return {true, {{"anchors", anchors}}};
}

}  // namespace qv
