// Which page addresses, in the form Qt reports them, count as the program's own document: the
// window refuses main-frame navigation to any other, and the bridge refuses their command calls.
// Built twice: into host_tests with the shipped program's page origin, and into host_tests_dev with
// that of the page-development program (QV_PAGE_DEV_MODE), where only the development server's
// documents count.
#include <ostream>

#include <gtest/gtest.h>

#include "page_origin.h"

namespace {

#ifdef QV_PAGE_DEV_MODE
constexpr bool kDev = true;
#else
constexpr bool kDev = false;
#endif
constexpr bool kShipped = !kDev;

struct AddressCase {
    const char* address;
    bool isApp;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.address << '"'; }

class AppAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AppAddress, OnlyTheProgramsPageOriginPasses) {
    EXPECT_EQ(qv::isAppAddress(QUrl(QString::fromUtf8(GetParam().address))), GetParam().isApp);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AppAddress,
    ::testing::Values(
        AddressCase{"quorvane://localhost/index.html", kShipped}, AddressCase{"quorvane://localhost/", kShipped},
        AddressCase{"quorvane://localhost", kShipped},
        AddressCase{"quorvane://localhost/index.html?view=archive#top", kShipped},
        // Scheme and host are case-insensitive: the same origin as the engine sees it.
        AddressCase{"QUORVANE://LocalHost/index.html", kShipped},
        AddressCase{"quorvane://localhost:443/index.html", false},
        AddressCase{"quorvane://user@localhost/index.html", false},
        AddressCase{"quorvane://localhost@evil.example/", false},
        AddressCase{"quorvane://localhost.evil.example/", false}, AddressCase{"quorvane://localhost./", false},
        AddressCase{"quorvane://evil/index.html", false}, AddressCase{"quorvane:///index.html", false},
        // The development server, as configured (http://localhost:5173).
        AddressCase{"http://localhost:5173/index.html", kDev}, AddressCase{"http://localhost:5173/", kDev},
        AddressCase{"http://localhost:5173", kDev}, AddressCase{"http://localhost:5173/src/main.js?t=1#x", kDev},
        AddressCase{"HTTP://LOCALHOST:5173/index.html", kDev}, AddressCase{"http://localhost:51730/", false},
        AddressCase{"http://localhost:5174/", false}, AddressCase{"http://localhost:5173@evil.example/", false},
        AddressCase{"http://localhost:5173.evil.example/", false}, AddressCase{"http://127.0.0.1:5173/", false},
        AddressCase{"https://localhost:5173/", false}, AddressCase{"ws://localhost:5173/", false},
        AddressCase{"http://user@localhost:5173/", false}, AddressCase{"http://localhost/index.html", false},
        AddressCase{"https://localhost/", false}, AddressCase{"file:///index.html", false},
        AddressCase{"about:blank", false}, AddressCase{"data:text/html,<p>quorvane://localhost/</p>", false},
        AddressCase{"blob:quorvane://localhost/5f0c", false},
        AddressCase{"view-source:quorvane://localhost/index.html", false}, AddressCase{"", false}));

}  // namespace
