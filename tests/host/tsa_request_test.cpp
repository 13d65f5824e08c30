// The host's own request of a time-stamp from the firm's authority, against the stand-in's
// authority (dev-service/, started once for the suite with node): the query as OpenSSL reads it,
// the account sent, the stand-in's faults each answered with its Italian reason, the deadline and
// the bound on the reply's size.
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/command_routes.h"
#include "core/tsa_request.h"
#include "openssl_folder.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The SHA-256 of "abc", standing for a document's fingerprint.
constexpr const char* kFingerprint = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const qv::TsaAccount kDemoAccount{"studio-demo", "marca-temporale-demo"};

void ensureApplication() {
    static int argc = 1;
    static char name[] = "host_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Turns the event loop until `done` holds or the limit passes.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start(5);
    if (!done()) loop.exec();
    return done();
}

class StandIn {
public:
    StandIn() {
        process_.setProgram(QStringLiteral("node"));
        process_.setArguments({QStringLiteral(QV_SOURCE_DIR "/dev-service/server.js"), QStringLiteral("--port"),
                               QStringLiteral("0"), QStringLiteral("--db"), QStringLiteral(":memory:")});
        process_.start();
        spinUntil([this] {
            output_ += process_.readAllStandardOutput().toStdString();
            return output_.find("TSA CA certificate ") != std::string::npos && output_.back() == '\n';
        });
        const auto at = output_.find("listening ");
        if (at != std::string::npos) url_ = output_.substr(at + 10, output_.find('\n', at) - at - 10);
        const auto ca = output_.find("TSA CA certificate ");
        if (ca != std::string::npos) caFile_ = output_.substr(ca + 19, output_.find('\n', ca) - ca - 19);
    }
    ~StandIn() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    const std::string& url() const { return url_; }
    const std::string& caFile() const { return caFile_; }

    // A POST to the stand-in's development controls; true when it answered 2xx.
    bool control(const std::string& route, const json& body) const {
        const std::string command = "curl -fsS -o /dev/null -X POST -H 'Content-Type: application/json' -d '" +
                                    body.dump() + "' " + url_ + "/__dev/" + route;
        return std::system(command.c_str()) == 0;
    }
    bool clearFaults() const {
        return std::system(("curl -fsS -o /dev/null -X DELETE " + url_ + "/__dev/fault").c_str()) == 0;
    }

private:
    QProcess process_;
    std::string output_;
    std::string url_;
    std::string caFile_;
};

class TsaRequest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureApplication();
        standIn_ = new StandIn();
    }
    static void TearDownTestSuite() {
        delete standIn_;
        standIn_ = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(standIn_->url().empty()) << "the stand-in did not start";
        ASSERT_TRUE(standIn_->clearFaults());
        ASSERT_TRUE(standIn_->control("tsa/credentials", {{"required", false}}));
    }

    // One exchange with the stand-in's authority, its reply checked as request_timestamp checks it.
    qv::CommandResult exchange(std::optional<qv::TsaAccount> account = std::nullopt,
                               std::chrono::milliseconds deadline = qv::kAuthorityDeadline,
                               std::size_t maxBytes = qv::kAuthorityReplyMaxBytes) {
        const std::string fingerprint = *qv::bytesFromHex(kFingerprint);
        const qv::TimestampQuery query = qv::timestampQueryFor(fingerprint);
        std::optional<qv::AuthorityAnswer> answer;
        qv::postToAuthority(network_, {standIn_->url() + "/tsa", query.der, std::move(account), deadline, maxBytes},
                            [&answer](qv::AuthorityAnswer given) { answer = std::move(given); });
        if (!spinUntil([&answer] { return answer.has_value(); })) return {false, "no answer"};
        if (answer->failure) return *answer->failure;
        qv::TokenDemands demands;
        demands.nonceHex = query.nonceHex;
        return qv::checkTimestampBytes(answer->reply, fingerprint, demands, {standIn_->caFile(), ""});
    }

    static inline StandIn* standIn_ = nullptr;
    QNetworkAccessManager network_;
};

TEST_F(TsaRequest, TheQueryIsOneOpensslReads) {
    const qv::TimestampQuery query = qv::timestampQueryFor(*qv::bytesFromHex(kFingerprint));
    OpensslFolder files;
    files.write("query.tsq", query.der);
    const auto [ok, text] = files.output("openssl ts -query -in query.tsq -text");
    ASSERT_TRUE(ok) << text;
    EXPECT_NE(text.find("Hash Algorithm: sha256"), std::string::npos) << text;
    EXPECT_NE(text.find("ba 78 16 bf 8f 01 cf ea-41 41 40 de 5d ae 22 23"), std::string::npos) << text;
    std::string nonce = query.nonceHex;
    for (char& c : nonce) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find("Nonce: 0x" + nonce), std::string::npos) << text;
    EXPECT_NE(text.find("Certificate required: yes"), std::string::npos) << text;
    EXPECT_EQ(query.nonceHex.size(), 16u);
    EXPECT_NE(qv::timestampQueryFor(*qv::bytesFromHex(kFingerprint)).nonceHex, query.nonceHex);
}

TEST_F(TsaRequest, AGrantedReplyIsCheckedAndGood) {
    const auto result = exchange();
    ASSERT_TRUE(result.ok) << result.value;
    EXPECT_EQ(result.value["policy"], "1.2.3.4.1");
    EXPECT_EQ(result.value["anchor"]["origin"], "firm");
}

TEST_F(TsaRequest, TheAccountIsSentAsBasicCredentials) {
    ASSERT_TRUE(standIn_->control("tsa/credentials", {{"required", true}}));
    const auto missing = exchange();
    EXPECT_EQ(missing.value["code"], "credentials-missing");
    EXPECT_EQ(missing.value["message"], "L'autorità di marcatura temporale richiede le credenziali dell'account.");
    const auto refused = exchange(qv::TsaAccount{"studio-demo", "sbagliata"});
    EXPECT_EQ(refused.value["code"], "credentials-refused");
    EXPECT_EQ(refused.value["message"],
              "L'autorità di marcatura temporale non ha accettato le credenziali dell'account.");
    const auto granted = exchange(kDemoAccount);
    EXPECT_TRUE(granted.ok) << granted.value;
}

struct FaultCase {
    const char* mode;
    const char* code;
    const char* message;  // the start of it
};

TEST_F(TsaRequest, EachFaultOfTheAuthorityIsAnsweredWithItsReason) {
    const FaultCase faults[] = {
        {"rejection", "rejected", "Marca temporale rifiutata dall'autorità."},
        {"wrong-imprint", "other-document", "La marca temporale non riguarda questo documento."},
        {"wrong-nonce", "other-request", "La marca temporale non risponde a questa richiesta (nonce diverso)."},
        {"expired-certificate", "outside-validity",
         "La marca temporale è datata fuori dal periodo di validità del certificato dell'autorità."},
        {"junk", "unreadable", "La risposta dell'autorità non è una marca temporale leggibile."},
        {"500", "status", "L'autorità di marcatura temporale ha risposto con lo stato HTTP 500."},
        {"html", "type", "L'autorità di marcatura temporale ha risposto con un contenuto di tipo inatteso: text/html."},
        // A redirect is not followed: the account would go where the firm never sent it.
        {"redirect", "status", "L'autorità di marcatura temporale ha risposto con lo stato HTTP 307."},
        {"close", "unreachable", "Autorità di marcatura temporale non raggiungibile: "},
    };
    for (const auto& fault : faults) {
        ASSERT_TRUE(standIn_->control("fault", {{"target", "POST /tsa"}, {"mode", fault.mode}})) << fault.mode;
        const auto result = exchange();
        EXPECT_FALSE(result.ok) << fault.mode;
        EXPECT_EQ(result.value["code"], fault.code) << fault.mode << ": " << result.value;
        EXPECT_EQ(result.value["message"].get<std::string>().rfind(fault.message, 0), 0u)
            << fault.mode << ": " << result.value;
        ASSERT_TRUE(standIn_->clearFaults());
    }
}

TEST_F(TsaRequest, AnAuthorityThatHangsRunsOutTheDeadline) {
    ASSERT_TRUE(standIn_->control("fault", {{"target", "POST /tsa"}, {"mode", "hang"}}));
    const auto started = std::chrono::steady_clock::now();
    const auto result = exchange(std::nullopt, 400ms);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.value["code"], "timeout");
    EXPECT_EQ(result.value["message"], "L'autorità di marcatura temporale non ha risposto entro 1 secondo.");
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(qv::kAuthorityDeadline, 10s);
}

TEST_F(TsaRequest, ARepliesSizeIsBounded) {
    // Some hundred megabytes, sent without a declared length: read only up to the bound.
    ASSERT_TRUE(standIn_->control("fault", {{"target", "POST /tsa"}, {"mode", "oversized"}}));
    const auto oversized = exchange();
    EXPECT_EQ(oversized.value["code"], "too-large");
    EXPECT_EQ(oversized.value["message"], "La risposta dell'autorità di marcatura temporale è troppo grande.");
    ASSERT_TRUE(standIn_->clearFaults());
    // A good reply a byte over a bound set just below its size is refused too.
    const auto small = exchange(std::nullopt, qv::kAuthorityDeadline, 200);
    EXPECT_EQ(small.value["code"], "too-large");
}

// The command: the authority set in the settings, or none.
TEST_F(TsaRequest, TheCommandAsksTheAuthorityOfTheSettings) {
    OpensslFolder files;
    qv::CommandState state{.documents = std::make_unique<qv::DocumentCommands>(),
                           .tsaPlace = qv::TsaSettingsPlace{(files / "config").string(), "", ""}};
    const auto ask = [&state](const json& args) {
        auto answer = std::make_shared<std::optional<qv::CommandResult>>();
        EXPECT_TRUE(qv::dispatchCommand(state, "request_timestamp", args,
                                        [answer](qv::CommandResult result) { *answer = std::move(result); }));
        spinUntil([answer] { return answer->has_value(); });
        return answer->value_or(qv::CommandResult{false, "no answer"});
    };
    EXPECT_EQ(ask({{"fingerprint", kFingerprint}}).value["code"], "no-authority");
    EXPECT_EQ(ask({{"fingerprint", "abc"}}).value, qv::invalidArguments("request_timestamp", "fingerprint").value);

    ASSERT_TRUE(qv::setTsaAuthority(*state.tsaPlace, "tsa_settings_set",
                                    {{"url", standIn_->url() + "/tsa"}, {"policy", "1.2.3.4.1"}})
                    .ok);
    ASSERT_TRUE(qv::addTsaAnchorsFrom(*state.tsaPlace, standIn_->caFile()).ok);
    const auto granted = ask({{"fingerprint", kFingerprint}});
    ASSERT_TRUE(granted.ok) << granted.value;
    const auto reply = qv::bytesFromBase64(granted.value["reply"].get<std::string>());
    ASSERT_TRUE(reply);
    files.write("reply.tsr", *reply);
    const auto [verified, text] = files.output("openssl ts -verify -digest " + std::string(kFingerprint) +
                                               " -in reply.tsr -CAfile '" + standIn_->caFile() + "'");
    EXPECT_TRUE(verified) << text;

    // The firm's authority must use the policy the firm set.
    ASSERT_TRUE(qv::setTsaAuthority(*state.tsaPlace, "tsa_settings_set",
                                    {{"url", standIn_->url() + "/tsa"}, {"policy", "1.2.3.4.2"}})
                    .ok);
    EXPECT_EQ(ask({{"fingerprint", kFingerprint}}).value["code"], "other-policy");
    qv::endCommandWork(state);
}

}  // namespace
