#pragma once
// The web page of the main window: stays on the app's own origin, answers file-system requests.
class QObject;
class QWebEnginePage;
class QWebEngineProfile;

namespace qv {

QWebEnginePage* createAppPage(QWebEngineProfile& profile, QObject* parent);

}  // namespace qv
