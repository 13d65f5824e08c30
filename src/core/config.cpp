#include "core/config.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace qv {
namespace {

// clang-format off: one member a line, nested as the configuration is.
constexpr AppConfig kAppConfig{
    .productName = "Quorvane Desktop Enterprise",
    .version = "1.0.0",
    .identifier = "it.quorvane.desktop",
    .windows = {{{
        .url = "index.html",
        .title = "Quorvane Desktop Enterprise",
        .width = 1200,
        .height = 800,
        .minWidth = 960,
        .minHeight = 640,
        .center = true,
        .resizable = true,
        .visible = true,
        .focus = true,
        .zoomHotkeysEnabled = false,
        .javascriptDisabled = false,
    }}},
    .devUrl = "http://localhost:5173",
    .tsaUrl = QV_TSA_URL,
    .tsaCaFile = QV_TSA_CA_FILE,
};
// clang-format on

constexpr std::string_view kProgramName = "quorvane_desktop";
constexpr std::string_view kAuthors = "quorvane";

std::optional<int> parseVersionNumber(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Blue #2563eb under a white disc 16 px across; edge pixels take the share of the disc they cover.
constexpr std::array<std::uint8_t, 3> kAccentBlue = {0x25, 0x63, 0xeb};
constexpr double kDiscRadius = 8.0;
constexpr int kSamples = 4;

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

const AppConfig& appConfig() { return kAppConfig; }

std::optional<SemanticVersion> parseSemanticVersion(std::string_view text) {
    std::array<int, 3> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t dot = i + 1 < parts.size() ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto number = parseVersionNumber(text.substr(0, dot));
        if (!number) return std::nullopt;
        parts[i] = *number;
        text.remove_prefix(std::min(dot + 1, text.size()));
    }
    return SemanticVersion{parts[0], parts[1], parts[2]};
}

WindowIcon makeDefaultWindowIcon() {
    WindowIcon icon{};
    for (int y = 0; y < kIconSide; ++y) {
        for (int x = 0; x < kIconSide; ++x) {
            const double coverage = discCoverage(x, y);
            std::uint8_t* pixel = &icon[(y * kIconSide + x) * 4];
            for (int c = 0; c < 3; ++c) {
                pixel[c] = static_cast<std::uint8_t>(std::lround(kAccentBlue[c] + (255 - kAccentBlue[c]) * coverage));
            }
            pixel[3] = 255;
        }
    }
    return icon;
}

AppContext generateAppContext(const AppConfig& config, std::span<const BundleEntry> bundle) {
    auto version = parseSemanticVersion(config.version);
    if (!version) throw std::runtime_error("invalid version \"" + std::string(config.version) + "\"");
    const std::string entry = "/" + std::string(config.windows[0].url);
    if (!bundleGet(bundle, entry)) throw std::runtime_error("the embedded bundle has no usable " + entry);
    return AppContext{
        .config = &config,
        .bundle = bundle,
        .icon = makeDefaultWindowIcon(),
        .package = {config.productName, *version, config.productName, kProgramName, kAuthors},
    };
}

}  // namespace qv
