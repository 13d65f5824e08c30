/*
 * Decides whether a time-stamp reply proves that a configured authority stamped a given SHA-256
 * fingerprint. Arguments are decoded first, then the reply is parsed either as a full response or
 * as a bare token, and its content, signer, date, certificate chain and signature are checked in
 * turn, the first failure ending the check. A second entry point reads only the fingerprint out of
 * a reply, with the same parsing but no decision on trust. Both leave OpenSSL's per-thread error
 * queue empty once a reply has been parsed.
 */
#include "timestamp_reply.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace qv {
namespace {

using nlohmann::json;

// Why a time-stamp is refused, in the order the checks run.
namespace texts {
constexpr const char* kNoAuthority = "Nessuna autorità di marcatura temporale configurata.";
// The path of the trusted file is appended.
constexpr const char* kTrustUnreadable = "Impossibile leggere i certificati dell'autorità di marcatura temporale: ";
constexpr const char* kUnreadable = "La risposta dell'autorità non è una marca temporale leggibile.";
constexpr const char* kRejected = "Marca temporale rifiutata dall'autorità.";
// Followed by the authority's own text, as it wrote it.
constexpr const char* kRejectionReason = " Motivo indicato: ";
constexpr const char* kNotSha256 = "La marca temporale non usa l'algoritmo SHA-256.";
constexpr const char* kOtherDocument = "La marca temporale non riguarda questo documento.";
constexpr const char* kOtherRequest = "La marca temporale non risponde a questa richiesta (nonce diverso).";
constexpr const char* kNoSigner = "La marca temporale non contiene il certificato dell'autorità che l'ha firmata.";
constexpr const char* kOutsideValidity =
    "La marca temporale è datata fuori dal periodo di validità del certificato dell'autorità.";
constexpr const char* kUntrusted = "Il certificato dell'autorità non è tra quelli di fiducia configurati.";
constexpr const char* kBadSignature = "La firma della marca temporale non è valida.";
}  // namespace texts

// The size of a SHA-256 digest: 64 hex digits in the argument decode to these 32 bytes.
constexpr std::size_t kFingerprintBytes = 32;
// PKIStatus values of RFC 3161. Only these two come with a token; 2, for instance, is a rejection.
constexpr long kStatusGranted = 0;
constexpr long kStatusGrantedWithMods = 1;

// Turns an OpenSSL release function into a deleter type. The function is part of the type, so the
// pointer stores nothing extra, and unique_ptr doesn't call it on null.
template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;
// OpenSSL's stack and text releases are macros: functions of their own to be named here.
void freeStack(STACK_OF(X509) * stack) { sk_X509_free(stack); }
void freeText(char* text) { OPENSSL_free(text); }
using Certificate = Owned<X509, X509_free>;
using Certificates = Owned<STACK_OF(X509), freeStack>;

// BIO_get_mem_data lends a pointer into the BIO's own buffer, so the text is copied out before the
// caller frees the BIO.
std::string textOf(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// RFC 2253 with the UTF-8 of the name kept as it is, not escaped byte by byte.
std::string nameText(const X509_NAME* name) {
    Owned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    return textOf(bio.get());
}

// The TSA name is optional in a token; without it the signer's subject stands in. A directory name
// goes through nameText so that it reads like the signer and issuer fields, while other kinds keep
// OpenSSL's form with its prefix, such as "DNS:".
std::string tsaNameText(const GENERAL_NAME* tsa, X509* signer) {
    if (!tsa) return nameText(X509_get_subject_name(signer));
    if (tsa->type == GEN_DIRNAME) return nameText(tsa->d.directoryName);
    Owned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    GENERAL_NAME_print(bio.get(), const_cast<GENERAL_NAME*>(tsa));
    return textOf(bio.get());
}

// BN_bn2hex writes whole bytes in capitals: 2748 comes out as "0ABC" and is returned as "0abc". An
// integer that can't be converted gives an empty text.
std::string integerHex(const ASN1_INTEGER* integer) {
    Owned<BIGNUM, BN_free> number(ASN1_INTEGER_to_BN(integer, nullptr));
    Owned<char, freeText> hex(number ? BN_bn2hex(number.get()) : nullptr);
    std::string text = hex ? hex.get() : "";
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// With no_name set the OID stays in dotted numbers even when OpenSSL knows a name for it.
std::string objectText(const ASN1_OBJECT* object) {
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, object, /*no_name=*/1);
    return text;
}

// GeneralizedTime "YYYYMMDDhhmmss[.f...]Z" in ms since the epoch; the fraction is cut to ms.
std::optional<long long> millisecondsOf(const ASN1_GENERALIZEDTIME* time) {
    std::tm parts{};
    // The broken-down time is in UTC, hence timegm and not mktime, which would apply the local
    // zone. It carries whole seconds only, so the fraction is read from the text below.
    if (ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
    long long milliseconds = static_cast<long long>(::timegm(&parts)) * 1000;
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)), ASN1_STRING_length(time));
    const auto dot = text.find('.');
    if (dot == std::string::npos) return milliseconds;
    std::string fraction = text.substr(dot + 1, 3);
    fraction.erase(
        std::find_if_not(fraction.begin(), fraction.end(), [](unsigned char c) { return std::isdigit(c) != 0; }),
        fraction.end());
    // Pads on the right, since these are decimal places: ".5Z" is cut to "5Z", loses the "Z" and
    // becomes "500", adding 500 ms; ".1239Z" is cut to "123". The padding also gives stoi digits
    // to read when none were left.
    fraction.resize(3, '0');
    return milliseconds + std::stoi(fraction);
}

// Every certificate of a PEM file; none when it cannot be read.
std::vector<Certificate> certificatesIn(const std::string& file) {
    std::vector<Certificate> certificates;
    Owned<BIO, BIO_free> bio(BIO_new_file(file.c_str(), "r"));
    // A file that can't be opened leaves the BIO null and the loop doesn't run. Otherwise reading
    // goes on until no further certificate comes out, which is how the end of the file shows.
    while (bio) {
        Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        certificates.push_back(std::move(certificate));
    }
    return certificates;
}

// The reply's parts: the response (absent for a bare token) and the token inside it.
struct Reply {
    Owned<TS_RESP, TS_RESP_free> response;
    Owned<PKCS7, PKCS7_free> bareToken;
    // Borrowed from whichever of the two owners above is set, so it is valid only while this Reply
    // lives. Moving the Reply keeps it good, because the owned objects stay where they are. Null
    // when a response carries no token, as a refusal does.
    PKCS7* token = nullptr;
};

// The whole of the bytes as a TimeStampResp, or else as a TimeStampToken; absent for anything else.
std::optional<Reply> replyOf(const std::string& der) {
    const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
    const auto* end = begin + der.size();
    const auto* at = begin;
    Reply reply;
    // d2i moves `at` past what it read, so `at == end` proves that nothing trails the structure.
    reply.response.reset(d2i_TS_RESP(nullptr, &at, static_cast<long>(der.size())));
    if (reply.response && at == end) {
        reply.token = TS_RESP_get_token(reply.response.get());
        return reply;
    }
    reply.response.reset();
    // The first attempt may have moved the cursor, as when a response is followed by extra bytes;
    // the second reading has to start from the first byte again.
    at = begin;
    reply.bareToken.reset(d2i_PKCS7(nullptr, &at, static_cast<long>(der.size())));
    if (!reply.bareToken || at != end) return std::nullopt;
    reply.token = reply.bareToken.get();
    return reply;
}

// The authority's refusal with the reason it gave, if any; absent when the status grants.
std::optional<std::string> refusalOf(TS_RESP* response) {
    const TS_STATUS_INFO* status = TS_RESP_get_status_info(response);
    const long code = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
    if (code == kStatusGranted || code == kStatusGrantedWithMods) return std::nullopt;
    std::string text = texts::kRejected;
    const auto* reasons = TS_STATUS_INFO_get0_text(status);
    // The reason list is optional. The first entry follows the introducing words and later ones a
    // space, so reasons "a" and "b" end the text with "Motivo indicato: a b".
    for (int i = 0; reasons && i < sk_ASN1_UTF8STRING_num(reasons); ++i) {
        const ASN1_UTF8STRING* reason = sk_ASN1_UTF8STRING_value(reasons, i);
        text += (i == 0 ? texts::kRejectionReason : " ");
        // Appended by length, since an ASN.1 string may hold NUL bytes.
        text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(reason)), ASN1_STRING_length(reason));
    }
    return text;
}

bool imprintIsSha256(TS_TST_INFO* info) {
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info)));
    return OBJ_obj2nid(algorithm) == NID_sha256;
}

// `fingerprint` holds raw bytes, not hex. Comparing whole strings makes a different length a
// mismatch too.
bool imprintIs(TS_TST_INFO* info, const std::string& fingerprint) {
    const ASN1_OCTET_STRING* imprint = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(imprint)), ASN1_STRING_length(imprint)) ==
           fingerprint;
}

// Compares numbers, not digits: a request's "00ff" matches a token's integer 255, whose encoding
// needn't keep the page's leading zeros or letter case. A token without a nonce doesn't match,
// because the caller asks only when the request carried one.
bool nonceIs(const TS_TST_INFO* info, const std::string& nonceHex) {
    const ASN1_INTEGER* nonce = TS_TST_INFO_get_nonce(info);
    if (!nonce) return false;
    Owned<BIGNUM, BN_free> inToken(ASN1_INTEGER_to_BN(nonce, nullptr));
    BIGNUM* asked = nullptr;
    // Given a null target, BN_hex2bn allocates the number, which `owned` then releases.
    BN_hex2bn(&asked, nonceHex.c_str());
    Owned<BIGNUM, BN_free> owned(asked);
    return inToken && owned && BN_cmp(inToken.get(), owned.get()) == 0;
}

// The certificate that signed the token, looked for among the token's own and the trusted ones.
X509* signerOf(PKCS7* token, STACK_OF(X509) * trusted) {
    // With flags 0 the search also covers the certificates inside the token. Exactly one signer is
    // accepted; none found, or several, gives null. The stack is freed on return but not its
    // certificates, so the result belongs to the token or to the trusted list and must not outlive
    // them.
    Certificates signers(PKCS7_get0_signers(token, trusted, 0));
    return signers && sk_X509_num(signers.get()) == 1 ? sk_X509_value(signers.get(), 0) : nullptr;
}

bool datedWithinValidity(X509* signer, const ASN1_GENERALIZEDTIME* time) {
    // Both ends of the period count as inside it.
    return ASN1_TIME_compare(X509_get0_notBefore(signer), time) <= 0 &&
           ASN1_TIME_compare(time, X509_get0_notAfter(signer)) <= 0;
}

// The trusted certificates as anchors, each on its own, judged at the token's time.
Owned<X509_STORE, X509_STORE_free> storeAt(const std::vector<Certificate>& trusted, std::time_t time) {
    Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    // The store takes its own reference to each certificate, so it doesn't depend on the vector
    // afterwards.
    for (const auto& certificate : trusted) X509_STORE_add_cert(store.get(), certificate.get());
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store.get());
    // Without this flag OpenSSL accepts a chain only if it ends in a self-signed certificate, and
    // an issuing CA configured alone would fail.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // Without a set time the chain would be judged at the current moment, and old tokens would
    // fail once their certificate expired.
    X509_VERIFY_PARAM_set_time(param, time);
    return store;
}

// The token must be signed data, or `d.sign` isn't there to read; checkToken makes sure by
// extracting the token's info first. The certificates in the token serve only as links for
// building the chain, while trust comes from the store. The purpose makes OpenSSL require a signer
// certificate meant for time-stamping.
bool chainsToTrusted(X509_STORE* store, X509* signer, PKCS7* token) {
    Owned<X509_STORE_CTX, X509_STORE_CTX_free> context(X509_STORE_CTX_new());
    if (!X509_STORE_CTX_init(context.get(), store, signer, token->d.sign->cert)) return false;
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN);
    return X509_verify_cert(context.get()) == 1;
}

// Checks the token of a reply that parsed; the reply's own status was checked before.
CommandResult checkToken(PKCS7* token, const std::string& fingerprint, const std::optional<std::string>& nonceHex,
                         const std::vector<Certificate>& trusted) {
    // The cheap checks on content come first, so a token for another document is reported as such
    // even if its signer is also unknown. This object owns what is read from it below, including
    // `time`.
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(PKCS7_to_TS_TST_INFO(token));
    if (!info) return failure("unreadable", texts::kUnreadable);
    if (!imprintIsSha256(info.get())) return failure("not-sha256", texts::kNotSha256);
    if (!imprintIs(info.get(), fingerprint)) return failure("other-document", texts::kOtherDocument);
    if (nonceHex && !nonceIs(info.get(), *nonceHex)) return failure("other-request", texts::kOtherRequest);

    Certificates trustedStack(sk_X509_new_null());
    // Pushing doesn't take ownership: the certificates stay with the `trusted` vector, and
    // freeStack releases the list alone.
    for (const auto& certificate : trusted) sk_X509_push(trustedStack.get(), certificate.get());
    X509* signer = signerOf(token, trustedStack.get());
    if (!signer) return failure("no-signer", texts::kNoSigner);
    const ASN1_GENERALIZEDTIME* time = TS_TST_INFO_get_time(info.get());
    const auto milliseconds = millisecondsOf(time);
    if (!milliseconds) return failure("unreadable", texts::kUnreadable);
    if (!datedWithinValidity(signer, time)) return failure("outside-validity", texts::kOutsideValidity);
    // The chain is judged to the second, so the division drops the milliseconds: 12345 becomes 12.
    const auto store = storeAt(trusted, static_cast<std::time_t>(*milliseconds / 1000));
    if (!chainsToTrusted(store.get(), signer, token)) return failure("untrusted", texts::kUntrusted);
    // The chain was judged above: what fails here is the signature, or the certificate it names.
    if (TS_RESP_verify_signature(token, trustedStack.get(), store.get(), nullptr) != 1)
        return failure("bad-signature", texts::kBadSignature);

    return {true,
            {{"time", *milliseconds},
             {"tsa", tsaNameText(TS_TST_INFO_get_tsa(info.get()), signer)},
             {"serial", integerHex(TS_TST_INFO_get_serial(info.get()))},
             {"policy", objectText(TS_TST_INFO_get_policy_id(info.get()))},
             {"hashAlgorithm", "SHA-256"},
             {"signer", nameText(X509_get_subject_name(signer))},
             {"issuer", nameText(X509_get_issuer_name(signer))}}};
}

CommandResult checkReply(const std::string& der, const std::string& fingerprint,
                         const std::optional<std::string>& nonceHex, const std::string& trustedFile) {
    // The configuration is checked before the reply, so a missing or unreadable trust file is
    // reported whatever the authority sent.
    if (trustedFile.empty()) return failure("no-authority", texts::kNoAuthority);
    const auto trusted = certificatesIn(trustedFile);
    if (trusted.empty()) return failure("trust-unreadable", texts::kTrustUnreadable + trustedFile);
    const auto reply = replyOf(der);
    if (!reply) return failure("unreadable", texts::kUnreadable);
    // A bare token has no status to read and goes straight to the token checks.
    if (reply->response) {
        if (auto refusal = refusalOf(reply->response.get())) return failure("rejected", *refusal);
    }
    if (!reply->token) return failure("unreadable", texts::kUnreadable);
    // `reply` and `trusted` must both live through this call, which works on pointers into them.
    return checkToken(reply->token, fingerprint, nonceHex, trusted);
}

}  // namespace

std::optional<std::string> timestampImprint(const std::string& der) {
    const auto reply = replyOf(der);
    std::optional<std::string> imprint;
    if (reply && reply->token && !(reply->response && refusalOf(reply->response.get()))) {
        Owned<TS_TST_INFO, TS_TST_INFO_free> info(PKCS7_to_TS_TST_INFO(reply->token));
        if (info && imprintIsSha256(info.get())) {
            const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info.get()));
            imprint = std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(message)),
                                  static_cast<std::size_t>(ASN1_STRING_length(message)));
        }
    }
    // Needed even on success: a bare token is first tried as a response, and that failed attempt
    // leaves entries in the error queue.
    ERR_clear_error();
    return imprint;
}

CommandResult checkTimestampReply(std::string_view command, const json& args, const std::string& trustedFile) {
    const auto replyText = stringArgument(args, "reply");
    const auto reply = replyText ? bytesFromBase64(*replyText) : std::nullopt;
    if (!reply) return invalidArguments(command, "reply");
    const auto fingerprintHex = stringArgument(args, "fingerprint");
    const auto fingerprint = fingerprintHex ? bytesFromHex(*fingerprintHex) : std::nullopt;
    // Checked here so that a fingerprint of the wrong size counts as a bad argument and not as a
    // token for another document.
    if (!fingerprint || fingerprint->size() != kFingerprintBytes) return invalidArguments(command, "fingerprint");
    std::optional<std::string> nonce;
    // No nonce means no comparison, but one that is present and empty or not hex is refused, so a
    // malformed value can't quietly switch the check off. It stays in hex, as nonceIs reads it
    // that way.
    if (args.contains("nonce")) {
        nonce = stringArgument(args, "nonce");
        if (!nonce || nonce->empty() || !bytesFromHex(*nonce)) return invalidArguments(command, "nonce");
    }
    CommandResult result = checkReply(*reply, *fingerprint, nonce, trustedFile);
    // The page prints the file in the commands with which anyone checks the token again.
    if (result.ok) result.value["caFile"] = trustedFile;
    // The worker's thread goes on to other work: nothing of this check stays in its error queue.
    ERR_clear_error();
    return result;
}

}  // namespace qv
