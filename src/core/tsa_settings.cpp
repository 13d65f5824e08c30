/*
 * Keeps a time-stamping authority's address, policy and trust anchors in two files of one folder,
 * and answers the commands that change them. A change checks its input, reads the settings in
 * force with readTsaSettings, alters them in memory and passes the full set to saveSettings, which
 * writes both files and answers what it then reads back. Since the anchors in force are saved
 * along with the rest, the first change copies the default ones into the folder. No lock spans the
 * read and the write, so two changes must not overlap.
 */
#include "core/tsa_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <utility>
#include <vector>

#include "core/certificates.h"
#include "core/config.h"
#include "core/program_identity.h"

namespace qv {
namespace {

using nlohmann::json;

constexpr const char* kAuthorityFileName = "tsa-authority.json";
constexpr const char* kAnchorsFileName = "tsa-anchors.pem";

namespace texts {
constexpr const char* kNotAnAddress =
    "L'indirizzo dell'autorità non è valido: serve un indirizzo completo, per esempio https://tsa.esempio.it/rfc3161.";
constexpr const char* kNotHttps =
    "L'indirizzo dell'autorità deve usare https: http è ammesso solo per un'autorità su questo computer "
    "(127.0.0.1, ::1, localhost).";
constexpr const char* kAccountInAddress =
    "L'indirizzo dell'autorità non può contenere utente o password: salvali come credenziali dell'account.";
constexpr const char* kNotPolicy =
    "La politica deve essere un identificativo OID in cifre separate da punti, per esempio 1.2.3.4.1.";
constexpr const char* kNotCertificate = "Il file scelto non contiene certificati leggibili (PEM o DER).";
constexpr const char* kNotSaved = "Impossibile salvare le impostazioni dell'autorità di marcatura temporale: ";
}  // namespace texts

std::string inFolder(const TsaSettingsPlace& place, const char* name) { return place.folder + '/' + name; }

bool isLoopbackHost(const QString& host) {
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

// The match must cover the whole text: a first number from 0 to 2, then at least one more, none of
// those with a leading zero. "1.2.3" passes; "1", "3.1" and "1.02" do not. Empty text fails too,
// so callers test for it first.
bool isPolicy(const std::string& policy) {
    static const std::regex kDottedOid(R"([0-2](\.(0|[1-9][0-9]*))+)");
    return std::regex_match(policy, kDottedOid);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file in its folder (made when missing) holds the bytes whole, or is left as it was.
bool writeWhole(const std::string& path, const std::string& bytes) {
    const QString name = QFile::decodeName(path.c_str());
    if (!QDir().mkpath(QFileInfo(name).absolutePath())) return false;
    // QSaveFile writes to a temporary file and commit() renames it over the target. It remembers a
    // failed write and then makes commit() return false, so the result of write() needs no check
    // of its own.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return file.commit();
}

// Writes the settings as the user's from now on: the anchors first, so the authority's file
// never names anchors that are not there yet.
CommandResult saveSettings(const TsaSettingsPlace& place, const TsaSettings& settings,
                           const std::vector<Certificate>& anchors) {
    const json authority = {{"url", settings.url}, {"policy", settings.policy}};
    if (!writeWhole(inFolder(place, kAnchorsFileName), pemOf(anchors)) ||
        !writeWhole(inFolder(place, kAuthorityFileName), authority.dump(2) + "\n"))
        return failure("io", texts::kNotSaved + place.folder);
    return {true, describeTsaSettings(readTsaSettings(place), std::chrono::system_clock::now())};
}

}  // namespace

TsaSettingsPlace programTsaSettingsPlace() {
    const std::string_view identifier = programIdentifier();
    // GenericConfigLocation carries no application name, so the folder depends on
    // programIdentifier() and not on the names given to QCoreApplication.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/' +
                           QString::fromUtf8(identifier.data(), static_cast<qsizetype>(identifier.size()));
    return {QFile::encodeName(folder).toStdString(), std::string(defaultTsaUrl()), std::string(defaultTsaCaFile())};
}

TsaSettings readTsaSettings(const TsaSettingsPlace& place) {
    const std::string text = slurp(inFolder(place, kAuthorityFileName));
    const json stored = json::parse(text, nullptr, /*allow_exceptions=*/false);
    // A missing file reads as empty text and broken JSON parses to a discarded value; both give
    // the defaults as a whole. Any object counts as the user's choice: {} yields an empty url,
    // meaning no authority, and not defaultUrl.
    if (text.empty() || !stored.is_object()) return {place.defaultUrl, "", place.defaultAnchorsFile};
    const auto member = [&stored](const char* key) {
        return stored.contains(key) && stored[key].is_string() ? stored[key].get<std::string>() : std::string();
    };
    TsaSettings settings{member("url"), member("policy"), inFolder(place, kAnchorsFileName)};
    // A file edited by hand into something the settings screen would refuse counts as no authority.
    if (authorityAddressProblem(settings.url)) settings.url.clear();
    if (!settings.policy.empty() && !isPolicy(settings.policy)) settings.policy.clear();
    return settings;
}

TrustAnchors trustAnchorsOf(const TsaSettings& settings) { return {settings.anchorsFile, kSystemTrustFile}; }

std::optional<std::string> authorityAddressProblem(std::string_view url) {
    if (url.empty()) return std::nullopt;
    const QUrl address(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    // Text without a scheme, such as "tsa.esempio.it", parses as a relative path with no host and
    // is refused here.
    if (!address.isValid() || address.host().isEmpty() || address.isRelative()) return texts::kNotAnAddress;
    if (!address.userInfo().isEmpty()) return texts::kAccountInAddress;
    const QString scheme = address.scheme().toLower();
    if (scheme == QStringLiteral("https")) return std::nullopt;
    if (scheme == QStringLiteral("http") && isLoopbackHost(address.host())) return std::nullopt;
    return texts::kNotHttps;
}

json describeTsaSettings(const TsaSettings& settings, std::chrono::system_clock::time_point now) {
    json anchors = json::array();
    for (const auto& certificate : certificatesInFile(settings.anchorsFile))
        anchors.push_back(describeCertificate(certificate.get(), now));
    return {{"url", settings.url}, {"policy", settings.policy}, {"anchors", std::move(anchors)}};
}

CommandResult setTsaAuthority(const TsaSettingsPlace& place, std::string_view command, const json& args) {
    const auto url = stringArgument(args, "url");
    if (!url) return invalidArguments(command, "url");
    const auto policy = stringArgument(args, "policy");
    if (!policy) return invalidArguments(command, "policy");
    if (auto problem = authorityAddressProblem(*url)) return failure("invalid-address", std::move(*problem));
    if (!policy->empty() && !isPolicy(*policy)) return failure("invalid-policy", texts::kNotPolicy);
    // Read for the anchors in force. The url and the policy are both replaced, so a caller that
    // changes one must send the other unchanged.
    TsaSettings settings = readTsaSettings(place);
    settings.url = *url;
    settings.policy = *policy;
    return saveSettings(place, settings, certificatesInFile(settings.anchorsFile));
}

CommandResult addTsaAnchorsFrom(const TsaSettingsPlace& place, const std::string& file) {
    std::vector<Certificate> picked = certificatesInFile(file);
    if (picked.empty()) return failure("not-certificate", texts::kNotCertificate);
    const TsaSettings settings = readTsaSettings(place);
    std::vector<Certificate> anchors = certificatesInFile(settings.anchorsFile);
    std::set<std::string> known;
    for (const auto& anchor : anchors) known.insert(sha256Fingerprint(anchor.get()));
    int added = 0;
    for (auto& certificate : picked) {
        // Fingerprints go into the set as they are met, so a certificate repeated inside the
        // picked file is dropped like one already kept. With A and B kept and B, C, C picked, the
        // list becomes A, B, C and added is 1.
        if (!known.insert(sha256Fingerprint(certificate.get())).second) continue;
        anchors.push_back(std::move(certificate));
        ++added;
    }
    CommandResult saved = saveSettings(place, settings, anchors);
    if (saved.ok) saved.value["added"] = added;
    return saved;
}

CommandResult removeTsaAnchor(const TsaSettingsPlace& place, std::string_view command, const json& args) {
    const auto fingerprint = stringArgument(args, "fingerprint");
    if (!fingerprint) return invalidArguments(command, "fingerprint");
    const TsaSettings settings = readTsaSettings(place);
    std::vector<Certificate> anchors = certificatesInFile(settings.anchorsFile);
    // A fingerprint that matches nothing erases nothing and still answers the settings as a
    // success. The save writes the authority's file too, so removing the last of the default
    // anchors does not bring them back at the next read.
    std::erase_if(anchors, [&](const Certificate& anchor) { return sha256Fingerprint(anchor.get()) == *fingerprint; });
    return saveSettings(place, settings, anchors);
}

}  // namespace qv
