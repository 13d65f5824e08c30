#include "shell_page.h"

#include <QWebEngineFileSystemAccessRequest>
#include <QWebEnginePage>

#include "chosen_paths.h"
#include "page_origin.h"

#ifdef QV_TEST_HOOKS
#include <QProcessEnvironment>
#endif

namespace qv {
namespace {

// Reading a folder or file the user picked is what the explorer needs; writing is never granted.
void answerFileSystemAccess(QWebEngineFileSystemAccessRequest request) {
    if (isAppAddress(request.origin()) && request.accessFlags() == QWebEngineFileSystemAccessRequest::Read) {
        request.accept();
    } else {
        request.reject();
    }
}

class AppPage : public QWebEnginePage {
public:
    AppPage(QWebEngineProfile& profile, QObject* parent) : QWebEnginePage(&profile, parent) {
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this, &answerFileSystemAccess);
    }

protected:
    // The window only ever shows the app's own documents; frames inside it may load what they like.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return !isMainFrame || isAppAddress(url);
    }

    // What the user picks in the file and folder dialogs (the explorer's folders included) is
    // what the host may read for the page.
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override {
        const QStringList chosen = answerFileDialog(mode, oldFiles, acceptedMimeTypes);
        for (const QString& path : chosen) chosenPaths().remember(path.toStdString());
        return chosen;
    }

private:
#ifdef QV_TEST_HOOKS
    // Test program only: end-to-end tests answer the system's file and folder dialogs through the environment.
    QStringList answerFileDialog(FileSelectionMode mode, const QStringList& oldFiles,
                                 const QStringList& acceptedMimeTypes) {
        const auto environment = QProcessEnvironment::systemEnvironment();
        const bool folder = mode == FileSelectUploadFolder;
        const QString variable = folder ? QStringLiteral("QV_TEST_PICK_FOLDER") : QStringLiteral("QV_TEST_PICK_FILES");
        if (!environment.contains(variable)) return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
        const QString value = environment.value(variable);
        if (folder) return value.isEmpty() ? QStringList{} : QStringList{value};
        return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    }
#else
    QStringList answerFileDialog(FileSelectionMode mode, const QStringList& oldFiles,
                                 const QStringList& acceptedMimeTypes) {
        return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
    }
#endif
};

}  // namespace

QWebEnginePage* createAppPage(QWebEngineProfile& profile, QObject* parent) { return new AppPage(profile, parent); }

}  // namespace qv
