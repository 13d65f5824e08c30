// Compiled per program, so the development server's origin is accepted, and its own data kept, by
// the page-development program alone.
#include "program/page_origin.h"

#include <QFile>
#include <QStandardPaths>

#include "core/config.h"

namespace qv {

#ifdef QV_PAGE_DEV_MODE
// The development server serves the page from frontend/ with hot reload.
std::string_view pageOrigin() { return kDevUrl; }

std::string_view programIdentifier() {
    static const std::string identifier = std::string(kAppIdentifier) + ".dev";
    return identifier;
}
#else
std::string_view pageOrigin() { return kAppOrigin; }

std::string_view programIdentifier() { return kAppIdentifier; }
#endif

std::string programDataFolder() {
    const std::string_view identifier = programIdentifier();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + '/' +
                           QString::fromUtf8(identifier.data(), static_cast<qsizetype>(identifier.size()));
    return QFile::encodeName(folder).toStdString();
}

bool isPageOf(std::string_view pageUrl, std::string_view origin) {
    if (pageUrl.substr(0, origin.size()) != origin) return false;
    std::string_view rest = pageUrl.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool isAppPage(std::string_view pageUrl) { return isPageOf(pageUrl, pageOrigin()); }

std::string addressText(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

bool isAppAddress(const QUrl& url) { return isAppPage(addressText(url)); }

}  // namespace qv
