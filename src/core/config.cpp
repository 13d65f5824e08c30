/*
 * Supplies built-in defaults and assembles the application context from the embedded bundle and an
 * icon drawn in code. generateAppContext checks that the bundle holds the entry document before
 * makeDefaultWindowIcon computes the pixels, which it blends using discCoverage.
 */
#include "core/config.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace qv {
namespace {

// Blue #2563eb under a white disc 16 px across; edge pixels take the share of the disc they cover.
constexpr std::array<std::uint8_t, 3> kAccentBlue = {0x25, 0x63, 0xeb};
constexpr double kDiscRadius = 8.0;
constexpr int kSamples = 4;

// Tests a 4 by 4 grid of points, at offsets 0.125, 0.375, 0.625 and 0.875 in each direction, and
// returns the share inside the disc: 12 hits give 0.75.
double discCoverage(int x, int y) {
    const double centre = kIconSide / 2.0;
    int inside = 0;
    for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
            double dx = x + (sx + 0.5) / kSamples - centre;
            double dy = y + (sy + 0.5) / kSamples - centre;
            if (dx * dx + dy * dy <= kDiscRadius * kDiscRadius) ++inside;
        }
    }
    return static_cast<double>(inside) / (kSamples * kSamples);
}

}  // namespace

std::string_view defaultTsaUrl() { return QV_TSA_URL; }

std::string_view defaultTsaCaFile() { return QV_TSA_CA_FILE; }

WindowIcon makeDefaultWindowIcon() {
    WindowIcon icon{};
    for (int y = 0; y < kIconSide; ++y) {
        for (int x = 0; x < kIconSide; ++x) {
            const double coverage = discCoverage(x, y);
            // Pixels lie row by row, four bytes each.
            std::uint8_t* pixel = &icon[(y * kIconSide + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // Blends from blue to white: red is 37 at coverage 0, 146 at 0.5 and 255 at 1.
                pixel[c] = static_cast<std::uint8_t>(std::lround(kAccentBlue[c] + (255 - kAccentBlue[c]) * coverage));
            }
            pixel[3] = 255;
        }
    }
    return icon;
}

// Throws std::runtime_error when the lookup of the entry document fails, so no context exists
// without it.
AppContext generateAppContext(std::span<const BundleEntry> bundle) {
    const std::string entry = "/" + std::string(kEntryDocument);
    if (!bundleGet(bundle, entry)) throw std::runtime_error("the embedded bundle has no usable " + entry);
    return AppContext{.bundle = bundle, .icon = makeDefaultWindowIcon()};
}

}  // namespace qv
