#include "shell/app_scheme.h"

#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <optional>

namespace qv {
namespace {

constexpr char kScheme[] = "quorvane";
constexpr char kHost[] = "localhost";

// Answers on the window's thread, not on the commands' pool: the page's three files take about two
// milliseconds to decompress, all of them, and they are asked for just as a new page load starts,
// when the pool is ending the earlier load's work and must not drop or queue them.
class BundleSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    explicit BundleSchemeHandler(std::span<const BundleEntry> bundle) : bundle_(bundle) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestUrl().host() != QLatin1String(kHost)) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        const std::string path = job->requestUrl().path(QUrl::FullyEncoded).toStdString();
        reply(job, answerBundleRequest(bundle_, path));
    }

private:
    static void reply(QWebEngineUrlRequestJob* job, const std::optional<BundleAnswer>& answer) {
        if (!answer) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        auto* buffer = new QBuffer(job);
        buffer->setData(answer->bytes.data(), static_cast<qsizetype>(answer->bytes.size()));
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArray::fromStdString(answer->mediaType), buffer);
    }

    std::span<const BundleEntry> bundle_;
};

}  // namespace

void registerAppScheme() {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // Secure so the page gets crypto.subtle and the directory picker; not local, or the page
    // could reach no network service at all.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

std::unique_ptr<QWebEngineUrlSchemeHandler> installAppScheme(QWebEngineProfile& profile,
                                                             std::span<const BundleEntry> bundle) {
    auto handler = std::make_unique<BundleSchemeHandler>(bundle);
    profile.installUrlSchemeHandler(kScheme, handler.get());
    return handler;
}

}  // namespace qv
