#pragma once
class QWebEngineProfile;

namespace qv {

// Files the page hands over (a link with a download name) go straight into the user's
// Downloads folder; the engine gives a taken name a " (1)" suffix instead of overwriting.
void saveDownloadsWithoutAsking(QWebEngineProfile& profile);

}  // namespace qv
