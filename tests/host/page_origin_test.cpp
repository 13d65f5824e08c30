// Which page addresses, in the form Qt reports them, count as the program's own document: the
// window refuses main-frame navigation to any other, and the bridge refuses their command calls.
// Built twice: into host_tests with the shipped program's page origin, and into host_tests_dev with
// that of the page-development program (QV_PAGE_DEV_MODE), where only the development server's
// documents count.
#include <gtest/gtest.h>

#include "page_addresses.h"
#include "program/page_origin.h"

namespace {

class AppAddress : public ::testing::TestWithParam<qv_test::PageAddress> {};

TEST_P(AppAddress, OnlyTheProgramsPageOriginPasses) {
    EXPECT_EQ(qv::isAppAddress(QUrl(QString::fromUtf8(GetParam().address))),
              GetParam().asParsed == qv_test::kThisProgram);
}

INSTANTIATE_TEST_SUITE_P(PageOrigin, AppAddress, ::testing::ValuesIn(qv_test::kPageAddresses));

}  // namespace
