// The check of an RFC 3161 time-stamp against the firm's trust anchors and the system's. The CA, the
// TSA and their replies are made once for the suite by Debian's `openssl` command, with nothing of
// the host's own code; real tokens of public authorities (tests/host/data/public-tokens) are judged
// as `openssl ts -verify` judges them.
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/command_routes.h"
#include "core/timestamp_reply.h"
#include "window_queue.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks time-stamp replies and tokens whose right verdict is known beforehand, and compares code,
// message and facts with it. The TimestampReply fixture fills a temporary folder with
// certificates, queries and replies through shell commands, and the tests pass the bytes of those
// files on, mostly through check(). The order of those commands matters, since later ones read
// what earlier ones wrote. The PublicTokens tests use stored tokens and ask the openssl command
// for its verdict as well. The last test goes through the command table and waits for the answer
// on a window queue.
constexpr const char* kCommand = "check_timestamp_reply";
// Written into both TSA sections of the configuration, so the good token must report this same
// policy.
constexpr const char* kPolicy = "1.3.6.1.4.1.99999.7";
// The SHA-256 of "abc", standing for a document's fingerprint.
constexpr const char* kFingerprint = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Fingerprint of a second document: other.tsr is a sound token that was given for this one.
constexpr const char* kOtherFingerprint = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One request is certified several times, so unique_subject must be off or the CA would refuse the
// repeated subject. The critical timeStamping usage is what makes a certificate fit to sign
// tokens. In "granting", three clock digits give the milliseconds the good reply's test compares,
// and tsa_name puts the authority's name into the token. "rejecting" takes only SHA-1, so a
// SHA-256 query is answered with a refusal.
const std::string kConfig = R"([ ca ]
default_ca = test_ca
[ test_ca ]
database = index.txt
new_certs_dir = .
serial = ca-serial
default_md = sha256
default_days = 365
policy = any_name
unique_subject = no
[ any_name ]
organizationName = optional
commonName = supplied
[ tsa_certificate ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ tsa ]
default_tsa = granting
[ granting ]
serial = tsa-serial
signer_digest = sha256
default_policy = )" + std::string(kPolicy) +
                            R"(
digests = sha256
accuracy = secs:1
clock_precision_digits = 3
tsa_name = yes
ess_cert_id_alg = sha256
[ rejecting ]
serial = tsa-serial
signer_digest = sha256
default_policy = )" + std::string(kPolicy) +
                            R"(
digests = sha1
)";

// Binary mode keeps DER bytes as they are. A file that cannot be opened gives an empty string and
// no error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// The system clock, not a steady one, because the result is compared with the time written in a
// token.
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The reply with one byte of its signature changed, found where the DER holds it.
std::string withSignatureAltered(const std::string& der) {
    // d2i_TS_RESP moves the pointer it is given past what it read, so it gets one of its own and
    // der stays usable.
    const auto* at = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<TS_RESP, void (*)(TS_RESP*)> response(d2i_TS_RESP(nullptr, &at, static_cast<long>(der.size())),
                                                          TS_RESP_free);
    // Words in place of DER make a test that wanted an altered signature fail on the code it
    // expects.
    if (!response) return "unreadable";
    PKCS7_SIGNER_INFO* signerInfo =
        sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(TS_RESP_get_token(response.get())), 0);
    // Copied out as a string so that it can be searched for; the signer's data belongs to the
    // response and goes with it.
    const std::string signature(reinterpret_cast<const char*>(signerInfo->enc_digest->data),
                                signerInfo->enc_digest->length);
    std::string altered = der;
    // The signature stands in the DER byte for byte, so a plain search finds it. Only its last
    // byte changes, by one bit (0x5c would become 0x5d). In an ECDSA signature that byte belongs
    // to the second number's value, not to a tag or length, so the reply still parses and only the
    // signature check can fail.
    const auto position = altered.find(signature);
    if (position == std::string::npos) return "no signature";
    altered[position + signature.size() - 1] ^= 0x01;
    return altered;
}

// The folder of the CA, the TSA and their replies, made once.
class TimestampReply : public ::testing::Test {
protected:
    // GoogleTest runs this for each suite built on the fixture, so TimestampReplyRefusal gets a
    // folder of its own. The static members hold the values of the suite that is running.
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the six X's, so it needs a string that can be
        // changed.
        std::string pattern = (fs::temp_directory_path() / "qv-tsa-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        // Each unnamed stream closes at the end of its statement, so the commands below read
        // complete files.
        std::ofstream(dir_ / "openssl.cnf") << kConfig;
        // `openssl ca` needs its database to exist, even if it is empty.
        std::ofstream(dir_ / "index.txt");
        std::ofstream(dir_ / "ca-serial") << "1000\n";
        // Read as hexadecimal. Starting at 7a gives the good token a serial with a letter in it,
        // so its test can notice the wrong case.
        std::ofstream(dir_ / "tsa-serial") << "7a\n";
        // -nodes leaves the keys without a passphrase, so no command stops to ask for one.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        const std::string caExtensions =
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign";
        // Each CA is self-signed and has its file name as its common name; the tests compare
        // subjects with "CN=ca".
        for (const std::string ca : {"ca", "other-ca"})
            run("openssl req -x509 -new" + ec + " -keyout " + ca + ".key -out " + ca +
                ".pem -days 30 -subj '/CN=" + ca + "'" + caExtensions);
        // -utf8 is needed for the accented letter in the name. This is the only request: the
        // certificates made from it below all share tsa.key.
        run("openssl req -utf8 -new" + ec +
            " -keyout tsa.key -out tsa.csr -subj '/O=Studio Prova/CN=Autorità di prova'");
        // Certifies that one request under the CA named. Since the key stays the same, a reply can
        // be signed with tsa.key whichever of these certificates is named as its signer.
        const auto certify = [](const std::string& ca, const std::string& out, const std::string& extra) {
            run("openssl ca -batch -config openssl.cnf -extensions tsa_certificate -notext -cert " + ca +
                ".pem -keyfile " + ca + ".key -in tsa.csr -out " + out + extra);
        };
        // Self-signed and without the time-stamping usage. It signs plain.tst further down.
        run("openssl req -x509 -new" + ec + " -keyout plain.key -out plain.pem -days 30 -subj '/CN=plain'");
        certify("ca", "tsa.pem", "");
        certify("other-ca", "stranger.pem", "");
        // The other certificates start now and last for default_days. This one ended in 2021, so a
        // token made now is dated outside its validity while the issuer is still the right one.
        certify("ca", "expired.pem", " -startdate 20200101000000Z -enddate 20210101000000Z");
        // The queries after this one each differ from it in one thing: no nonce, another
        // fingerprint, or no -cert, which is the request to put the signer's certificate into the
        // token. Each also has its own nonce where it has one, so good.tsq's nonce fits only the
        // replies to good.tsq.
        run("openssl ts -query -digest " + std::string(kFingerprint) + " -sha256 -cert -out good.tsq");
        run("openssl ts -query -digest " + std::string(kFingerprint) + " -sha256 -cert -no_nonce -out no-nonce.tsq");
        run("openssl ts -query -digest " + std::string(kOtherFingerprint) + " -sha256 -cert -out other.tsq");
        run("openssl ts -query -digest " + std::string(kFingerprint) + " -sha256 -out without-certificate.tsq");
        // The clock is read just before and just after good.tsr is made, so the token's time must
        // lie between the two readings. No other reply may be made in between.
        before_ = nowMs();
        reply("good.tsq", "tsa.pem", "good.tsr");
        after_ = nowMs();
        // The same query as the good one; only the section differs, so the refusal comes from the
        // authority and not from the request.
        reply("good.tsq", "tsa.pem", "rejected.tsr", "rejecting");
        reply("no-nonce.tsq", "tsa.pem", "no-nonce.tsr");
        reply("other.tsq", "tsa.pem", "other.tsr");
        reply("without-certificate.tsq", "tsa.pem", "without-certificate.tsr");
        // The signature is sound, as the key is the same; only the chain leads to another CA.
        reply("good.tsq", "stranger.pem", "stranger.tsr");
        reply("good.tsq", "expired.pem", "expired.tsr");
        // Takes the token out of the reply, without the status around it.
        run("openssl ts -reply -in good.tsr -token_out -out good.tst");
        run("openssl x509 -in tsa.pem -outform DER -out tsa.der");
        // The good token's content signed again under a certificate not meant for time-stamping
        // (made before the token, so the token is dated inside its validity).
        run("openssl cms -verify -noverify -inform DER -in good.tst -out tstinfo.der");
        // -econtent_type marks the content as time-stamp information and -nodetach keeps it
        // inside, so the result has the form of a token. -binary keeps the content from being
        // converted as text.
        run("openssl cms -sign -binary -nodetach -econtent_type id-smime-ct-TSTInfo -signer plain.pem -inkey plain.key"
            " -in tstinfo.der -outform DER -out plain.tst");
        // The group leaves out "0x", because the command takes bare hexadecimal digits and refuses
        // the prefix.
        nonce_ = printed("openssl ts -query -in good.tsq -text", R"(Nonce: 0x([0-9A-F]+))");
        serial_ = printed("openssl ts -reply -in good.tsr -text", R"(Serial number: 0x([0-9A-F]+))");
    }
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // suite.
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Commands run inside the fixture's folder, which is why they use bare file names. The
    // function must return void, since ASSERT_EQ leaves it with a plain return.
    static void run(const std::string& command) {
        const std::string line = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }
    // Gives what a command prints and ignores its exit status, so a verification that is meant to
    // fail can still be read. The redirection added at the end applies to the last command of a
    // pipeline only: in "x 2>&1 | tail -1" the errors of x still come through.
    static std::string output(const std::string& command) {
        const std::string line = "cd '" + dir_.string() + "' && " + command + " 2>/dev/null";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), ::pclose);
        std::string text;
        char buffer[4096];
        // Reads until fread gives 0. If the pipe could not be opened the loop does not start and
        // the text is empty.
        for (std::size_t read; pipe && (read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
            text.append(buffer, read);
        return text;
    }
    // The first group of the pattern in what the command prints; "missing" when it does not match.
    static std::string printed(const std::string& command, const char* pattern) {
        // Kept in a variable because the match holds iterators into it; a temporary would be gone
        // before match[1] is read.
        const std::string text = output(command);
        std::smatch match;
        // A group that took no part in the match gives an empty string, which is not the same as
        // "missing". The fraction of a second relies on this.
        return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "missing";
    }
    // Always signs with tsa.key, so the signer must be a certificate made by certify().
    static void reply(const std::string& query, const std::string& signer, const std::string& out,
                      const std::string& section = "granting") {
        run("openssl ts -reply -config openssl.cnf -section " + section + " -queryfile " + query + " -signer " +
            signer + " -inkey tsa.key -out " + out);
    }

    // The firm's anchors in `trusted`; the system's store stands in as a file of the test's.
    static qv::CommandResult check(const std::string& replyBytes, std::optional<std::string> nonce = std::nullopt,
                                   const std::string& fingerprint = kFingerprint,
                                   const fs::path& trusted = dir_ / "ca.pem",
                                   const fs::path& system = dir_ / "no-system-store.pem") {
        // The default paths are worked out at each call, so they follow the folder in use and not
        // the empty path dir_ starts with. no-system-store.pem is not created, which leaves the
        // firm's file as the only source of anchors unless a test names another.
        json args = {{"reply", base64(replyBytes)}, {"fingerprint", fingerprint}};
        // Without a nonce the key is left out altogether; a nonce that is present but not a
        // hexadecimal string is refused as an argument.
        if (nonce) args["nonce"] = *nonce;
        return qv::checkTimestampReply(kCommand, args, {trusted.string(), system.string()});
    }

    static inline fs::path dir_;
    static inline long long before_ = 0;
    static inline long long after_ = 0;
    static inline std::string nonce_;
    static inline std::string serial_;
};

TEST_F(TimestampReply, GoodReplyIsAcceptedWithTheTokensFacts) {
    const auto result = check(slurp(dir_ / "good.tsr"), nonce_);
    ASSERT_TRUE(result.ok) << result.value;
    // The time to the millisecond, as openssl prints it: "Time stamp: Dec 17 05:47:20.109 2026 GMT",
    // ".1" for 100 ms (DER drops the fraction's trailing zeros) and none for a whole second.
    std::string fraction = printed("openssl ts -reply -in good.tsr -text", R"(Time stamp: .*:\d\d(\.\d{1,3})? )");
    // Must come before the padding below, which would turn "missing" into digits that mean
    // nothing.
    ASSERT_NE(fraction, "missing");
    // Drops the point and pads to the right: ".1" becomes "1000" and its first three digits are
    // 100, ".109" gives 109, and an empty fraction gives "000", so 0.
    fraction = (fraction.empty() ? "" : fraction.substr(1)) + "000";
    const long long time = result.value["time"].get<long long>();
    EXPECT_EQ(time % 1000, std::stoi(fraction.substr(0, 3)));
    // The lower bound is cut to its whole second: a reading of 5450 ms allows anything from 5000.
    // The upper bound stays exact.
    EXPECT_GE(time, before_ / 1000 * 1000);
    EXPECT_LE(time, after_);
    // The name parts come in the reverse of the order given to `openssl req`: /O=…/CN=… is
    // answered as CN=…,O=….
    EXPECT_EQ(result.value["tsa"], "CN=Autorità di prova,O=Studio Prova");
    std::string serial = serial_;
    // openssl prints hexadecimal in capitals and the answer uses small letters. The cast matters
    // because tolower is undefined for negative char values.
    for (auto& c : serial) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(result.value["serial"], serial);
    EXPECT_EQ(result.value["policy"], kPolicy);
    EXPECT_EQ(result.value["hashAlgorithm"], "SHA-256");
    EXPECT_EQ(result.value["signer"], "CN=Autorità di prova,O=Studio Prova");
    EXPECT_EQ(result.value["issuer"], "CN=ca");
    EXPECT_EQ(result.value["caFile"], (dir_ / "ca.pem").string());
    EXPECT_EQ(result.value["anchor"]["subject"], "CN=ca");
    EXPECT_EQ(result.value["anchor"]["origin"], "firm");
    // openssl prints pairs such as "AB:CD"; without colons and in small letters that is "abcd",
    // the form of the answer.
    std::string fingerprint = printed("openssl x509 -in ca.pem -noout -fingerprint -sha256", R"(=([0-9A-F:]+))");
    std::erase(fingerprint, ':');
    for (auto& c : fingerprint) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(result.value["anchor"]["fingerprint"], fingerprint);
}

TEST_F(TimestampReply, BareTokenAndAReplyWithoutNonceAreAccepted) {
    const auto token = check(slurp(dir_ / "good.tst"), nonce_);
    ASSERT_TRUE(token.ok) << token.value;
    // The whole answers are compared, so a bare token must give the same facts as the reply it was
    // taken from.
    EXPECT_EQ(token.value, check(slurp(dir_ / "good.tsr"), nonce_).value);
    // No nonce asked, none checked; the fingerprint's case does not matter.
    std::string upper = kFingerprint;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(check(slurp(dir_ / "no-nonce.tsr"), std::nullopt, upper).ok);
}

// A token without its signer's certificate is good when the firm's anchors hold that certificate:
// every certificate there is an anchor of its own, the TSA's included.
TEST_F(TimestampReply, SignerMayBeTrustedItself) {
    const auto result = check(slurp(dir_ / "without-certificate.tsr"), std::nullopt, kFingerprint, dir_ / "tsa.pem");
    ASSERT_TRUE(result.ok) << result.value;
    // The issuer is the name written in the signer's certificate. It is "CN=ca" even though ca.pem
    // is not among the anchors here, while the anchor reached is the TSA's certificate itself.
    EXPECT_EQ(result.value["issuer"], "CN=ca");
    EXPECT_EQ(result.value["caFile"], (dir_ / "tsa.pem").string());
    EXPECT_EQ(result.value["anchor"]["subject"], "CN=Autorità di prova,O=Studio Prova");
}

// Which anchor a token reaches decides, and the answer says which one and whose it is.
TEST_F(TimestampReply, TheAnchorReachedIsTheFirmsOrTheSystems) {
    const std::string good = slurp(dir_ / "good.tsr");
    // The side that should not be reached still holds a readable CA, so the origin has to come
    // from the chain and not from which file happens to have content.
    const auto firm = check(good, nonce_, kFingerprint, dir_ / "ca.pem", dir_ / "other-ca.pem");
    ASSERT_TRUE(firm.ok) << firm.value;
    EXPECT_EQ(firm.value["anchor"]["origin"], "firm");
    EXPECT_EQ(firm.value["caFile"], (dir_ / "ca.pem").string());

    const auto system = check(good, nonce_, kFingerprint, dir_ / "other-ca.pem", dir_ / "ca.pem");
    ASSERT_TRUE(system.ok) << system.value;
    EXPECT_EQ(system.value["anchor"]["origin"], "system");
    EXPECT_EQ(system.value["anchor"]["subject"], "CN=ca");
    EXPECT_EQ(system.value["caFile"], (dir_ / "ca.pem").string());

    const auto neither = check(good, nonce_, kFingerprint, dir_ / "other-ca.pem", dir_ / "other-ca.pem");
    EXPECT_EQ(neither.value["code"], "untrusted");
    // Anchor files that do not exist count as holding no anchors: the verdict is "untrusted", not
    // an error of their own.
    const auto nothing = check(good, nonce_, kFingerprint, dir_ / "missing.pem", dir_ / "missing.pem");
    EXPECT_EQ(nothing.value["code"], "untrusted");
}

// OpenSSL's `ts -verify` takes only a signer certificate meant for time-stamping; so does the check.
TEST_F(TimestampReply, ASignerNotMeantForTimeStampingIsNotTrusted) {
    // The signer is itself given as the firm's anchor, so its missing time-stamping usage is all
    // that stands against it.
    const auto result = check(slurp(dir_ / "plain.tst"), std::nullopt, kFingerprint, dir_ / "plain.pem");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value["code"], "untrusted");
    const std::string verdict = output("openssl ts -verify -digest " + std::string(kFingerprint) +
                                       " -in plain.tst -token_in -CAfile plain.pem 2>&1 | tail -1");
    EXPECT_EQ(verdict, "Verification: FAILED\n");
}

// A token that does not carry its signer's certificate says so; given that certificate (as the
// verify screen lets the user give it), it is judged as any other: never trusted for itself.
TEST_F(TimestampReply, TheSignersCertificateMayBeGivenWithTheToken) {
    const std::string bare = slurp(dir_ / "without-certificate.tsr");
    EXPECT_EQ(check(bare).value["code"], "no-signer");
    // The same token as above, now with the signer's certificate beside it in base64 DER. Only
    // ca.pem is an anchor, so the token has to chain up to it.
    json args = {
        {"reply", base64(bare)}, {"fingerprint", kFingerprint}, {"certificates", {base64(slurp(dir_ / "tsa.der"))}}};
    const auto given = qv::checkTimestampReply(kCommand, args, {(dir_ / "ca.pem").string(), ""});
    ASSERT_TRUE(given.ok) << given.value;
    EXPECT_EQ(given.value["anchor"]["subject"], "CN=ca");
    // The arguments are unchanged and only the anchor differs: a certificate that comes with the
    // token helps to build the chain but is not an end for it.
    const auto untrusted = qv::checkTimestampReply(kCommand, args, {(dir_ / "other-ca.pem").string(), ""});
    EXPECT_EQ(untrusted.value["code"], "untrusted");
    args["certificates"] = {"non base64!"};
    EXPECT_EQ(qv::checkTimestampReply(kCommand, args, {}).value, qv::invalidArguments(kCommand, "certificates").value);
}

// A token dated later than a minute past the clock is refused; one within the minute is not.
TEST_F(TimestampReply, ATokenDatedInTheFutureIsRefused) {
    const std::string good = slurp(dir_ / "good.tsr");
    // checkTimestampBytes takes the fingerprint as raw bytes, while the command takes it in
    // hexadecimal.
    const std::string fingerprint = *qv::bytesFromHex(kFingerprint);
    const qv::TrustAnchors anchors{(dir_ / "ca.pem").string(), ""};
    // after_ was read once the reply was made, so the token's time is this or slightly earlier.
    const auto tokenTime = std::chrono::system_clock::time_point(std::chrono::milliseconds(after_));
    qv::TokenDemands demands;
    // The token is at most 30 s ahead of this clock, so within the minute.
    demands.now = tokenTime - std::chrono::seconds(30);
    EXPECT_TRUE(qv::checkTimestampBytes(good, fingerprint, demands, anchors).ok);
    // Now the token is 90 s ahead, less the time it took to make the reply. That stays over the
    // minute as long as making it took under 30 s.
    demands.now = tokenTime - std::chrono::seconds(90);
    const auto future = qv::checkTimestampBytes(good, fingerprint, demands, anchors);
    EXPECT_EQ(future.value["code"], "future");
    EXPECT_EQ(future.value["message"],
              "La marca temporale è datata nel futuro, oltre un minuto dopo l'ora di questo computer.");
}

// The firm's authority must answer with the policy the firm set; a token given to verify is
// judged without it.
TEST_F(TimestampReply, APinnedPolicyMustBeTheTokens) {
    const std::string good = slurp(dir_ / "good.tsr");
    const std::string fingerprint = *qv::bytesFromHex(kFingerprint);
    const qv::TrustAnchors anchors{(dir_ / "ca.pem").string(), ""};
    qv::TokenDemands demands;
    demands.policy = kPolicy;
    EXPECT_TRUE(qv::checkTimestampBytes(good, fingerprint, demands, anchors).ok);
    // The token is as good as before; only the demand changes. The message must name both the
    // policy asked for and the one found.
    demands.policy = "1.2.3.4.1";
    const auto other = qv::checkTimestampBytes(good, fingerprint, demands, anchors);
    EXPECT_EQ(other.value["code"], "other-policy");
    EXPECT_EQ(other.value["message"],
              "La marca temporale non porta la politica richiesta all'autorità dello studio "
              "(1.2.3.4.1), ma la politica " +
                  std::string(kPolicy) + ".");
}

// Leading zeros leave the number as it is, so comparing the two as text would wrongly refuse this.
TEST_F(TimestampReply, NonceIsComparedAsANumber) { EXPECT_TRUE(check(slurp(dir_ / "good.tsr"), "00" + nonce_).ok); }

constexpr const char* kUntrusted =
    "Il certificato dell'autorità non risale a nessun certificato di fiducia, né dello studio né del sistema.";

// One refusal and what leads to it. The reply and the nonce are functions because the cases are
// listed before SetUpTestSuite has run, when dir_ and nonce_ are still empty; the test calls them
// once both are set. They are plain function pointers, so a lambda given here cannot capture
// anything.
struct RefusalCase {
    const char* name;
    const char* code;
    std::string (*reply)(const fs::path& dir);
    std::optional<std::string> (*nonce)(const std::string& asked);
    const char* reason;
    const char* trusted = "ca.pem";
};

// GoogleTest finds this by the type and shows the case's name instead of the bytes of the struct.
void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

std::string fileIn(const fs::path& dir, const char* name) { return slurp(dir / name); }
std::optional<std::string> askedNonce(const std::string& asked) { return asked; }
std::optional<std::string> noNonce(const std::string&) { return std::nullopt; }
// Two more digits always make another number: "AB" is 171 and "AB01" is 43777. It also stays valid
// hexadecimal, so it is not refused as an argument.
std::optional<std::string> otherNonce(const std::string& asked) { return asked + "01"; }

class TimestampReplyRefusal : public TimestampReply, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TimestampReplyRefusal, IsRefusedWithItsReason) {
    const auto& refusal = GetParam();
    // The fingerprint is the same for every case; the reply, the nonce and the firm's anchors are
    // what vary.
    const auto result = check(refusal.reply(dir_), refusal.nonce(nonce_), kFingerprint, dir_ / refusal.trusted);
    EXPECT_FALSE(result.ok);
    // The unreadable file's refusal goes on with the file's path.
    EXPECT_EQ(result.value["code"], refusal.code);
    EXPECT_THAT(result.value["message"].get<std::string>(), ::testing::StartsWith(refusal.reason));
}

INSTANTIATE_TEST_SUITE_P(
    Checks, TimestampReplyRefusal,
    ::testing::Values(
        RefusalCase{
            "Rejected", "rejected", [](const fs::path& d) { return fileIn(d, "rejected.tsr"); }, askedNonce,
            "Marca temporale rifiutata dall'autorità. Motivo indicato: Message digest algorithm is not supported."},
        RefusalCase{"WrongImprint", "other-document", [](const fs::path& d) { return fileIn(d, "other.tsr"); }, noNonce,
                    "La marca temporale non riguarda questo documento."},
        RefusalCase{"WrongNonce", "other-request", [](const fs::path& d) { return fileIn(d, "good.tsr"); }, otherNonce,
                    "La marca temporale non risponde a questa richiesta (nonce diverso)."},
        RefusalCase{"NonceAskedTokenHasNone", "other-request",
                    [](const fs::path& d) { return fileIn(d, "no-nonce.tsr"); }, askedNonce,
                    "La marca temporale non risponde a questa richiesta (nonce diverso)."},
        RefusalCase{"SignatureAltered", "bad-signature",
                    [](const fs::path& d) { return withSignatureAltered(fileIn(d, "good.tsr")); }, askedNonce,
                    "La firma della marca temporale non è valida."},
        RefusalCase{"SignerOfAnotherCa", "untrusted", [](const fs::path& d) { return fileIn(d, "stranger.tsr"); },
                    askedNonce, kUntrusted},
        RefusalCase{"TrustedIsAnotherCa", "untrusted", [](const fs::path& d) { return fileIn(d, "good.tsr"); },
                    askedNonce, kUntrusted, "other-ca.pem"},
        RefusalCase{"SignerCertificateNowhere", "no-signer",
                    [](const fs::path& d) { return fileIn(d, "without-certificate.tsr"); }, noNonce,
                    "La marca temporale non contiene il certificato dell'autorità che l'ha firmata."},
        RefusalCase{"ExpiredSigner", "outside-validity", [](const fs::path& d) { return fileIn(d, "expired.tsr"); },
                    askedNonce,
                    "La marca temporale è datata fuori dal periodo di validità del certificato dell'autorità."},
        RefusalCase{"Junk", "unreadable", [](const fs::path&) { return std::string("\x30\x03junk and more", 16); },
                    askedNonce, "La risposta dell'autorità non è una marca temporale leggibile."},
        RefusalCase{"GoodReplyWithTrailingBytes", "unreadable",
                    [](const fs::path& d) { return fileIn(d, "good.tsr") + "x"; }, askedNonce,
                    "La risposta dell'autorità non è una marca temporale leggibile."},
        RefusalCase{"Empty", "unreadable", [](const fs::path&) { return std::string(); }, askedNonce,
                    "La risposta dell'autorità non è una marca temporale leggibile."},
        RefusalCase{"TrustedFileMissing", "untrusted", [](const fs::path& d) { return fileIn(d, "good.tsr"); },
                    askedNonce, kUntrusted, "missing.pem"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimestampReply, ArgumentsOfTheWrongShapeAreRefusedByName) {
    const std::string good = base64(slurp(dir_ / "good.tsr"));
    const qv::TrustAnchors trusted{(dir_ / "ca.pem").string()};
    // Every argument before the one named is good, so the refusal can only be about that key. The
    // fingerprint is first cut to 62 of its 64 digits, then given a first character that is not
    // hexadecimal. The nonce is tried with a prefix, empty, and as a JSON number instead of a
    // string.
    const struct {
        json args;
        const char* key;
    } cases[] = {
        {{{"fingerprint", kFingerprint}}, "reply"},
        {{{"reply", "non base64!"}, {"fingerprint", kFingerprint}}, "reply"},
        {{{"reply", good}}, "fingerprint"},
        {{{"reply", good}, {"fingerprint", std::string(kFingerprint).substr(2)}}, "fingerprint"},
        {{{"reply", good}, {"fingerprint", std::string(kFingerprint).replace(0, 1, "g")}}, "fingerprint"},
        {{{"reply", good}, {"fingerprint", kFingerprint}, {"nonce", "0x12"}}, "nonce"},
        {{{"reply", good}, {"fingerprint", kFingerprint}, {"nonce", ""}}, "nonce"},
        {{{"reply", good}, {"fingerprint", kFingerprint}, {"nonce", 12}}, "nonce"},
    };
    for (const auto& [args, key] : cases) {
        const auto result = qv::checkTimestampReply(kCommand, args, trusted);
        EXPECT_FALSE(result.ok) << args;
        EXPECT_EQ(result.value, qv::invalidArguments(kCommand, key).value) << args;
    }
}

// Which document a token beside one is about, trusted or not: a granted reply's or a bare token's
// imprint; nothing for a refusal, another hash or bytes that are not a token.
TEST_F(TimestampReply, ImprintIsTheFingerprintAGrantedReplyOrTokenWasGivenFor) {
    // The imprint comes back as raw bytes, so the expected values are decoded from hexadecimal.
    const std::string abc = QByteArray::fromHex(kFingerprint).toStdString();
    const std::string other = QByteArray::fromHex(kOtherFingerprint).toStdString();
    // stranger.tsr is "untrusted" to the full check but still has an imprint, as trust plays no
    // part here. The reply with a byte more has none: input that is not wholly a reply or token
    // gives nothing, even if it begins with one.
    const struct {
        const char* label;
        std::string der;
        std::optional<std::string> imprint;
    } cases[] = {
        {"a granted reply", slurp(dir_ / "good.tsr"), abc},
        {"its bare token", slurp(dir_ / "good.tst"), abc},
        {"a reply signed by an authority not trusted", slurp(dir_ / "stranger.tsr"), abc},
        {"a reply for another document", slurp(dir_ / "other.tsr"), other},
        {"a refusal", slurp(dir_ / "rejected.tsr"), std::nullopt},
        {"a reply and a byte more", slurp(dir_ / "good.tsr") + '\0', std::nullopt},
        {"no token at all", "prova precedente", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(qv::timestampImprint(c.der), c.imprint) << c.label;
}

// Real tokens of public authorities, for the bytes "hello\n" (github/ietf-cms test fixtures, see
// data/public-tokens/README.md), and the same with one byte changed: the verdict is OpenSSL's,
// with the system's store as the only anchors.
TEST(PublicTokens, AreJudgedAsOpensslJudgesThem) {
    const fs::path data = fs::path(QV_TEST_DATA_DIR) / "public-tokens";
    const std::string hello = slurp(data / "hello.txt");
    const struct {
        const char* file;
        const char* code;  // nullptr: valid
        const char* anchor;
    } tokens[] = {
        {"digicert.tsr", nullptr, "CN=DigiCert Assured ID Root CA,OU=www.digicert.com,O=DigiCert Inc,C=US"},
        // Its root, VeriSign Universal Root Certification Authority, is no longer in Debian's store.
        {"symantec.tsr", "untrusted", ""},
        // Neither carries its signer's certificate.
        {"comodo.tsr", "no-signer", ""},
        {"globalsign.tsr", "no-signer", ""},
    };
    for (const auto& token : tokens) {
        // The second document differs in one letter, so no token here can be about it.
        for (const std::string& document : {hello, std::string("hellp\n")}) {
            const bool original = document == hello;
            const fs::path documentFile = fs::temp_directory_path() / "qv-public-token-document.txt";
            // The stream closes at the end of the statement, before openssl opens the file.
            std::ofstream(documentFile, std::ios::binary) << document;
            const std::string openssl = "openssl ts -verify -data '" + documentFile.string() + "' -in '" +
                                        (data / token.file).string() + "' -CAfile " + qv::kSystemTrustFile +
                                        " >/dev/null 2>&1";
            // The exit status is openssl's verdict: 0 only when it accepts the token.
            const bool opensslAccepts = std::system(openssl.c_str()) == 0;
            const std::string fingerprint =
                QCryptographicHash::hash(QByteArray::fromStdString(document), QCryptographicHash::Sha256).toStdString();
            // Only the firm's file is given; the system's is left at its default, which the caFile
            // check below expects to be kSystemTrustFile.
            const auto result = qv::checkTimestampBytes(slurp(data / token.file), fingerprint, {},
                                                        {(data / "no-firm-anchors.pem").string()});
            EXPECT_EQ(result.ok, opensslAccepts) << token.file << " original " << original << ": " << result.value;
            // The wrong document is reported even for tokens that are "untrusted" or "no-signer"
            // with the right one, so the imprint has to be judged before the signer. A change in
            // that order would show here.
            if (!original) {
                EXPECT_EQ(result.value["code"], "other-document") << token.file;
                continue;
            }
            // Ends the round for refused tokens, as the checks that follow read the anchor of an
            // accepted one.
            if (token.code) {
                EXPECT_EQ(result.value["code"], token.code) << token.file;
                continue;
            }
            EXPECT_EQ(result.value["anchor"]["subject"], token.anchor);
            EXPECT_EQ(result.value["anchor"]["origin"], "system");
            EXPECT_EQ(result.value["caFile"], qv::kSystemTrustFile);
        }
    }
}

// A firm that trusts Symantec's time-stamping CA itself (the issuer in the token) takes its token,
// as `openssl ts -verify -partial_chain` does with that CA as its only anchor.
TEST(PublicTokens, ATokenBeyondTheSystemsStoreReachesTheFirmsAnchor) {
    const fs::path data = fs::path(QV_TEST_DATA_DIR) / "public-tokens";
    const fs::path anchor = fs::temp_directory_path() / "qv-symantec-ca.pem";
    // The certificates in the token are printed one after another, each below its subject line.
    // awk starts at the subject holding "TimeStamping CA" and prints from there on, and sed keeps
    // only the PEM blocks, so certificates listed earlier are left out.
    const std::string extract = "openssl ts -reply -in '" + (data / "symantec.tsr").string() +
                                "' -token_out | openssl pkcs7 -inform DER -print_certs |"
                                " awk '/subject=.*TimeStamping CA/{f=1} f' | sed -n '/BEGIN/,/END/p' > '" +
                                anchor.string() + "'";
    ASSERT_EQ(std::system(extract.c_str()), 0);
    // -partial_chain lets openssl end the chain at a trusted certificate that is not self-signed,
    // such as this CA. Without it a root would be required.
    const std::string openssl = "openssl ts -verify -data '" + (data / "hello.txt").string() + "' -in '" +
                                (data / "symantec.tsr").string() + "' -CAfile '" + anchor.string() +
                                "' -partial_chain >/dev/null 2>&1";
    EXPECT_EQ(std::system(openssl.c_str()), 0);
    const std::string fingerprint =
        QCryptographicHash::hash(QByteArray::fromStdString(slurp(data / "hello.txt")), QCryptographicHash::Sha256)
            .toStdString();
    const auto result = qv::checkTimestampBytes(slurp(data / "symantec.tsr"), fingerprint, {}, {anchor.string()});
    ASSERT_TRUE(result.ok) << result.value;
    // The anchor is the intermediate CA itself, not the root above it.
    EXPECT_EQ(result.value["anchor"]["subject"],
              "CN=Symantec SHA256 TimeStamping CA,OU=Symantec Trust Network,O=Symantec Corporation,C=US");
    EXPECT_EQ(result.value["anchor"]["origin"], "firm");
    EXPECT_EQ(result.value["policy"], "2.16.840.1.113733.1.7.23.3");
    fs::remove(anchor);
}

TEST(TimestampReplyCommand, IsInTheTableAndAnswersOnTheWindowsThread) {
    WindowQueue window;
    // A single worker, which hands its results to the window's queue through post().
    qv::CommandState state{.documents = std::make_unique<qv::DocumentCommands>(), .pool{1, window.post()}};
    std::optional<qv::CommandResult> answer;
    // True means that the command's name was found in the table; the answer itself comes later.
    ASSERT_TRUE(qv::dispatchCommand(state, kCommand, {{"reply", ""}},
                                    [&answer](qv::CommandResult result) { answer = std::move(result); }));
    // Nothing may arrive before the window's queue has run. An answer given directly from
    // dispatchCommand or from the worker would break that rule.
    EXPECT_FALSE(answer.has_value());
    // Runs the queued work until the answer is in. The callback writes to a local by reference, so
    // the test must not end before this.
    ASSERT_TRUE(window.runUntil([&answer] { return answer.has_value(); }));
    // The reply is given and the fingerprint is not, so the refusal names the fingerprint.
    EXPECT_EQ(answer->value, qv::invalidArguments(kCommand, "fingerprint").value);
}

}  // namespace
