// The application context: its window icon and the checks made while generating it.
#include <brotli/encode.h>

#include <array>
#include <cmath>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"

namespace {

// The page-development program loads kDevUrl + "/" + the entry document and accepts only
// addresses that begin with kDevUrl, so it must be a bare origin: no path, no trailing slash.
TEST(DevelopmentAddress, IsABareLoopbackOrigin) {
    const std::string devUrl(qv::kDevUrl);
    // regex_match must consume the whole string, so a trailing slash, a path or a missing port
    // fails here.
    EXPECT_TRUE(std::regex_match(devUrl, std::regex(R"(http://(localhost|127\.0\.0\.1):[0-9]{1,5})"))) << devUrl;
}

using Pixel = std::array<int, 4>;

// Pixels lie row by row, four bytes each: with a side of 32, (1, 2) starts at byte (2 * 32 + 1) *
// 4 = 260. Nothing checks the range, so x and y must stay within 0 and kIconSide - 1.
Pixel pixelAt(const qv::WindowIcon& icon, int x, int y) {
    const std::uint8_t* p = &icon[(y * qv::kIconSide + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

constexpr Pixel kBlue = {0x25, 0x63, 0xeb, 255};
constexpr Pixel kWhite = {255, 255, 255, 255};

TEST(WindowIcon, BlueSquareWithSmoothWhiteDiscAllOpaque) {
    const qv::WindowIcon icon = qv::makeDefaultWindowIcon();
    int white = 0, blended = 0;
    for (int y = 0; y < qv::kIconSide; ++y) {
        for (int x = 0; x < qv::kIconSide; ++x) {
            const Pixel p = pixelAt(icon, x, y);
            ASSERT_EQ(p[3], 255) << x << "," << y;
            // Any colour other than the two exact ones counts as blended, and weighs half a white
            // pixel in the area estimate below.
            if (p == kWhite) ++white;
            else if (p != kBlue) ++blended;
        }
    }
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {16, 4}, {4, 16}}) {
        EXPECT_EQ(pixelAt(icon, x, y), kBlue) << x << "," << y;
    }
    // The centres of columns 10 and 21 both lie 5.5 px from the middle of a 32 px icon, well
    // inside a radius of 8.
    for (auto [x, y] : {std::pair{15, 15}, {16, 16}, {10, 16}, {21, 16}, {16, 10}}) {
        EXPECT_EQ(pixelAt(icon, x, y), kWhite) << x << "," << y;
    }
    // A disc 16 px across covers about 201 pixels; its edge is smoothed, not stepped.
    EXPECT_NEAR(white + blended / 2.0, M_PI * 64, 12);
    // A hard-edged disc could pass the area check with no blended pixel at all, so they are
    // counted by themselves.
    EXPECT_GT(blended, 20);
}

std::vector<std::uint8_t> compressed(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    // size goes in as the buffer's capacity and comes back as the encoded length, which the resize
    // then trims to.
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

TEST(AppContextGeneration, CarriesBundleAndIcon) {
    const auto document = compressed("<!doctype html>");
    const qv::BundleEntry table[] = {{"/index.html", document}};
    const qv::AppContext context = qv::generateAppContext(table);
    // Same address, not just equal content: the context refers to the caller's table, which must
    // outlive it.
    EXPECT_EQ(context.bundle.data(), table);
    EXPECT_EQ(context.icon, qv::makeDefaultWindowIcon());
}

TEST(AppContextGeneration, FailsWithoutAUsableEntryDocument) {
    const auto document = compressed("<!doctype html>");
    std::vector<std::uint8_t> corrupt = document;
    // Every byte changes while the length stays the same, so the entry is still found by its path
    // but holds different data.
    for (auto& byte : corrupt) byte ^= 0x5A;
    const qv::BundleEntry withoutDocument[] = {{"/assets/index.css", document}};
    const qv::BundleEntry corruptDocument[] = {{"/index.html", corrupt}};
    EXPECT_THROW(qv::generateAppContext(withoutDocument), std::runtime_error);
    EXPECT_THROW(qv::generateAppContext(corruptDocument), std::runtime_error);
}

}  // namespace
