#pragma once
// The program's fixed configuration and the application context assembled from it at start.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/bundle.h"

namespace qv {

// What the Linux program reads: each field does what its name says.
struct WindowConfig {
    std::string_view url;  // entry document, relative to the page origin
    std::string_view title;
    int width, height;
    int minWidth, minHeight;
    bool center;  // placed in the middle of the primary screen
    bool resizable;
    bool visible, focus;      // shown, and activated, once created
    bool zoomHotkeysEnabled;  // false: zoom keys, Ctrl+wheel and pinch do nothing
    bool javascriptDisabled;
};

struct AppConfig {
    std::string_view productName;
    std::string_view version;     // "MAJOR.MINOR.PATCH"; start-up refuses anything else
    std::string_view identifier;  // names the per-user data folder and the token's keyring entry; must never change
    std::array<WindowConfig, 1> windows;
    std::string_view devUrl;  // origin of the page's development server, loaded by the page-development program
    // The firm's time-stamping authority until the user sets one in "Impostazioni"
    // (tsa_settings.h): its address and a PEM file of the certificates trusted for it. Empty: none
    // (the production default, each firm names its own).
    std::string_view tsaUrl;
    std::string_view tsaCaFile;
};

const AppConfig& appConfig();

struct SemanticVersion {
    int major, minor, patch;
    bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH" with plain decimal numbers; absent for anything else.
std::optional<SemanticVersion> parseSemanticVersion(std::string_view text);

struct PackageIdentity {
    std::string_view name;
    SemanticVersion version;
    std::string_view description;
    std::string_view programName;
    std::string_view authors;
};

constexpr int kIconSide = 32;
using WindowIcon = std::array<std::uint8_t, kIconSide * kIconSide * 4>;  // RGBA, row by row

// The accent-blue square with a white, smoothed disc: the window's title-bar and task-bar icon.
WindowIcon makeDefaultWindowIcon();

struct AppContext {
    const AppConfig* config;
    std::span<const BundleEntry> bundle;
    WindowIcon icon;
    PackageIdentity package;
};

// Assembles the context; throws std::runtime_error when the fixed data is unusable
// (a version that does not parse, a bundle without its entry document).
AppContext generateAppContext(const AppConfig& config, std::span<const BundleEntry> bundle);

}  // namespace qv
