/*
 * Turns a page address into fully percent-encoded text and judges it by isAppPage.
 */
#include "shell_address.h"

#include "shell_acl.h"

namespace qv {

std::string addressText(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

bool isAppAddress(const QUrl& url) { return isAppPage(addressText(url)); }

}  // namespace qv
