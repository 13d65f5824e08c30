#pragma once
// The one main window: a web view showing the entry document of the app's own origin.
#include <memory>

#include <QWebEngineView>

#include "commands.h"
#include "config.h"

class QWebEngineProfile;

namespace qv {

std::unique_ptr<QWebEngineView> createMainWindow(const WindowConfig& window, QWebEngineProfile& profile,
                                                 const CommandHandler& handler);

}  // namespace qv
