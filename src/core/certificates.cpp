/*
 * Reads X.509 certificates from PEM or DER bytes and turns them into PEM, DER, a fingerprint or a
 * JSON description. Reading a file ends in certificatesIn(), which tries PEM first and DER only if
 * that yields nothing. Certificates read are held by owning pointers; the functions taking a raw
 * X509* only borrow it.
 */
#include "core/certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <ctime>
#include <fstream>
#include <iterator>

namespace qv {
namespace {

// A certificate file is a few kilobytes; a trust bundle some hundred. Anything far larger is
// not one, and is not read whole into memory.
constexpr std::size_t kCertificateFileMaxBytes = std::size_t{4} << 20;

// Copies the text, because the data pointer refers to memory the BIO owns and frees.
std::string textOf(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// The fields are UTC, hence timegm() and not mktime(), which would apply the local time zone. A
// time that cannot be converted gives 0.
long long millisecondsOf(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    return static_cast<long long>(::timegm(&parts)) * 1000;
}

}  // namespace

std::vector<Certificate> certificatesIn(std::string_view bytes) {
    std::vector<Certificate> certificates;
    OpenSslOwned<BIO, BIO_free> pem(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    // Each call continues where the previous block ended; the first one that yields no certificate
    // ends the loop, and those already read are kept.
    while (pem) {
        Certificate certificate(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        certificates.push_back(std::move(certificate));
    }
    if (certificates.empty()) {
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* end = at + bytes.size();
        Certificate der(d2i_X509(nullptr, &at, static_cast<long>(bytes.size())));
        // d2i_X509 moves `at` past what it parsed, so this comparison refuses a certificate
        // followed by further bytes.
        if (der && at == end) certificates.push_back(std::move(der));
    }
    // The end of the PEM text, or bytes that are no DER, leave errors the thread's next OpenSSL
    // user (Qt's TLS on the window's thread) must not find.
    ERR_clear_error();
    return certificates;
}

std::vector<Certificate> certificatesInFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    // One byte more than the limit, so that an oversized file can be told from one of exactly 4
    // MiB. A file that cannot be opened leaves gcount() at 0 and ends as an empty list.
    bytes.resize(kCertificateFileMaxBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kCertificateFileMaxBytes) return {};
    return certificatesIn(bytes);
}

std::string pemOf(const std::vector<Certificate>& certificates) {
    OpenSslOwned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    for (const auto& certificate : certificates) PEM_write_bio_X509(bio.get(), certificate.get());
    return textOf(bio.get());
}

std::string derOf(X509* certificate) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to be released with
    // OPENSSL_free after the copy.
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) return {};
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

std::string sha256Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0f];
    }
    return hex;
}

std::string nameText(const X509_NAME* name) {
    OpenSslOwned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    // With the ESC_MSB flag cleared, bytes above 127 are not written as backslash escapes.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return textOf(bio.get());
}

nlohmann::json describeCertificate(X509* certificate, std::chrono::system_clock::time_point now) {
    std::time_t at = std::chrono::system_clock::to_time_t(now);
    return {{"subject", nameText(X509_get_subject_name(certificate))},
            {"fingerprint", sha256Fingerprint(certificate)},
            {"notAfter", millisecondsOf(X509_get0_notAfter(certificate))},
            {"expired", X509_cmp_time(X509_get0_notAfter(certificate), &at) < 0}};
}

}  // namespace qv
