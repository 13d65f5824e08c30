/*
 * Creates the main window's web view, ready for use. The page gets its settings and the command
 * bridge before any address is loaded, so the first document already finds the bridge. Drops and
 * geometry follow, then the entry document is loaded and the window shown.
 */
#include "shell_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include "shell_acl.h"
#include "shell_bridge.h"
#include "shell_drops.h"
#include "shell_page.h"

namespace qv {
namespace {

// A string_view need not end in a NUL, so its size is passed along.
QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void applySettings(const WindowConfig& window, QWebEngineSettings& settings) {
    settings.setAttribute(QWebEngineSettings::JavascriptEnabled, !window.javascriptDisabled);
    settings.setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings.setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
}

void placeWindow(const WindowConfig& window, QWebEngineView& view) {
    view.setWindowTitle(fromView(window.title));
    view.setMinimumSize(window.minWidth, window.minHeight);
    view.resize(window.width, window.height);
    // setFixedSize sets both minimum and maximum, so it replaces the minimum given above.
    if (!window.resizable) view.setFixedSize(window.width, window.height);
    if (window.center) {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // On a 1920-wide area starting at x = 0, a 1200-wide window goes to x = 360. Adding the
        // area's own origin accounts for panels and for screens that don't start at zero.
        view.move(screen.x() + (screen.width() - window.width) / 2, screen.y() + (screen.height() - window.height) / 2);
    }
}

}  // namespace

std::unique_ptr<QWebEngineView> createMainWindow(const WindowConfig& window, QWebEngineProfile& profile,
                                                 const CommandHandler& handler) {
    auto view = std::make_unique<QWebEngineView>();
    // The view is the page's parent and deletes it; the raw pointer is only borrowed here.
    QWebEnginePage* page = createAppPage(profile, view.get());
    applySettings(window, *page->settings());
    installCommandBridge(*page, handler);
    view->setPage(page);
    // window.close() from the page closes the window like its frame's close button.
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, view.get(), &QWidget::close);
    rememberDroppedPaths(*view);
    placeWindow(window, *view);
    view->setUrl(QUrl(fromView(pageOrigin()) + '/' + fromView(window.url)));
    if (window.visible) view->show();
    if (window.focus) view->activateWindow();
    return view;
}

}  // namespace qv
