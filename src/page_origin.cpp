// The page origin of one program (pageOrigin() in shell_acl.h), compiled per program so the
// development server's origin is accepted by the page-development program alone.
#include "config.h"
#include "shell_acl.h"

namespace qv {

#ifdef QV_PAGE_DEV_MODE
// The development server serves the page from frontend/ with hot reload.
std::string_view pageOrigin() { return appConfig().devUrl; }
#else
std::string_view pageOrigin() { return kAppOrigin; }
#endif

}  // namespace qv
