#pragma once
// The one main window: a web view showing the entry document of the app's own origin.
#include <memory>

#include <QWebEngineView>

#include "core/command_routes.h"

class QWebEngineProfile;

namespace qv {

// The window's page calls handler, and tells `commands` of its page loads and renderer ends.
std::unique_ptr<QWebEngineView> createMainWindow(QWebEngineProfile& profile, const CommandHandler& handler,
                                                 CommandState& commands);

}  // namespace qv
