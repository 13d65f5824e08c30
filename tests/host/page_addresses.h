#pragma once
// Page addresses and which program's page each one is, as read by the two checks in front of the
// page: the command gate, which compares the address text it is handed byte for byte, and the
// window's origin check, which reads the address after Qt has parsed it (scheme and host
// lowercased, some text encoded or dropped). The bridge hands the gate Qt's text of the shown
// page, so the two differ only for text Qt would never hand over.
#include <ostream>

namespace qv_test {

// Whose page an address is: no program's, the shipped program's (quorvane://localhost), or the
// page-development program's (its development server, http://localhost:5173 as configured).
enum class Owner { None, Shipped, Dev };

struct PageAddress {
    const char* address;
    Owner asText;    // the command gate, on exactly these bytes
    Owner asParsed;  // the origin check, on QUrl(address)
};

inline void PrintTo(const PageAddress& page, std::ostream* os) { *os << '"' << page.address << '"'; }

#ifdef QV_PAGE_DEV_MODE
constexpr Owner kThisProgram = Owner::Dev;
#else
constexpr Owner kThisProgram = Owner::Shipped;
#endif

using enum Owner;

inline constexpr PageAddress kPageAddresses[] = {
    // The shipped program's page, with and without path, query and fragment.
    {"quorvane://localhost/index.html", Shipped, Shipped},
    {"quorvane://localhost/", Shipped, Shipped},
    {"quorvane://localhost", Shipped, Shipped},
    {"quorvane://localhost/?view=archive#top", Shipped, Shipped},
    {"quorvane://localhost/index.html?view=archive#top", Shipped, Shipped},
    {"quorvane://localhost#top", Shipped, Shipped},
    // Scheme and host are case-insensitive, so Qt's text of this address is the page's; the gate is
    // only ever handed Qt's text, and refuses the capitals as bytes.
    {"QUORVANE://LocalHost/index.html", None, Shipped},

    // Our scheme, another origin: a port (none is the default for our scheme), user info, or a
    // host that merely starts with ours.
    {"quorvane://evil.example/", None, None},
    {"quorvane://evil/index.html", None, None},
    {"quorvane://localhost.evil.example/", None, None},
    {"quorvane://localhostx/", None, None},
    // A trailing dot names another host for the engine's origin.
    {"quorvane://localhost./", None, None},
    {"quorvane://localhost:8080/", None, None},
    {"quorvane://localhost:443/index.html", None, None},
    // The host is evil.example; localhost is the user name.
    {"quorvane://localhost@evil.example/", None, None},
    // Qt reads the backslash as part of the user name (host evil.example); engines that read it as
    // a slash canonicalise it before any check sees it.
    {"quorvane://localhost\\@evil.example/", None, None},
    {"quorvane://user@localhost/", None, None},
    {"quorvane://user@localhost/index.html", None, None},
    // No host at all: a path, not the page's origin.
    {"quorvane:/localhost/", None, None},
    {"quorvane:///index.html", None, None},
    // Leading space: not our scheme as text, and not a valid address for Qt (empty text).
    {" quorvane://localhost/", None, None},

    // The development server, the page-development program's page alone.
    {"http://localhost:5173/index.html", Dev, Dev},
    {"http://localhost:5173/", Dev, Dev},
    {"http://localhost:5173", Dev, Dev},
    {"http://localhost:5173/src/main.js?t=1#x", Dev, Dev},
    {"HTTP://LOCALHOST:5173/index.html", None, Dev},
    // Near the development server: another port, scheme or host (an IP is another origin than the
    // name), user info, or a host that starts with ours.
    {"http://localhost:51730/", None, None},
    {"http://localhost:5174/", None, None},
    {"http://localhost:5173@evil.example/", None, None},
    {"http://localhost:5173.evil.example/", None, None},
    {"http://127.0.0.1:5173/", None, None},
    {"http://127.0.0.1:5173/index.html", None, None},
    {"https://localhost:5173/", None, None},
    {"ws://localhost:5173/", None, None},
    {"http://user@localhost:5173/", None, None},
    {"http://localhost/index.html", None, None},
    {"https://localhost/", None, None},

    // Other documents, some holding our address inside theirs: data, blob and view-source
    // documents have an origin of their own (or none), never the page's.
    {"https://evil.example/", None, None},
    {"https://evil.example/quorvane://localhost/", None, None},
    {"file:///index.html", None, None},
    {"about:blank", None, None},
    {"data:text/html,quorvane://localhost/", None, None},
    {"data:text/html,<p>quorvane://localhost/</p>", None, None},
    {"blob:quorvane://localhost/5f0c", None, None},
    {"view-source:quorvane://localhost/index.html", None, None},
    {"", None, None},
};

}  // namespace qv_test
