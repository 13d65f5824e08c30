/*
 * Carries a time-stamp request from a fingerprint to a checked token. requestTimestamp validates
 * the arguments, builds the DER query with its nonce and waits for the account; postToAuthority
 * then sends the query and gathers the answer, answerOf sorts the finished exchange into bytes or
 * a failure, and checkTimestampBytes judges the bytes on a worker. The nonce and policy travel in
 * the demands from the first step to the last, so the token is held to the request that was sent.
 * A failure at one step goes to respond and the later steps do not run.
 */
#include "core/tsa_request.h"

#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <cctype>
#include <memory>
#include <utility>

#include "core/certificates.h"

namespace qv {
namespace {

using nlohmann::json;

constexpr const char* kQueryType = "application/timestamp-query";
constexpr const char* kReplyType = "application/timestamp-reply";
constexpr std::size_t kFingerprintBytes = 32;
// 63 random bits with the top one set: a positive number of a fixed length.
constexpr int kNonceBytes = 8;
constexpr int kHttpOk = 200;
constexpr int kHttpUnauthorized = 401;
constexpr int kHttpForbidden = 403;

namespace texts {
constexpr const char* kNoAuthority =
    "Nessuna autorità di marcatura temporale impostata: indicane una in Impostazioni per richiedere le "
    "marche temporali RFC 3161.";
constexpr const char* kUnreachable = "Autorità di marcatura temporale non raggiungibile: ";
std::string timeout(std::chrono::milliseconds deadline) {
    // Rounds up, so a deadline under a second is not reported as zero: 10000 ms gives 10, 1500 ms
    // gives 2, and 1 ms gives 1, which takes the singular.
    const long long seconds = (deadline.count() + 999) / 1000;
    return "L'autorità di marcatura temporale non ha risposto entro " + std::to_string(seconds) +
           (seconds == 1 ? " secondo." : " secondi.");
}
constexpr const char* kTooLarge = "La risposta dell'autorità di marcatura temporale è troppo grande.";
constexpr const char* kCredentialsMissing = "L'autorità di marcatura temporale richiede le credenziali dell'account.";
constexpr const char* kCredentialsRefused =
    "L'autorità di marcatura temporale non ha accettato le credenziali dell'account.";
std::string status(int code) {
    return "L'autorità di marcatura temporale ha risposto con lo stato HTTP " + std::to_string(code) + ".";
}
std::string type(const std::string& given) {
    return "L'autorità di marcatura temporale ha risposto con un contenuto di tipo inatteso: " +
           (given.empty() ? std::string("nessuno") : given) + ".";
}
}  // namespace texts

void freeText(char* text) { OPENSSL_free(text); }

// BN_bn2hex writes uppercase digits, two for each byte, so the eight-byte nonce gives 16 of them.
// A conversion that fails gives an empty string.
std::string lowercaseHex(const BIGNUM* number) {
    OpenSslOwned<char, freeText> hex(BN_bn2hex(number));
    std::string text = hex ? hex.get() : "";
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The user "a" with the password "b" is joined as "a:b" and gives "Basic YTpi".
QByteArray basicAuthorization(const TsaAccount& account) {
    return "Basic " + QByteArray::fromStdString(account.user + ':' + account.password).toBase64();
}

QNetworkRequest requestFor(const AuthorityCall& call) {
    QNetworkRequest request(QUrl(QString::fromStdString(call.url)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, kQueryType);
    // The account goes in its header only: no cookies, no cache, and a redirect is a failure, not
    // a second request carrying the account elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (call.account) request.setRawHeader("Authorization", basicAuthorization(*call.account));
    return request;
}

// Parameters and case are dropped, so "Application/Timestamp-Reply; charset=binary" equals
// kReplyType. Without the header the result is empty, which texts::type words as "nessuno".
std::string mediaTypeOf(const QNetworkReply& reply) {
    const QString header = reply.header(QNetworkRequest::ContentTypeHeader).toString();
    return header.section(QLatin1Char(';'), 0, 0).trimmed().toLower().toStdString();
}

// What the finished exchange gave: the reply's bytes, or the first thing wrong with it.
AuthorityAnswer answerOf(QNetworkReply& reply, std::string body, bool withAccount) {
    // Without a status no HTTP response came, for example on a refused connection, and only Qt's
    // error text can explain it. With one, the status is judged before the type; a 302, which is
    // not followed, ends as "status".
    const QVariant statusAttribute = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return {{}, failure("unreachable", texts::kUnreachable + reply.errorString().toStdString())};
    const int code = statusAttribute.toInt();
    // The account is sent without waiting for a challenge, so these statuses mean it was refused
    // if there was one, and that one is needed if there was not.
    if (code == kHttpUnauthorized || code == kHttpForbidden)
        return {{},
                withAccount ? failure("credentials-refused", texts::kCredentialsRefused)
                            : failure("credentials-missing", texts::kCredentialsMissing)};
    if (code != kHttpOk) return {{}, failure("status", texts::status(code))};
    if (const std::string given = mediaTypeOf(reply); given != kReplyType)
        return {{}, failure("type", texts::type(given))};
    return {std::move(body), std::nullopt};
}

// The exchange under way: what came so far, and why it was cut, if it was.
struct Exchange {
    std::string body;
    // Set at most once, before the abort; the finished handler reads it to tell a deliberate cut
    // from a network error.
    std::optional<CommandResult> cut;
};

}  // namespace

// The TS setters copy what they are given, so each local object still frees its own.
// X509_ALGOR_set0 takes ownership instead, which is fine here because OBJ_nid2obj returns a static
// object.
TimestampQuery timestampQueryFor(const std::string& fingerprint) {
    OpenSslOwned<TS_REQ, TS_REQ_free> request(TS_REQ_new());
    TS_REQ_set_version(request.get(), 1);
    OpenSslOwned<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    OpenSslOwned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
    TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get());
    TS_MSG_IMPRINT_set_msg(imprint.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(fingerprint.data())),
                           static_cast<int>(fingerprint.size()));
    TS_REQ_set_msg_imprint(request.get(), imprint.get());
    unsigned char random[kNonceBytes];
    RAND_bytes(random, kNonceBytes);
    // Keeps the hex form at 16 digits: a first byte of 0x05 becomes 0x85. BN_to_ASN1_INTEGER keeps
    // the number positive, its DER gaining a leading zero byte.
    random[0] |= 0x80;
    OpenSslOwned<BIGNUM, BN_free> number(BN_bin2bn(random, kNonceBytes, nullptr));
    OpenSslOwned<ASN1_INTEGER, ASN1_INTEGER_free> nonce(BN_to_ASN1_INTEGER(number.get(), nullptr));
    TS_REQ_set_nonce(request.get(), nonce.get());
    TS_REQ_set_cert_req(request.get(), 1);
    unsigned char* der = nullptr;
    // With a null der, OpenSSL allocates the buffer itself; query copies the bytes before it is
    // freed.
    const int length = i2d_TS_REQ(request.get(), &der);
    TimestampQuery query{std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)),
                         lowercaseHex(number.get())};
    OPENSSL_free(der);
    return query;
}

void postToAuthority(QNetworkAccessManager& network, const AuthorityCall& call,
                     std::function<void(AuthorityAnswer)> done) {
    QNetworkReply* reply = network.post(requestFor(call), QByteArray::fromStdString(call.query));
    auto exchange = std::make_shared<Exchange>();
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    // A coarse timer may end the exchange some percent before its deadline.
    deadline->setTimerType(Qt::PreciseTimer);
    // The first reason wins. It must be stored before abort(), which emits finished before it
    // returns: otherwise the handler below would report the abort as an unreachable authority.
    const auto cut = [reply, exchange](CommandResult why) {
        if (exchange->cut) return;
        exchange->cut = std::move(why);
        reply->abort();
    };
    QObject::connect(deadline, &QTimer::timeout, reply,
                     [cut, limit = call.deadline] { cut(failure("timeout", texts::timeout(limit))); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange, cut, limit = call.maxBytes] {
        const QByteArray more = reply->readAll();
        exchange->body.append(more.constData(), static_cast<std::size_t>(more.size()));
        // A body of exactly the limit is still accepted here; one byte more ends the exchange.
        if (exchange->body.size() > limit) cut(failure("too-large", texts::kTooLarge));
    });
    const bool withAccount = call.account.has_value();
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, exchange, deadline, withAccount, done] {
        deadline->stop();
        // Deletion is deferred because this runs inside one of the reply's own signals, possibly
        // nested in the abort() of the readyRead handler.
        reply->deleteLater();
        if (exchange->cut) return done({{}, std::move(exchange->cut)});
        const QByteArray rest = reply->readAll();
        exchange->body.append(rest.constData(), static_cast<std::size_t>(rest.size()));
        done(answerOf(*reply, std::move(exchange->body), withAccount));
    });
    deadline->start(call.deadline);
}

void requestTimestamp(WorkPool& pool, QNetworkAccessManager& network, const TsaSettings& settings,
                      std::string_view command, const json& args, const Respond& respond) {
    const auto fingerprintHex = stringArgument(args, "fingerprint");
    const auto fingerprint = fingerprintHex ? bytesFromHex(*fingerprintHex) : std::nullopt;
    // Both malformed hex and a wrong length stop here, before the keyring or the network is
    // touched.
    if (!fingerprint || fingerprint->size() != kFingerprintBytes)
        return respond(invalidArguments(command, "fingerprint"));
    if (settings.url.empty()) return respond(failure("no-authority", texts::kNoAuthority));
    TokenDemands demands;
    if (!settings.policy.empty()) demands.policy = settings.policy;
    TimestampQuery query = timestampQueryFor(*fingerprint);
    demands.nonceHex = query.nonceHex;
    const TrustAnchors anchors = trustAnchorsOf(settings);
    // The keyring may answer after the program ended its commands' work and the network went.
    readTsaAccount([&pool, network = QPointer<QNetworkAccessManager>(&network), url = settings.url,
                    der = std::move(query.der), fingerprint = *fingerprint, demands, anchors,
                    respond](std::optional<TsaAccount> account) mutable {
        // Nothing is answered in this case: respond is not called.
        if (!network) return;
        // Moves der out of the lambda, hence mutable; the callback can send the query only once.
        const AuthorityCall call{url, std::move(der), std::move(account)};
        postToAuthority(*network, call, [&pool, fingerprint, demands, anchors, respond](AuthorityAnswer answer) {
            if (answer.failure) return respond(std::move(*answer.failure));
            answerFromWorker(
                pool,
                [reply = std::move(answer.reply), fingerprint, demands, anchors](const LoadEnded&) {
                    TokenDemands now = demands;
                    // The demands were made before the keyring and network waits, while the token
                    // is dated during them. Against that older clock, a token that came after more
                    // than kClockSkew of waiting would look dated in the future, so the time is
                    // taken again here.
                    now.now = std::chrono::system_clock::now();
                    CommandResult checked = checkTimestampBytes(reply, fingerprint, now, anchors);
                    if (checked.ok) {
                        // Only a token that passed is handed back, with the bytes as they were
                        // received. The nonce is present because requestTimestamp sets it for each
                        // query.
                        checked.value["reply"] = QByteArray::fromStdString(reply).toBase64().toStdString();
                        checked.value["nonce"] = *now.nonceHex;
                    }
                    return checked;
                },
                respond);
        });
    });
}

}  // namespace qv
