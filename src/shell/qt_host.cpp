#include "shell/qt_host.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QStandardPaths>
#include <QTranslator>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/credential_commands.h"
#include "core/system_dialogs.h"
#include "program/page_origin.h"
#include "shell/app_scheme.h"
#include "shell/downloads.h"
#include "shell/main_window.h"
#include "shell/zoom_guard.h"

namespace qv {
namespace {

using FailureLine = std::string (*)(const std::string&);

// How long a closed window waits for the Secret Service to take what the page asked of it.
constexpr std::chrono::seconds kCredentialSettleLimit{5};

QtMessageHandler gQtHandler = nullptr;
FailureLine gFatalMeans = nullptr;

std::string singleLine(const QString& message) { return message.simplified().toStdString(); }

// Qt reports what it cannot start (no display, no web engine process) as a fatal message and
// aborts; during start-up that is one of our start-up failures instead: one line, status 101.
void failStartupOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg || !gFatalMeans) return gQtHandler(type, context, message);
    std::fprintf(stderr, "%s\n", gFatalMeans(singleLine(message)).c_str());
    std::fflush(stderr);
    std::_Exit(kStartupFailureStatus);
}

// Fatal messages of Qt mean `line` until the guard ends.
class FatalMessagesMean {
public:
    explicit FatalMessagesMean(FailureLine line) {
        gFatalMeans = line;
        gQtHandler = qInstallMessageHandler(&failStartupOnFatal);
    }
    ~FatalMessagesMean() {
        qInstallMessageHandler(gQtHandler);
        gFatalMeans = nullptr;
    }
    FatalMessagesMean(const FatalMessagesMean&) = delete;
    FatalMessagesMean& operator=(const FatalMessagesMean&) = delete;
};

// Qt and Chromium read the process arguments: pass a fixed list so extra ones change nothing.
// Chromium takes only what follows --webEngineArgs; touch-screen pinch zoom is off there.
struct FixedArguments {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    int count = 0;
    explicit FixedArguments(const char* programPath) : texts{programPath, "--webEngineArgs", "--disable-pinch"} {
        for (std::string& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
        count = static_cast<int>(texts.size());
    }
    FixedArguments(const FixedArguments&) = delete;
    FixedArguments& operator=(const FixedArguments&) = delete;
};

// QApplication keeps references to the argument count and list: they live here, in place.
struct QtHost {
    QtHost(CommandHandler h, AppContext c, const char* programPath, CommandState& commands)
        : handler(std::move(h)), context(std::move(c)), arguments(programPath), commands(commands) {}
    CommandHandler handler;
    AppContext context;
    FixedArguments arguments;
    CommandState& commands;
    std::unique_ptr<QApplication> application;
};

std::unique_ptr<QWebEngineProfile> createProfile(const QString& folder) {
    const std::string_view identifier = programIdentifier();
    auto name = QString::fromUtf8(identifier.data(), static_cast<qsizetype>(identifier.size()));
    auto profile = std::make_unique<QWebEngineProfile>(name);
    profile->setPersistentStoragePath(folder);
    profile->setCachePath(folder + "/Cache");
    // Service answers (record names, client codes, proofs, certificates) are never written to disk.
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    return profile;
}

// The page is Italian: so are the texts of Qt's own file and folder dialogs. Without the
// translations installed they stay in English, and nothing else changes.
void installItalianQtTexts(QApplication& application) {
    auto* translator = new QTranslator(&application);
    if (loadItalianQtTexts(*translator)) {
        QApplication::installTranslator(translator);
    } else {
        std::fprintf(stderr, "Qt's Italian texts not found: the system dialogs show English\n");
        delete translator;
    }
}

QIcon windowIcon(const WindowIcon& pixels) {
    QImage image(pixels.data(), kIconSide, kIconSide, kIconSide * 4, QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image.copy()));
}

RunOutcome runHost(QtHost& host) {
    if (!QGuiApplication::primaryScreen()) return {"no screen to show the window on", 0};
    const QString folder = QFile::decodeName(QByteArray::fromStdString(programDataFolder()));
    if (!QDir().mkpath(folder)) return {"cannot create the web view data folder " + folder.toStdString(), 0};

    auto setupGuard = std::make_unique<FatalMessagesMean>(&windowSetupFailureLine);
    auto profile = createProfile(folder);
    auto scheme = installAppScheme(*profile, host.context.bundle);
    saveDownloadsWithoutAsking(*profile);
    blockPageZoom(*host.application);
    QApplication::setWindowIcon(windowIcon(host.context.icon));
    auto window = createMainWindow(*profile, host.handler, host.commands);
    setupGuard.reset();

    const int status = QApplication::exec();
    window.reset();
    // Before the credential jobs turn the event loop again: nothing of the commands runs then.
    endCommandWork(host.commands);
    settleCredentialJobs(kCredentialSettleLimit);
    profile.reset();
    scheme.reset();
    // The web engine stops its own threads only when the application object goes; exiting with
    // them still running lets them touch libraries the exit is already unloading.
    host.application.reset();
    return {"", status};
}

BuildOutcome buildQtApplication(CommandHandler handler, AppContext context, const char* programPath,
                                CommandState& commands) {
    registerAppScheme();
    auto host = std::make_shared<QtHost>(std::move(handler), std::move(context), programPath, commands);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    {
        FatalMessagesMean buildGuard(&applicationBuildFailureLine);
        host->application = std::make_unique<QApplication>(host->arguments.count, host->arguments.pointers.data());
    }
    QApplication::setQuitOnLastWindowClosed(true);
    installItalianQtTexts(*host->application);
    return BuildOutcome{"", [host] { return runHost(*host); }};
}

}  // namespace

StartupSteps qtStartupSteps(const char* programPath, CommandState& commands) {
    return StartupSteps{
        .generateContext = [] { return generateAppContext(embeddedBundle()); },
        .buildApplication =
            [programPath, &commands](CommandHandler handler, AppContext context) {
                return buildQtApplication(std::move(handler), std::move(context), programPath, commands);
            },
    };
}

}  // namespace qv
