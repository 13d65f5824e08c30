#include "core/credential_commands.h"

#include <optional>
#include <string_view>

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "core/config.h"
#include "core/program_identity.h"

namespace qv {
namespace {

// The entries the page may touch: the session token, and the account of the firm's time-stamping
// authority (a JSON text the page writes and reads whole).
constexpr std::string_view kKeys[] = {"qv_auth_token", "qv_tsa_credentials"};
constexpr std::string_view kTsaAccountKey = kKeys[1];
constexpr const char* kStoreFailurePrefix = "Archivio credenziali non disponibile: ";

std::string unknownKeyMessage(std::string_view command) {
    std::string known;
    for (const std::string_view key : kKeys) known += (known.empty() ? "`" : "` or `") + std::string(key);
    return "invalid args `key` for command `" + std::string(command) + "`: only " + known + "` may be used";
}

// The error text comes from the store itself; it never carries the secret.
CommandResult storeFailure(const QKeychain::Job& job) {
    return failure("store-failed", kStoreFailurePrefix + job.errorString().toStdString());
}

template <typename Job>
Job* newJob(std::string_view key) {
    // The Secret Service groups our entries under the program's identifier.
    const std::string_view service = programIdentifier();
    auto* job = new Job(QString::fromUtf8(service.data(), static_cast<qsizetype>(service.size())));
    job->setAutoDelete(true);
    // Never keep a secret in a plain settings file when no Secret Service answers.
    job->setInsecureFallback(false);
    job->setKey(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
    return job;
}

// Jobs asked for and not yet finished; the event-loop thread alone counts them.
int gJobsInFlight = 0;
QEventLoop* gSettling = nullptr;

void jobEnded() {
    --gJobsInFlight;
    if (gJobsInFlight == 0 && gSettling) gSettling->quit();
}

template <typename Job, typename OnFinished>
void startJob(Job* job, OnFinished onFinished) {
    ++gJobsInFlight;
    QObject::connect(job, &QKeychain::Job::finished, [onFinished](QKeychain::Job* finished) {
        onFinished(*static_cast<Job*>(finished));
        jobEnded();
    });
    job->start();
}

void readSecret(std::string_view key, const Respond& respond) {
    startJob(newJob<QKeychain::ReadPasswordJob>(key), [respond](const QKeychain::ReadPasswordJob& read) {
        if (read.error() == QKeychain::NoError) respond({true, read.textData().toStdString()});
        else if (read.error() == QKeychain::EntryNotFound) respond({true, nullptr});
        else respond(storeFailure(read));
    });
}

void writeSecret(std::string_view key, const std::string& value, const Respond& respond) {
    auto* job = newJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(QString::fromStdString(value));
    startJob(job, [respond](const QKeychain::WritePasswordJob& written) {
        if (written.error() == QKeychain::NoError) respond({true, nullptr});
        else respond(storeFailure(written));
    });
}

// Removing an entry that is not there leaves the store as asked: not a failure.
void removeSecret(std::string_view key, const Respond& respond) {
    startJob(newJob<QKeychain::DeletePasswordJob>(key), [respond](const QKeychain::DeletePasswordJob& deleted) {
        const auto error = deleted.error();
        if (error == QKeychain::NoError || error == QKeychain::EntryNotFound) respond({true, nullptr});
        else respond(storeFailure(deleted));
    });
}

// The key of the call when it is one of kKeys; otherwise none, and the call is answered with its refusal.
std::optional<std::string_view> knownKey(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    const auto key = stringArgument(args, "key");
    if (!key) {
        respond(invalidArguments(command, "key"));
        return std::nullopt;
    }
    for (const std::string_view known : kKeys)
        if (*key == known) return known;
    respond(failure("unknown-key", unknownKeyMessage(command)));
    return std::nullopt;
}

}  // namespace

void getCredential(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    if (const auto key = knownKey(command, args, respond)) readSecret(*key, respond);
}

void setCredential(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    const auto key = knownKey(command, args, respond);
    if (!key) return;
    if (const auto value = stringArgument(args, "value")) writeSecret(*key, *value, respond);
    else respond(invalidArguments(command, "value"));
}

void deleteCredential(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    if (const auto key = knownKey(command, args, respond)) removeSecret(*key, respond);
}

std::optional<TsaAccount> tsaAccountOfText(const std::string& text) {
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;
    const auto user = stringArgument(value, "user");
    const auto password = stringArgument(value, "password");
    if (!user || !password || user->empty() || password->empty() || user->find(':') != std::string::npos)
        return std::nullopt;
    return TsaAccount{*user, *password};
}

void readTsaAccount(std::function<void(std::optional<TsaAccount>)> done) {
    startJob(newJob<QKeychain::ReadPasswordJob>(kTsaAccountKey), [done](const QKeychain::ReadPasswordJob& read) {
        done(read.error() == QKeychain::NoError ? tsaAccountOfText(read.textData().toStdString()) : std::nullopt);
    });
}

void settleCredentialJobs(std::chrono::milliseconds limit) {
    if (gJobsInFlight == 0) return;
    QEventLoop loop;
    gSettling = &loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    gSettling = nullptr;
}

}  // namespace qv
