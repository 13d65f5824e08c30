#pragma once
// Page addresses as Qt hands them over, in the one text form the access decisions read.
#include <string>

#include <QUrl>

namespace qv {

std::string addressText(const QUrl& url);

// True for documents of the program's page origin (isAppPage on the address text).
bool isAppAddress(const QUrl& url);

}  // namespace qv
