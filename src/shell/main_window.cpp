#include "shell/main_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include <cstdio>

#include "core/command_routes.h"
#include "core/config.h"
#include "program/page_origin.h"
#include "program/web_page.h"
#include "shell/bridge.h"
#include "shell/drops.h"

namespace qv {
namespace {

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr int kWindowWidth = 1200;
constexpr int kWindowHeight = 800;
constexpr int kWindowMinWidth = 960;
constexpr int kWindowMinHeight = 640;

void applySettings(QWebEngineSettings& settings) {
    settings.setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings.setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
}

// In the middle of the primary screen.
void placeWindow(QWebEngineView& view) {
    view.setWindowTitle(fromView(kProductName));
    view.setMinimumSize(kWindowMinWidth, kWindowMinHeight);
    view.resize(kWindowWidth, kWindowHeight);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    view.move(screen.x() + (screen.width() - kWindowWidth) / 2, screen.y() + (screen.height() - kWindowHeight) / 2);
}

// A renderer that ended (crashed, killed, out of memory) leaves an empty window: the entry document
// is loaded again, and the page asks whether that happened to tell the user.
void reloadWhenRendererEnds(QWebEnginePage& page, const QUrl& entry, RendererRestarts& restarts) {
    const auto reload = [&page, entry, &restarts](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
        const auto delay = restarts.rendererEnded(RendererRestarts::Clock::now());
        std::fprintf(stderr, "the page's renderer ended (status %d, exit code %d); loading it again in %lld ms\n",
                     static_cast<int>(status), exitCode, static_cast<long long>(delay.count()));
        QTimer::singleShot(delay, &page, [&page, entry] { page.load(entry); });
    };
    QObject::connect(&page, &QWebEnginePage::renderProcessTerminated, &page, reload);
}

}  // namespace

std::unique_ptr<QWebEngineView> createMainWindow(QWebEngineProfile& profile, const CommandHandler& handler,
                                                 CommandState& commands) {
    auto view = std::make_unique<QWebEngineView>();
    const QUrl entry(fromView(pageOrigin()) + '/' + fromView(kEntryDocument));
    QWebEnginePage* page = createAppPage(profile, view.get(), commands);
    applySettings(*page->settings());
    installCommandBridge(*page, handler);
    reloadWhenRendererEnds(*page, entry, commands.restarts);
    // A page loaded anew (reload, renderer restart) has forgotten what the earlier one asked for;
    // its work would hold the workers for nothing, and its answers would reach the new page. The
    // page never navigates within its document, so every load start is a new document.
    QObject::connect(page, &QWebEnginePage::loadStarted, page, [&commands] { pageLoadStarted(commands); });
    view->setPage(page);
    // window.close() from the page closes the window like its frame's close button.
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, view.get(), &QWidget::close);
    rememberDroppedPaths(*view, commands.chosen);
    placeWindow(*view);
    view->setUrl(entry);
    view->show();
    view->activateWindow();
    return view;
}

}  // namespace qv
