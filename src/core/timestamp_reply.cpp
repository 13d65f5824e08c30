/*
 * Decides whether a time-stamp covers a given SHA-256 fingerprint and comes from an authority that
 * chains to an anchor. The DER is read as a full response or a bare token, the response's status
 * is looked at, and then the token's content, signer, date, chain and signature are checked in
 * that order. The first check that fails gives the answer, a code with an Italian text. Many
 * OpenSSL pointers passed around here are borrowed, so the Reply and the Trust must outlive the
 * checks that use them.
 */
#include "core/timestamp_reply.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/certificates.h"

namespace qv {
namespace {

using nlohmann::json;

// Why a time-stamp is refused, in the order the checks run.
namespace texts {
// Shared by several cases: bytes that do not parse, a granted response without a token, a token
// without time-stamp content, and a time that cannot be converted.
constexpr const char* kUnreadable = "La risposta dell'autorità non è una marca temporale leggibile.";
constexpr const char* kRejected = "Marca temporale rifiutata dall'autorità.";
// Followed by the authority's own text, as it wrote it.
constexpr const char* kRejectionReason = " Motivo indicato: ";
constexpr const char* kNotSha256 = "La marca temporale non usa l'algoritmo SHA-256.";
constexpr const char* kOtherDocument = "La marca temporale non riguarda questo documento.";
constexpr const char* kOtherRequest = "La marca temporale non risponde a questa richiesta (nonce diverso).";
std::string otherPolicy(const std::string& asked, const std::string& given) {
    return "La marca temporale non porta la politica richiesta all'autorità dello studio (" + asked +
           "), ma la politica " + given + ".";
}
constexpr const char* kNoSigner = "La marca temporale non contiene il certificato dell'autorità che l'ha firmata.";
constexpr const char* kFuture =
    "La marca temporale è datata nel futuro, oltre un minuto dopo l'ora di questo computer.";
constexpr const char* kOutsideValidity =
    "La marca temporale è datata fuori dal periodo di validità del certificato dell'autorità.";
constexpr const char* kUntrusted =
    "Il certificato dell'autorità non risale a nessun certificato di fiducia, né dello studio né del sistema.";
constexpr const char* kBadSignature = "La firma della marca temporale non è valida.";
}  // namespace texts

constexpr std::size_t kFingerprintBytes = 32;
// The two status values that grant a time-stamp; any other number is taken as a refusal.
constexpr long kStatusGranted = 0;
constexpr long kStatusGrantedWithMods = 1;

// OpenSSL's stack and text releases are macros: functions of their own to be named here.
void freeStack(STACK_OF(X509) * stack) { sk_X509_free(stack); }
void freeText(char* text) { OPENSSL_free(text); }
using Certificates = OpenSslOwned<STACK_OF(X509), freeStack>;

// The authority's name is optional in a token, so the signer's subject stands in when it is
// absent. A directory name goes through nameText like the other names in the result; other kinds
// are printed by OpenSSL into a memory BIO.
std::string tsaNameText(const GENERAL_NAME* tsa, X509* signer) {
    if (!tsa) return nameText(X509_get_subject_name(signer));
    if (tsa->type == GEN_DIRNAME) return nameText(tsa->d.directoryName);
    OpenSslOwned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    GENERAL_NAME_print(bio.get(), const_cast<GENERAL_NAME*>(tsa));
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The BIO owns the bytes behind `data`, so they are copied out before it is freed.
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Goes through a BIGNUM because a serial may be wider than any built-in integer. BN_bn2hex writes
// capitals, which are lowered here: 0x1A2B gives "1a2b". A failed conversion gives an empty text.
std::string integerHex(const ASN1_INTEGER* integer) {
    OpenSslOwned<BIGNUM, BN_free> number(ASN1_INTEGER_to_BN(integer, nullptr));
    OpenSslOwned<char, freeText> hex(number ? BN_bn2hex(number.get()) : nullptr);
    std::string text = hex ? hex.get() : "";
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string objectText(const ASN1_OBJECT* object) {
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, object, /*no_name=*/1);
    return text;
}

// GeneralizedTime "YYYYMMDDhhmmss[.f...]Z" in ms since the epoch; the fraction is cut to ms.
std::optional<long long> millisecondsOf(const ASN1_GENERALIZEDTIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
    // timegm reads the parts as UTC, whatever the computer's own time zone is.
    long long milliseconds = static_cast<long long>(::timegm(&parts)) * 1000;
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)), ASN1_STRING_length(time));
    const auto dot = text.find('.');
    if (dot == std::string::npos) return milliseconds;
    // The tm has no room for a fraction, so it is taken from the text. For "20240102030405.25Z"
    // the three characters are "25Z", the erase leaves "25", the padding makes "250", and 250 ms
    // are added. For ".1239Z" they are "123", and the fourth digit is dropped.
    std::string fraction = text.substr(dot + 1, 3);
    fraction.erase(
        std::find_if_not(fraction.begin(), fraction.end(), [](unsigned char c) { return std::isdigit(c) != 0; }),
        fraction.end());
    fraction.resize(3, '0');
    return milliseconds + std::stoi(fraction);
}

long long millisecondsOf(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// The reply's parts: the response (absent for a bare token) and the token inside it.
struct Reply {
    // One of the two owners is set, and `token` points into it: never free `token` by itself, nor
    // keep it longer than the Reply.
    OpenSslOwned<TS_RESP, TS_RESP_free> response;
    OpenSslOwned<PKCS7, PKCS7_free> bareToken;
    PKCS7* token = nullptr;
};

// The whole of the bytes as a TimeStampResp, or else as a TimeStampToken; absent for anything else.
std::optional<Reply> replyOf(const std::string& der) {
    const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
    const auto* end = begin + der.size();
    // The d2i functions move `at` past what they read. Comparing it with `end` afterwards refuses
    // a valid structure followed by extra bytes.
    const auto* at = begin;
    Reply reply;
    reply.response.reset(d2i_TS_RESP(nullptr, &at, static_cast<long>(der.size())));
    if (reply.response && at == end) {
        // May be null, as in a refusal that carries no token; callers test it after the status.
        reply.token = TS_RESP_get_token(reply.response.get());
        return reply;
    }
    reply.response.reset();
    // The first attempt may have moved the pointer, so the second starts again from the first
    // byte.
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
    // The reason is a list of texts and may be absent. The first is put after kRejectionReason and
    // the rest are joined with spaces: "a" and "b" end as "Motivo indicato: a b".
    for (int i = 0; reasons && i < sk_ASN1_UTF8STRING_num(reasons); ++i) {
        const ASN1_UTF8STRING* reason = sk_ASN1_UTF8STRING_value(reasons, i);
        text += (i == 0 ? texts::kRejectionReason : " ");
        text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(reason)), ASN1_STRING_length(reason));
    }
    return text;
}

// Looks at the algorithm named in the token, not at the digest's length, since other algorithms
// also make 32 bytes.
bool imprintIsSha256(TS_TST_INFO* info) {
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info)));
    return OBJ_obj2nid(algorithm) == NID_sha256;
}

// `fingerprint` is the raw digest, not its hex; a digest of another length compares unequal.
bool imprintIs(TS_TST_INFO* info, const std::string& fingerprint) {
    const ASN1_OCTET_STRING* imprint = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(imprint)), ASN1_STRING_length(imprint)) ==
           fingerprint;
}

bool nonceIs(const TS_TST_INFO* info, const std::string& nonceHex) {
    const ASN1_INTEGER* nonce = TS_TST_INFO_get_nonce(info);
    // A nonce was asked for, so a token without one does not answer this request.
    if (!nonce) return false;
    OpenSslOwned<BIGNUM, BN_free> inToken(ASN1_INTEGER_to_BN(nonce, nullptr));
    BIGNUM* asked = nullptr;
    // BN_hex2bn allocates the number because `asked` is null; `owned` then frees it. Comparing
    // numbers instead of texts makes leading zeros and letter case irrelevant: "00FF" matches a
    // token's 255.
    BN_hex2bn(&asked, nonceHex.c_str());
    OpenSslOwned<BIGNUM, BN_free> owned(asked);
    return inToken && owned && BN_cmp(inToken.get(), owned.get()) == 0;
}

// The certificates the check starts from: the firm's anchors, the system's, and those given
// with the token, which are never trusted for themselves.
struct Trust {
    std::vector<Certificate> firm;
    std::vector<Certificate> given;
    std::set<std::string> firmFingerprints;
    // This stack holds plain pointers and no references: the certificates belong to `firm` and
    // `given`, which must live as long as it does.
    Certificates untrusted{sk_X509_new_null()};  // the given ones and the firm's: where a signer is looked for
};

// Gathers the certificates once for the whole check. The given ones go only into the untrusted
// stack, so they can help to find a signer or build a chain but never end one as an anchor.
Trust trustOf(const TrustAnchors& anchors, const std::vector<std::string>& given) {
    Trust trust;
    trust.firm = certificatesInFile(anchors.firmFile);
    for (const auto& der : given)
        for (auto& certificate : certificatesIn(der)) trust.given.push_back(std::move(certificate));
    for (const auto& certificate : trust.firm) {
        // Kept so that anchorOf can later tell a firm anchor from a system one.
        trust.firmFingerprints.insert(sha256Fingerprint(certificate.get()));
        sk_X509_push(trust.untrusted.get(), certificate.get());
    }
    for (const auto& certificate : trust.given) sk_X509_push(trust.untrusted.get(), certificate.get());
    return trust;
}

// The certificate that signed the token, looked for among the token's own and the ones known.
X509* signerOf(PKCS7* token, STACK_OF(X509) * known) {
    // With flags 0 the signer is looked for in the token's own certificates as well as in `known`.
    // This only finds the certificate; the signature is checked later. Freeing the stack leaves
    // the certificate with its owner, so the result is borrowed from the token or the Trust.
    Certificates signers(PKCS7_get0_signers(token, known, 0));
    // Exactly one signer is accepted; none or several count as no signer.
    return signers && sk_X509_num(signers.get()) == 1 ? sk_X509_value(signers.get(), 0) : nullptr;
}

// Both ends of the period count as inside.
bool datedWithinValidity(X509* signer, const ASN1_GENERALIZEDTIME* time) {
    return ASN1_TIME_compare(X509_get0_notBefore(signer), time) <= 0 &&
           ASN1_TIME_compare(time, X509_get0_notAfter(signer)) <= 0;
}

// The anchors, the firm's each on its own, the system's as its file holds them, judged at the
// token's time.
OpenSslOwned<X509_STORE, X509_STORE_free> storeAt(const Trust& trust, const TrustAnchors& anchors, std::time_t time) {
    OpenSslOwned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    // The store takes its own reference to each certificate, so the Trust keeps its own.
    for (const auto& certificate : trust.firm) X509_STORE_add_cert(store.get(), certificate.get());
    X509_STORE_load_file(store.get(), anchors.systemFile.c_str());
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store.get());
    // Lets a chain end at a firm certificate that is not self-signed, such as an intermediate one;
    // without it only a root could be an anchor.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // Without this the chain would be judged at the present time, and an old time-stamp would fail
    // once its authority's certificate had expired.
    X509_VERIFY_PARAM_set_time(param, time);
    return store;
}

// The anchor the signer's chain reaches, as the purpose of time-stamping asks; null when none.
X509* anchorReached(X509_STORE* store, X509* signer, STACK_OF(X509) * untrusted) {
    OpenSslOwned<X509_STORE_CTX, X509_STORE_CTX_free> context(X509_STORE_CTX_new());
    if (!X509_STORE_CTX_init(context.get(), store, signer, untrusted)) return nullptr;
    // A certificate that is otherwise good but not issued for time-stamping is refused by this
    // purpose.
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN);
    if (X509_verify_cert(context.get()) != 1) return nullptr;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    // A verified chain runs from the signer up to the anchor, so the anchor is its last element.
    X509* anchor = sk_X509_value(chain, sk_X509_num(chain) - 1);
    // The chain belongs to the context, which is freed on return; the extra reference keeps the
    // anchor alive. The caller must release it, which checkToken does by putting it in a
    // Certificate.
    X509_up_ref(anchor);
    return anchor;
}

// The token's own certificates and the known ones: what a chain may pass through.
Certificates untrustedWith(PKCS7* token, STACK_OF(X509) * known) {
    Certificates all(sk_X509_new_null());
    // Reading d.sign needs a signed PKCS7. checkToken has made sure of that by then, as
    // PKCS7_to_TS_TST_INFO refuses other types. The token may carry no certificates, hence the
    // null test.
    STACK_OF(X509)* own = token->d.sign->cert;
    for (int i = 0; own && i < sk_X509_num(own); ++i) sk_X509_push(all.get(), sk_X509_value(own, i));
    for (int i = 0; i < sk_X509_num(known); ++i) sk_X509_push(all.get(), sk_X509_value(known, i));
    return all;
}

json anchorOf(X509* anchor, const Trust& trust) {
    // Compared by fingerprint because the chain may hold another object for the same certificate.
    // One found in both the firm's file and the system's is reported as "firm".
    const std::string fingerprint = sha256Fingerprint(anchor);
    return {{"subject", nameText(X509_get_subject_name(anchor))},
            {"fingerprint", fingerprint},
            {"origin", trust.firmFingerprints.count(fingerprint) ? "firm" : "system"}};
}

// Checks the token of a reply that parsed; the reply's own status was checked before.
CommandResult checkToken(PKCS7* token, const std::string& fingerprint, const TokenDemands& demands,
                         const TrustAnchors& anchors) {
    OpenSslOwned<TS_TST_INFO, TS_TST_INFO_free> info(PKCS7_to_TS_TST_INFO(token));
    if (!info) return failure("unreadable", texts::kUnreadable);
    if (!imprintIsSha256(info.get())) return failure("not-sha256", texts::kNotSha256);
    if (!imprintIs(info.get(), fingerprint)) return failure("other-document", texts::kOtherDocument);
    // Nonce and policy are checked only when demanded, so a stored token can be checked without
    // knowing its request.
    if (demands.nonceHex && !nonceIs(info.get(), *demands.nonceHex))
        return failure("other-request", texts::kOtherRequest);
    const std::string policy = objectText(TS_TST_INFO_get_policy_id(info.get()));
    if (demands.policy && policy != *demands.policy)
        return failure("other-policy", texts::otherPolicy(*demands.policy, policy));

    // Must stay alive until the end of this function: `signer` may point to one of its
    // certificates, and both untrusted stacks borrow from it.
    const Trust trust = trustOf(anchors, demands.certificates);
    X509* signer = signerOf(token, trust.untrusted.get());
    if (!signer) return failure("no-signer", texts::kNoSigner);
    const ASN1_GENERALIZEDTIME* time = TS_TST_INFO_get_time(info.get());
    const auto milliseconds = millisecondsOf(time);
    if (!milliseconds) return failure("unreadable", texts::kUnreadable);
    // A token dated exactly kClockSkew after `now` still passes.
    if (*milliseconds > millisecondsOf(demands.now + kClockSkew)) return failure("future", texts::kFuture);
    if (!datedWithinValidity(signer, time)) return failure("outside-validity", texts::kOutsideValidity);
    // The store takes whole seconds: 1700000000250 ms becomes 1700000000.
    const auto store = storeAt(trust, anchors, static_cast<std::time_t>(*milliseconds / 1000));
    // Unlike the search for the signer, building the chain does not look into the token by itself,
    // so its certificates are added here.
    const Certificates untrusted = untrustedWith(token, trust.untrusted.get());
    const Certificate anchor(anchorReached(store.get(), signer, untrusted.get()));
    if (!anchor) return failure("untrusted", texts::kUntrusted);
    // The chain was judged above: what fails here is the signature, or the certificate it names.
    if (TS_RESP_verify_signature(token, trust.untrusted.get(), store.get(), nullptr) != 1)
        return failure("bad-signature", texts::kBadSignature);

    json reached = anchorOf(anchor.get(), trust);
    // Read before `reached` is moved into the result below, where it could no longer be asked.
    const bool firm = reached["origin"] == "firm";
    return {true,
            {{"time", *milliseconds},
             {"tsa", tsaNameText(TS_TST_INFO_get_tsa(info.get()), signer)},
             {"serial", integerHex(TS_TST_INFO_get_serial(info.get()))},
             {"policy", policy},
             {"hashAlgorithm", "SHA-256"},
             {"signer", nameText(X509_get_subject_name(signer))},
             {"issuer", nameText(X509_get_issuer_name(signer))},
             {"anchor", std::move(reached)},
             {"caFile", firm ? anchors.firmFile : anchors.systemFile}}};
}

// Each item of the list is base64 of a certificate's DER; absent when one is not.
std::optional<std::vector<std::string>> certificatesArgument(const json& args) {
    std::vector<std::string> certificates;
    // A missing list is an empty one, not an error.
    if (!args.contains("certificates")) return certificates;
    const json& list = args["certificates"];
    if (!list.is_array()) return std::nullopt;
    for (const json& item : list) {
        const auto bytes = item.is_string() ? bytesFromBase64(item.get<std::string>()) : std::nullopt;
        // One bad item refuses the whole list, so the caller learns of it instead of getting a
        // puzzling "untrusted" later.
        if (!bytes) return std::nullopt;
        certificates.push_back(*bytes);
    }
    return certificates;
}

}  // namespace

// Reads the digest a token claims to cover, without checking signer, date or signature: a result
// says which document the token is about, not that it is valid. Absent for unreadable bytes, a
// refusal, a missing token or an algorithm other than SHA-256.
std::optional<std::string> timestampImprint(const std::string& der) {
    const auto reply = replyOf(der);
    std::optional<std::string> imprint;
    if (reply && reply->token && !(reply->response && refusalOf(reply->response.get()))) {
        OpenSslOwned<TS_TST_INFO, TS_TST_INFO_free> info(PKCS7_to_TS_TST_INFO(reply->token));
        if (info && imprintIsSha256(info.get())) {
            const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info.get()));
            imprint = std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(message)),
                                  static_cast<std::size_t>(ASN1_STRING_length(message)));
        }
    }
    ERR_clear_error();
    return imprint;
}

CommandResult checkTimestampBytes(const std::string& der, const std::string& fingerprint, const TokenDemands& demands,
                                  const TrustAnchors& anchors) {
    // The checks run inside a lambda so that each of their early returns still passes through the
    // clearing of the error queue below.
    CommandResult result = [&]() -> CommandResult {
        const auto reply = replyOf(der);
        if (!reply) return failure("unreadable", texts::kUnreadable);
        if (reply->response) {
            // The status comes before the token test: a refusal usually has no token, and would
            // otherwise be reported as unreadable and lose the authority's reason.
            if (auto refusal = refusalOf(reply->response.get())) return failure("rejected", *refusal);
        }
        if (!reply->token) return failure("unreadable", texts::kUnreadable);
        return checkToken(reply->token, fingerprint, demands, anchors);
    }();
    // The worker's thread goes on to other work: nothing of this check stays in its error queue.
    ERR_clear_error();
    return result;
}

// Turns the command's arguments into bytes and demands, naming the first bad argument in the
// answer. Only the nonce and the certificates are taken from the arguments; the other demands keep
// their defaults.
CommandResult checkTimestampReply(std::string_view command, const json& args, const TrustAnchors& anchors) {
    const auto replyText = stringArgument(args, "reply");
    const auto reply = replyText ? bytesFromBase64(*replyText) : std::nullopt;
    if (!reply) return invalidArguments(command, "reply");
    const auto fingerprintHex = stringArgument(args, "fingerprint");
    const auto fingerprint = fingerprintHex ? bytesFromHex(*fingerprintHex) : std::nullopt;
    // 32 bytes, so 64 hex digits in the argument.
    if (!fingerprint || fingerprint->size() != kFingerprintBytes) return invalidArguments(command, "fingerprint");
    TokenDemands demands;
    if (args.contains("nonce")) {
        demands.nonceHex = stringArgument(args, "nonce");
        // A nonce that is present but malformed is an error; treating it as absent would silently
        // drop the check that the reply answers this request.
        if (!demands.nonceHex || demands.nonceHex->empty() || !bytesFromHex(*demands.nonceHex))
            return invalidArguments(command, "nonce");
    }
    auto certificates = certificatesArgument(args);
    if (!certificates) return invalidArguments(command, "certificates");
    demands.certificates = std::move(*certificates);
    return checkTimestampBytes(*reply, *fingerprint, demands, anchors);
}

}  // namespace qv
