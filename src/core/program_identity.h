#pragma once
// What the host's core asks of the program it is built into, and each program answers for
// itself (program/page_origin.cpp, compiled once per program): which page may call the commands,
// and the identifier its data and keyring entries are kept under. The core never chooses between
// the programs.
#include <string_view>

namespace qv {

// The app's own origin, where the embedded page is served.
constexpr std::string_view kAppOrigin = "quorvane://localhost";

// True when the address is a document of the program's page origin.
bool isAppPage(std::string_view pageUrl);

// The identifier that names the program's data folder, web profile and keyring entry: the app's
// own, except in the page-development program, which keeps data of its own: a page under
// development never reads or changes the shipped program's session, register or stored pages.
std::string_view programIdentifier();

}  // namespace qv
