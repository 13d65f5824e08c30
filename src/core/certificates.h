#pragma once
// X.509 certificates as the time-stamp checks and the authority's settings use them: read from a
// file's bytes (PEM, any number, or one DER), described for the page, written back as PEM.
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {

template <auto Free>
struct OpenSslFreer {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};
template <typename T, auto Free>
using OpenSslOwned = std::unique_ptr<T, OpenSslFreer<Free>>;

using Certificate = OpenSslOwned<X509, X509_free>;

// Every certificate of PEM text, or the one certificate of DER bytes; none for anything else.
std::vector<Certificate> certificatesIn(std::string_view bytes);
// Every certificate of the file; none when it cannot be read or holds none.
std::vector<Certificate> certificatesInFile(const std::string& path);

// The certificates as PEM text, one after the other.
std::string pemOf(const std::vector<Certificate>& certificates);
// The DER bytes of a certificate.
std::string derOf(X509* certificate);

// The SHA-256 of the certificate's DER, 64 lowercase hex digits: the name anyone recomputes with
// `openssl x509 -noout -fingerprint -sha256`.
std::string sha256Fingerprint(X509* certificate);
// RFC 2253, the UTF-8 of the name kept as it is.
std::string nameText(const X509_NAME* name);

// {subject, fingerprint, notAfter (ms since the epoch), expired} of the certificate at `now`.
nlohmann::json describeCertificate(X509* certificate, std::chrono::system_clock::time_point now);

}  // namespace qv
