// The firm's time-stamping authority as set in "Impostazioni": the build's defaults until the user
// sets something, the address refused unless https (or http to this machine), the policy a dotted
// OID, the anchors added from a certificate file, listed with their expiry and removed; each file
// written whole.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/command_routes.h"
#include "core/tsa_settings.h"
#include "openssl_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kDefaultUrl = "http://127.0.0.1:8765/tsa";

// The SHA-256 of a certificate as openssl prints it, in the settings' spelling.
std::string fingerprintOf(const OpensslFolder& folder, const std::string& pem) {
    const auto [ok, text] = folder.output("openssl x509 -in " + pem + " -noout -fingerprint -sha256");
    std::string hex;
    for (char c : text.substr(text.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    return ok ? hex : "unreadable";
}

class TsaSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(files_.makeCa("studio-ca"));
        ASSERT_TRUE(files_.makeCa("altra-ca"));
        ASSERT_TRUE(files_.makeExpiredCa("vecchia-ca"));
        files_.write("bundle.pem", files_.read("studio-ca.pem") + files_.read("altra-ca.pem"));
        ASSERT_TRUE(files_.run("openssl x509 -in altra-ca.pem -outform DER -out altra-ca.der"));
        files_.write("not-a-certificate.pem", "-----BEGIN CERTIFICATE-----\nnon è un certificato\n");
    }
    qv::TsaSettingsPlace place() const {
        return {(files_ / "config").string(), kDefaultUrl, (files_ / "studio-ca.pem").string()};
    }
    json settingsNow() const {
        return qv::describeTsaSettings(qv::readTsaSettings(place()), std::chrono::system_clock::now());
    }
    json subjectsOf(const json& settings) const {
        json subjects = json::array();
        for (const auto& anchor : settings["anchors"]) subjects.push_back(anchor["subject"]);
        return subjects;
    }
    OpensslFolder files_;
};

TEST_F(TsaSettings, TheBuildsDefaultsStandInUntilTheUserSetsAnything) {
    const json settings = settingsNow();
    EXPECT_EQ(settings["url"], kDefaultUrl);
    EXPECT_EQ(settings["policy"], "");
    ASSERT_EQ(settings["anchors"].size(), 1u);
    EXPECT_EQ(settings["anchors"][0]["subject"], "CN=studio-ca,O=Studio Prova");
    EXPECT_EQ(settings["anchors"][0]["fingerprint"], fingerprintOf(files_, "studio-ca.pem"));
    EXPECT_EQ(settings["anchors"][0]["expired"], false);
    EXPECT_FALSE(fs::exists(files_ / "config"));
    // An empty default is no authority at all, as in the production package.
    qv::TsaSettingsPlace production{(files_ / "config").string(), "", ""};
    EXPECT_EQ(qv::describeTsaSettings(qv::readTsaSettings(production), std::chrono::system_clock::now()),
              (json{{"url", ""}, {"policy", ""}, {"anchors", json::array()}}));
}

TEST_F(TsaSettings, AddressAndPolicyAreKeptOrRefusedWithTheirReason) {
    const struct {
        const char* url;
        const char* policy;
        const char* code;  // nullptr: kept
    } cases[] = {
        {"https://tsa.studio-rossi.it/rfc3161", "", nullptr},
        {"https://tsa.studio-rossi.it:8443/marca", "1.3.6.1.4.1.4146.2.3", nullptr},
        {"http://127.0.0.1:8765/tsa", "1.2.3.4.1", nullptr},
        {"http://127.8.9.10/tsa", "", nullptr},
        {"http://[::1]:3161/", "", nullptr},
        {"http://localhost/tsa", "", nullptr},
        {"", "", nullptr},
        {"http://tsa.studio-rossi.it/rfc3161", "", "invalid-address"},
        {"http://192.168.1.20/tsa", "", "invalid-address"},
        {"http://127.0.0.1.nip.io/tsa", "", "invalid-address"},
        {"ftp://tsa.studio-rossi.it/", "", "invalid-address"},
        {"tsa.studio-rossi.it", "", "invalid-address"},
        {"https://studio:segreta@tsa.studio-rossi.it/", "", "invalid-address"},
        {"https://tsa.studio-rossi.it/", "1.2.x", "invalid-policy"},
        {"https://tsa.studio-rossi.it/", "3.1", "invalid-policy"},
        {"https://tsa.studio-rossi.it/", "1.02.3", "invalid-policy"},
    };
    for (const auto& [url, policy, code] : cases) {
        const json before = settingsNow();
        const auto result = qv::setTsaAuthority(place(), "tsa_settings_set", {{"url", url}, {"policy", policy}});
        if (!code) {
            ASSERT_TRUE(result.ok) << url << ' ' << result.value;
            EXPECT_EQ(result.value["url"], url);
            EXPECT_EQ(result.value["policy"], policy);
            EXPECT_EQ(settingsNow(), result.value) << url;
            continue;
        }
        EXPECT_FALSE(result.ok) << url;
        EXPECT_EQ(result.value["code"], code) << url;
        EXPECT_EQ(settingsNow(), before) << url;
    }
    const auto remote = qv::setTsaAuthority(place(), "tsa_settings_set",
                                            {{"url", "http://tsa.studio-rossi.it/rfc3161"}, {"policy", ""}});
    EXPECT_EQ(remote.value["message"],
              "L'indirizzo dell'autorità deve usare https: http è ammesso solo per un'autorità su questo computer "
              "(127.0.0.1, ::1, localhost).");
}

TEST_F(TsaSettings, AnchorsAreAddedFromAFileListedAndRemoved) {
    // The first change keeps the build's anchor, now as the firm's own.
    auto added = qv::addTsaAnchorsFrom(place(), (files_ / "bundle.pem").string());
    ASSERT_TRUE(added.ok) << added.value;
    EXPECT_EQ(added.value["added"], 1);
    EXPECT_EQ(subjectsOf(added.value), (json{"CN=studio-ca,O=Studio Prova", "CN=altra-ca,O=Studio Prova"}));
    EXPECT_EQ(added.value["url"], kDefaultUrl);

    // The same certificate again, as DER, is not listed twice.
    added = qv::addTsaAnchorsFrom(place(), (files_ / "altra-ca.der").string());
    ASSERT_TRUE(added.ok) << added.value;
    EXPECT_EQ(added.value["added"], 0);
    EXPECT_EQ(added.value["anchors"].size(), 2u);

    added = qv::addTsaAnchorsFrom(place(), (files_ / "vecchia-ca.pem").string());
    ASSERT_TRUE(added.ok) << added.value;
    const json expired = added.value["anchors"][2];
    EXPECT_EQ(expired["subject"], "CN=vecchia-ca");
    EXPECT_EQ(expired["expired"], true);
    EXPECT_EQ(expired["notAfter"], 1609459200000LL);  // 2021-01-01T00:00:00Z

    for (const char* notCertificate : {"not-a-certificate.pem", "missing.pem", "studio-ca.key"}) {
        const auto refused = qv::addTsaAnchorsFrom(place(), (files_ / notCertificate).string());
        EXPECT_FALSE(refused.ok) << notCertificate;
        EXPECT_EQ(refused.value["code"], "not-certificate") << notCertificate;
    }

    const auto removed =
        qv::removeTsaAnchor(place(), "tsa_anchor_remove", {{"fingerprint", fingerprintOf(files_, "studio-ca.pem")}});
    ASSERT_TRUE(removed.ok) << removed.value;
    EXPECT_EQ(subjectsOf(removed.value), (json{"CN=altra-ca,O=Studio Prova", "CN=vecchia-ca"}));
    // What the settings name is what a check trusts: the firm's file holds exactly the anchors listed.
    const qv::TrustAnchors anchors = qv::trustAnchorsOf(qv::readTsaSettings(place()));
    EXPECT_EQ(anchors.systemFile, qv::kSystemTrustFile);
    const auto [ok, listed] = files_.output("openssl crl2pkcs7 -nocrl -certfile '" + anchors.firmFile +
                                            "' | openssl pkcs7 -print_certs -noout");
    EXPECT_TRUE(ok);
    EXPECT_EQ(listed.find("studio-ca"), std::string::npos) << listed;
    EXPECT_NE(listed.find("altra-ca"), std::string::npos) << listed;
}

TEST_F(TsaSettings, FilesAreWrittenWholeAndNothingElseIsLeftInTheFolder) {
    ASSERT_TRUE(
        qv::setTsaAuthority(place(), "tsa_settings_set", {{"url", "https://tsa.esempio.it/"}, {"policy", ""}}).ok);
    ASSERT_TRUE(qv::addTsaAnchorsFrom(place(), (files_ / "altra-ca.pem").string()).ok);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(files_ / "config")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"tsa-anchors.pem", "tsa-authority.json"}));
    EXPECT_EQ(json::parse(files_.read("config/tsa-authority.json")),
              (json{{"url", "https://tsa.esempio.it/"}, {"policy", ""}}));
    // A file edited by hand into an address the screen would refuse counts as none.
    files_.write("config/tsa-authority.json", R"({"url":"http://tsa.esempio.it/","policy":"x"})");
    EXPECT_EQ(settingsNow()["url"], "");
    EXPECT_EQ(settingsNow()["policy"], "");
}

TEST(TsaSettingsCommands, AreInTheTableAndAnswerTheSettings) {
    OpensslFolder files;
    qv::CommandState state{.documents = {}, .tsaPlace = qv::TsaSettingsPlace{(files / "config").string(), "", ""}};
    std::optional<qv::CommandResult> answer;
    const auto keep = [&answer](qv::CommandResult result) { answer = std::move(result); };
    ASSERT_TRUE(qv::dispatchCommand(state, "tsa_settings_set",
                                    {{"url", "https://tsa.esempio.it/rfc3161"}, {"policy", "1.2.3"}}, keep));
    ASSERT_TRUE(answer && answer->ok) << (answer ? answer->value : json());
    answer.reset();
    ASSERT_TRUE(qv::dispatchCommand(state, "tsa_settings_get", json::object(), keep));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value,
              (json{{"url", "https://tsa.esempio.it/rfc3161"}, {"policy", "1.2.3"}, {"anchors", json::array()}}));
    answer.reset();
    ASSERT_TRUE(qv::dispatchCommand(state, "tsa_anchor_remove", {{"fingerprint", 7}}, keep));
    EXPECT_EQ(answer->value, qv::invalidArguments("tsa_anchor_remove", "fingerprint").value);
    // Without a window there is no dialog to pick a certificate in: the names are not taken.
    EXPECT_FALSE(qv::dispatchCommand(state, "tsa_anchor_add", json::object(), keep));
    EXPECT_FALSE(qv::dispatchCommand(state, "choose_authority_certificate", json::object(), keep));
}

}  // namespace
