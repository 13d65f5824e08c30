#include "credentials.h"

#include <string_view>

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "config.h"
#include "page_origin.h"

namespace qv {
namespace {

// The only entry the page may touch: the session token.
constexpr std::string_view kTokenKey = "qv_auth_token";
constexpr const char* kStoreFailurePrefix = "Archivio credenziali non disponibile: ";

std::string unknownKeyMessage(std::string_view command) {
    return "invalid args `key` for command `" + std::string(command) + "`: only `" + std::string(kTokenKey) +
           "` may be used";
}

// The error text comes from the store itself; it never carries the secret.
CommandResult storeFailure(const QKeychain::Job& job) {
    return failure("store-failed", kStoreFailurePrefix + job.errorString().toStdString());
}

template <typename Job>
Job* newJob() {
    // The Secret Service groups our entries under the program's identifier.
    const std::string_view service = programIdentifier();
    auto* job = new Job(QString::fromUtf8(service.data(), static_cast<qsizetype>(service.size())));
    job->setAutoDelete(true);
    // Never keep the token in a plain settings file when no Secret Service answers.
    job->setInsecureFallback(false);
    job->setKey(QString::fromUtf8(kTokenKey.data(), static_cast<qsizetype>(kTokenKey.size())));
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

void readToken(const Respond& respond) {
    startJob(newJob<QKeychain::ReadPasswordJob>(), [respond](const QKeychain::ReadPasswordJob& read) {
        if (read.error() == QKeychain::NoError) respond({true, read.textData().toStdString()});
        else if (read.error() == QKeychain::EntryNotFound) respond({true, nullptr});
        else respond(storeFailure(read));
    });
}

void writeToken(const std::string& value, const Respond& respond) {
    auto* job = newJob<QKeychain::WritePasswordJob>();
    job->setTextData(QString::fromStdString(value));
    startJob(job, [respond](const QKeychain::WritePasswordJob& written) {
        if (written.error() == QKeychain::NoError) respond({true, nullptr});
        else respond(storeFailure(written));
    });
}

// Removing an entry that is not there leaves the store as asked: not a failure.
void removeToken(const Respond& respond) {
    startJob(newJob<QKeychain::DeletePasswordJob>(), [respond](const QKeychain::DeletePasswordJob& deleted) {
        const auto error = deleted.error();
        if (error == QKeychain::NoError || error == QKeychain::EntryNotFound) respond({true, nullptr});
        else respond(storeFailure(deleted));
    });
}

// Refuses the call unless its key is the token's; true when the call may go on.
bool isTokenKey(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    const auto key = stringArgument(args, "key");
    if (!key) respond(invalidArguments(command, "key"));
    else if (*key != kTokenKey) respond(failure("unknown-key", unknownKeyMessage(command)));
    return key && *key == kTokenKey;
}

}  // namespace

void getToken(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    if (isTokenKey(command, args, respond)) readToken(respond);
}

void setToken(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    if (!isTokenKey(command, args, respond)) return;
    if (const auto value = stringArgument(args, "value")) writeToken(*value, respond);
    else respond(invalidArguments(command, "value"));
}

void deleteToken(std::string_view command, const nlohmann::json& args, const Respond& respond) {
    if (isTokenKey(command, args, respond)) removeToken(respond);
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
