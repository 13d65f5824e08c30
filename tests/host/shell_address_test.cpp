// Which page addresses, in the form Qt reports them, count as the app's own document: the window
// refuses main-frame navigation to any other, and the bridge refuses their command calls.
#include <ostream>

#include <gtest/gtest.h>

#include "shell_address.h"

namespace {

struct AddressCase {
    const char* address;
    bool isApp;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.address << '"'; }

class AppAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AppAddress, OnlyTheAppOriginPasses) {
    EXPECT_EQ(qv::isAppAddress(QUrl(QString::fromUtf8(GetParam().address))), GetParam().isApp);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AppAddress,
    ::testing::Values(AddressCase{"quorvane://localhost/index.html", true},
                      AddressCase{"quorvane://localhost/", true},
                      AddressCase{"quorvane://localhost", true},
                      AddressCase{"quorvane://localhost/index.html?view=archive#top", true},
                      // Scheme and host are case-insensitive: the same origin as the engine sees it.
                      AddressCase{"QUORVANE://LocalHost/index.html", true},
                      AddressCase{"quorvane://localhost:443/index.html", false},
                      AddressCase{"quorvane://user@localhost/index.html", false},
                      AddressCase{"quorvane://localhost@evil.example/", false},
                      AddressCase{"quorvane://localhost.evil.example/", false},
                      AddressCase{"quorvane://localhost./", false},
                      AddressCase{"quorvane://evil/index.html", false},
                      AddressCase{"quorvane:///index.html", false},
                      AddressCase{"http://localhost/index.html", false},
                      AddressCase{"https://localhost/", false},
                      AddressCase{"file:///index.html", false},
                      AddressCase{"about:blank", false},
                      AddressCase{"data:text/html,<p>quorvane://localhost/</p>", false},
                      AddressCase{"blob:quorvane://localhost/5f0c", false},
                      AddressCase{"view-source:quorvane://localhost/index.html", false},
                      AddressCase{"", false}));

}  // namespace
