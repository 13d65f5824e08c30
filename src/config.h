#pragma once
// The program's fixed configuration and the application context assembled from it at start.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bundle.h"

namespace qv {

struct WindowConfig {
    std::string_view label;
    bool create;
    std::string_view url;  // entry document, relative to the app's own origin
    std::string_view title;
    int width, height;
    int minWidth, minHeight;
    bool center;
    bool resizable, maximizable, minimizable, closable;
    bool fullscreen, maximized;
    bool visible, focus, focusable;
    bool decorations, shadow, transparent;
    bool alwaysOnTop, alwaysOnBottom, skipTaskbar, contentProtected;
    bool dragDropEnabled;     // false: dropped files go to the page as web drag-and-drop events
    bool zoomHotkeysEnabled;  // false: zoom keys, Ctrl+wheel and pinch do nothing
    bool useHttpsScheme;
    bool incognito;
    bool javascriptDisabled;
    bool browserExtensionsEnabled;
    bool generalAutofillEnabled;
};

struct SecurityConfig {
    std::string_view csp;  // empty: no content-security policy is added
    std::string_view devCsp;
    bool freezePrototype;
    bool dangerousDisableAssetCspModification;
    bool assetProtocolEnabled;
    std::span<const std::string_view> assetProtocolScope;
    std::string_view pattern;
    std::span<const std::string_view> capabilities;  // empty: no window is granted any shell command group
};

struct BuildConfig {
    std::string_view frontendDist;
    std::string_view devUrl;
};

// Kept as data for the Windows packages; the Linux build uses only the icon files.
struct WindowsResources {
    std::string_view webviewInstallMode;
    bool webviewInstallSilent;
    std::array<int, 6> iconSizes;  // order of the images in icons/icon.ico
    std::string_view companyName, fileDescription, fileVersion, productName, productVersion;
    bool longPathAware;
    std::string_view executionLevel;
    bool uiAccess;
};

struct BundleConfig {
    std::array<std::string_view, 5> icons;
    WindowsResources windows;
};

struct AppConfig {
    std::string_view productName;
    std::string_view version;
    std::string_view identifier;  // names the per-user data folder; must never change between releases
    std::array<WindowConfig, 1> windows;
    bool withGlobalShellObject;  // false: the page finds no page-global object of the shell
    SecurityConfig security;
    BuildConfig build;
    BundleConfig bundle;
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
