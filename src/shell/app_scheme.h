#pragma once
// The app's private origin quorvane://localhost, answered from the embedded bundle.
#include <memory>
#include <span>

#include <QWebEngineUrlSchemeHandler>

#include "core/bundle.h"

class QWebEngineProfile;

namespace qv {

// Must run before the QApplication exists.
void registerAppScheme();

std::unique_ptr<QWebEngineUrlSchemeHandler> installAppScheme(QWebEngineProfile& profile,
                                                             std::span<const BundleEntry> bundle);

}  // namespace qv
