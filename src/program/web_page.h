#pragma once
// The web page of the main window: stays on the app's own origin, answers file-system requests.
class QObject;
class QWebEnginePage;
class QWebEngineProfile;

namespace qv {

struct CommandState;

// The page's dialogs are this file's: the folder dialog choose_folder opens is given to commands.
QWebEnginePage* createAppPage(QWebEngineProfile& profile, QObject* parent, CommandState& commands);

}  // namespace qv
