/*
 * Hooks the profile's download signal, so one call serves all pages of that profile for as long as
 * it lives.
 */
#include "shell/downloads.h"

#include <QDir>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace qv {

void saveDownloadsWithoutAsking(QWebEngineProfile& profile) {
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &profile,
                     [](QWebEngineDownloadRequest* download) {
                         const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
                         QDir().mkpath(folder);
                         // Set before accept(): the engine takes no new folder once a download is
                         // accepted.
                         download->setDownloadDirectory(folder);
                         download->accept();
                     });
}

}  // namespace qv
