// The certificates the host trusts for time-stamps, named as `openssl x509` names them: two CAs
// made by Debian's `openssl` command in one PEM file, and the files that name none.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/trust_anchors.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class TrustAnchors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "qv-anchors-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        for (const std::string ca : {"root", "issuing"})
            run("openssl req -utf8 -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + ca +
                ".key -out " + ca + ".pem -days 30 -subj '/O=Studio Prova/CN=Autorità " + ca + "'");
        std::ofstream(dir_ / "trusted.pem") << slurp(dir_ / "root.pem") << slurp(dir_ / "issuing.pem");
        std::ofstream(dir_ / "no-certificate.pem") << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static std::string slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void run(const std::string& command) {
        const std::string line = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    static std::string output(const std::string& command) {
        const std::string line = "cd '" + dir_.string() + "' && " + command + " 2>/dev/null";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), ::pclose);
        std::string text;
        char buffer[4096];
        for (std::size_t read; pipe && (read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
            text.append(buffer, read);
        return text;
    }
    // The certificate as `openssl x509` names it: its RFC 2253 subject and its SHA-256 fingerprint,
    // lowercase and without colons.
    static json printedAnchor(const std::string& file) {
        const std::string text =
            output("openssl x509 -in " + file + " -noout -subject -nameopt RFC2253,-esc_msb -fingerprint -sha256");
        std::smatch subject;
        std::smatch fingerprint;
        std::regex_search(text, subject, std::regex("subject=(.*)\n"));
        std::regex_search(text, fingerprint, std::regex("Fingerprint=([0-9A-F:]+)"));
        std::string hex = std::regex_replace(fingerprint[1].str(), std::regex(":"), "");
        for (auto& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return {{"subject", subject[1].str()}, {"sha256", hex}};
    }

    static inline fs::path dir_;
};

TEST_F(TrustAnchors, EachCertificateOfTheFileIsNamedInItsOrder) {
    const auto result = qv::trustAnchorsOf((dir_ / "trusted.pem").string());
    ASSERT_TRUE(result.ok) << result.value;
    EXPECT_EQ(result.value, (json{{"anchors", {printedAnchor("root.pem"), printedAnchor("issuing.pem")}}}));
    EXPECT_EQ(result.value["anchors"][0]["subject"], "CN=Autorità root,O=Studio Prova");
}

TEST_F(TrustAnchors, NoFileOrNoCertificateIsAFailureThatNamesNoPath) {
    const struct {
        std::string file;
        std::string code;
    } cases[] = {{"", "no-authority"},
                 {(dir_ / "no-certificate.pem").string(), "trust-unreadable"},
                 {(dir_ / "missing.pem").string(), "trust-unreadable"}};
    for (const auto& [file, code] : cases) {
        const auto result = qv::trustAnchorsOf(file);
        EXPECT_FALSE(result.ok) << file;
        EXPECT_EQ(result.value["code"], code) << file;
        EXPECT_EQ(result.value["message"].get<std::string>().find(dir_.string()), std::string::npos) << file;
    }
}

}  // namespace
