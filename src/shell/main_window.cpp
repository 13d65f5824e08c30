#include "shell/main_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include <cstdio>

#include "core/command_routes.h"
#include "program/page_origin.h"
#include "program/web_page.h"
#include "shell/bridge.h"
#include "shell/drops.h"

namespace qv {
namespace {

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void applySettings(const WindowConfig& window, QWebEngineSettings& settings) {
    settings.setAttribute(QWebEngineSettings::JavascriptEnabled, !window.javascriptDisabled);
    settings.setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings.setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
}

void placeWindow(const WindowConfig& window, QWebEngineView& view) {
    view.setWindowTitle(fromView(window.title));
    view.setMinimumSize(window.minWidth, window.minHeight);
    view.resize(window.width, window.height);
    if (!window.resizable) view.setFixedSize(window.width, window.height);
    if (window.center) {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        view.move(screen.x() + (screen.width() - window.width) / 2, screen.y() + (screen.height() - window.height) / 2);
    }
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

std::unique_ptr<QWebEngineView> createMainWindow(const WindowConfig& window, QWebEngineProfile& profile,
                                                 const CommandHandler& handler, CommandState& commands) {
    auto view = std::make_unique<QWebEngineView>();
    const QUrl entry(fromView(pageOrigin()) + '/' + fromView(window.url));
    QWebEnginePage* page = createAppPage(profile, view.get(), commands);
    applySettings(window, *page->settings());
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
    placeWindow(window, *view);
    view->setUrl(entry);
    if (window.visible) view->show();
    if (window.focus) view->activateWindow();
    return view;
}

}  // namespace qv
