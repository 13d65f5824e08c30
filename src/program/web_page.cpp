#include "program/web_page.h"

#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEnginePage>

#include "core/chosen_paths.h"
#include "core/command_routes.h"
#include "core/system_dialogs.h"
#include "program/page_console.h"
#include "program/page_origin.h"

#ifdef QV_TEST_HOOKS
#include <QProcessEnvironment>
#endif

namespace qv {
namespace {

// The system's dialogs the window opens.
enum class Dialog { Folder, Files, Certificate };

#ifdef QV_TEST_HOOKS
// Test program only: end-to-end tests answer the system's file and folder dialogs through the
// environment (QV_TEST_PICK_FOLDER: one folder; QV_TEST_PICK_FILES: files separated by ':';
// QV_TEST_PICK_CERTIFICATE: one certificate file; empty: the dialog is cancelled). Absent when the
// variable is not set: the real dialog opens. The names are in the test program only.
std::optional<QStringList> environmentAnswer(Dialog dialog) {
    const auto environment = QProcessEnvironment::systemEnvironment();
    const QString variable = dialog == Dialog::Folder  ? QStringLiteral("QV_TEST_PICK_FOLDER")
                             : dialog == Dialog::Files ? QStringLiteral("QV_TEST_PICK_FILES")
                                                       : QStringLiteral("QV_TEST_PICK_CERTIFICATE");
    if (!environment.contains(variable)) return std::nullopt;
    const QString value = environment.value(variable);
    if (dialog != Dialog::Files) return value.isEmpty() ? QStringList{} : QStringList{value};
    return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}
#else
std::optional<QStringList> environmentAnswer(Dialog) { return std::nullopt; }
#endif

// The folder buttons inside the window (notarize, explorer): the host lists the folder itself,
// where the page's folder picker would have the browser make a File of every document first
// (seconds of the window's time for a folder of thousands).
std::string askForFolder() {
    QString folder;
    if (const auto answer = environmentAnswer(Dialog::Folder)) {
        folder = answer->value(0);
    } else {
        folder = QFileDialog::getExistingDirectory(QApplication::activeWindow(), QStringLiteral("Seleziona Cartella"),
                                                   dialogStartFolder());
        rememberDialogChoice(folder, true);
    }
    return QFile::encodeName(folder).toStdString();
}

// A certificate file of the firm's time-stamping authority (settings) or of a token's signer
// (verify screen); the host reads it, the page never names a path.
std::string askForCertificate() {
    QString file;
    if (const auto answer = environmentAnswer(Dialog::Certificate)) {
        file = answer->value(0);
    } else {
        file = QFileDialog::getOpenFileName(QApplication::activeWindow(), QStringLiteral("Seleziona certificato"),
                                            dialogStartFolder(),
                                            QStringLiteral("Certificati (*.pem *.crt *.cer *.der);;Tutti i file (*)"));
        rememberDialogChoice(file, false);
    }
    return QFile::encodeName(file).toStdString();
}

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
    AppPage(QWebEngineProfile& profile, QObject* parent, ChosenPaths& chosen)
        : QWebEnginePage(&profile, parent), chosen_(chosen) {
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this, &answerFileSystemAccess);
    }

protected:
    // The window only ever shows the app's own documents; frames inside it may load what they like.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return !isMainFrame || isAppAddress(url);
    }

    // What the user picks in the page's file and folder inputs is the choice the page's input
    // handler takes from the host, with handles for what it asks for (take_choice).
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override {
        const QStringList chosen = answerFileDialog(mode, oldFiles, acceptedMimeTypes);
        std::vector<std::string> paths;
        for (const QString& path : chosen) paths.push_back(QFile::encodeName(path).toStdString());
        chosen_.recordChoice(paths);
        return chosen;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override {
        relayPageConsoleLine(levelOf(level), message, line, source);
    }

private:
    static ConsoleLevel levelOf(JavaScriptConsoleMessageLevel level) {
        switch (level) {
        case InfoMessageLevel:
            return ConsoleLevel::Info;
        case WarningMessageLevel:
            return ConsoleLevel::Warning;
        case ErrorMessageLevel:
            break;
        }
        return ConsoleLevel::Error;
    }

    QStringList answerFileDialog(FileSelectionMode mode, const QStringList& oldFiles,
                                 const QStringList& acceptedMimeTypes) {
        if (auto answer = environmentAnswer(mode == FileSelectUploadFolder ? Dialog::Folder : Dialog::Files))
            return *answer;
        return openFileDialog(mode, oldFiles, acceptedMimeTypes);
    }

    // The page's pickers (every kind of file, one or many files, a folder) open where the user last
    // chose something, with an Italian title; Qt's own choice of its working folder means nothing to
    // the user. Anything else the engine may ask for keeps Qt's dialog.
    QStringList openFileDialog(FileSelectionMode mode, const QStringList& oldFiles,
                               const QStringList& acceptedMimeTypes) {
        QWidget* parent = QApplication::activeWindow();
        QStringList chosen;
        if (mode == FileSelectOpenMultiple && acceptedMimeTypes.isEmpty()) {
            chosen = QFileDialog::getOpenFileNames(parent, QStringLiteral("Seleziona File"), dialogStartFolder());
        } else if (mode == FileSelectUploadFolder) {
            const QString folder =
                QFileDialog::getExistingDirectory(parent, QStringLiteral("Seleziona Cartella"), dialogStartFolder());
            if (!folder.isEmpty()) chosen = QStringList{folder};
        } else {
            return QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
        }
        if (!chosen.isEmpty()) rememberDialogChoice(chosen.first(), mode == FileSelectUploadFolder);
        return chosen;
    }

    ChosenPaths& chosen_;
};

// A4 with the margins of a printed letter; the page's print style lays the report out inside them.
QPageLayout reportLayout() {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15),
                       QPageLayout::Millimeter);
}

}  // namespace

QWebEnginePage* createAppPage(QWebEngineProfile& profile, QObject* parent, CommandState& commands) {
    commands.askFolder = &askForFolder;
    commands.askCertificate = &askForCertificate;
    auto* page = new AppPage(profile, parent, commands.chosen);
    commands.printPage = [guarded = QPointer<QWebEnginePage>(page),
                          &pool = commands.pool](std::function<void(std::string)> done) {
        if (!guarded) return done({});
        // A print that ends after the page loaded anew shows the new page: it is not saved.
        guarded->printToPdf(
            [done, load = pool.currentLoad()](const QByteArray& pdf) {
                if (!load->load()) done(pdf.toStdString());
            },
            reportLayout());
    };
    return page;
}

}  // namespace qv
